#include "ui/win32/RolloverBitmapButton.h"

#include <commctrl.h>
#include <windowsx.h>

#include <initializer_list>

namespace vantrel::ui {
namespace {

constexpr UINT_PTR kSubclassId = 1;  // our one subclass of the control

}  // namespace

CRolloverBitmapButton::~CRolloverBitmapButton() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) RemoveWindowSubclass(hwnd_, SubclassProc, kSubclassId);
  for (HBITMAP b : {normal_bitmap, pressed_bitmap, disabled_bitmap, hover_bitmap}) {
    if (b != nullptr) DeleteObject(b);
  }
}

bool CRolloverBitmapButton::LoadBitmaps(HINSTANCE module, UINT normal, UINT pressed_id, UINT disabled,
                                        UINT hover) {
  const auto load = [module](UINT id) { return LoadBitmapA(module, MAKEINTRESOURCEA(id)); };
  normal_bitmap = load(normal);
  pressed_bitmap = load(pressed_id);
  disabled_bitmap = load(disabled);
  hover_bitmap = load(hover);
  return normal_bitmap != nullptr && pressed_bitmap != nullptr && disabled_bitmap != nullptr &&
         hover_bitmap != nullptr;
}

bool CRolloverBitmapButton::Attach(HWND button) {
  if (button == nullptr || !SetWindowSubclass(button, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    return false;
  }
  hwnd_ = button;
  state_.set_enabled(IsWindowEnabled(button) != FALSE);
  return true;
}

HBITMAP CRolloverBitmapButton::bitmap(Look which) const {
  switch (which) {
    case Look::Disabled: return disabled_bitmap;
    case Look::Hover: return hover_bitmap;
    case Look::Pressed: return pressed_bitmap;
    case Look::Normal: break;
  }
  return normal_bitmap;
}

LRESULT CALLBACK CRolloverBitmapButton::SubclassProc(HWND, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                                     DWORD_PTR self) {
  return reinterpret_cast<CRolloverBitmapButton*>(self)->on_message(message, wparam, lparam);
}

void CRolloverBitmapButton::redraw_now() {
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CRolloverBitmapButton::apply(const ButtonReaction& reaction) {
  HWND self = hwnd_;
  if (reaction.take_capture) SetCapture(self);
  // Releasing sends WM_CAPTURECHANGED here, which the state takes as already
  // done.
  if (reaction.release_capture && GetCapture() == self) ReleaseCapture();
  if (reaction.redraw) redraw_now();
  if (reaction.click) {
    PostMessageA(GetParent(self), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(self), BN_CLICKED),
                 reinterpret_cast<LPARAM>(self));
  }
}

bool CRolloverBitmapButton::inside(LPARAM client_point) const {
  POINT at{GET_X_LPARAM(client_point), GET_Y_LPARAM(client_point)};
  ClientToScreen(hwnd_, &at);
  RECT area;
  GetWindowRect(hwnd_, &area);
  return PtInRect(&area, at) != FALSE;
}

void CRolloverBitmapButton::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  HBITMAP picture = bitmap(state_.paint());
  BITMAP info{};
  if (picture != nullptr && GetObjectA(picture, sizeof info, &info) != 0) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, picture);
    BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  EndPaint(hwnd_, &ps);
}

LRESULT CRolloverBitmapButton::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND self = hwnd_;
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_NCHITTEST:
      apply(state_.pointer_over());
      break;
    case WM_CAPTURECHANGED:
      // Our own release (already known to the state) or another window's
      // taking the mouse.
      if (state_.captured()) apply(state_.capture_lost());
      break;
    case WM_MOUSEMOVE:
      apply(state_.pointer_moved(inside(lparam)));
      break;
    case WM_LBUTTONDOWN:
      apply(state_.press());
      break;
    case WM_LBUTTONUP:
      apply(state_.release(inside(lparam)));
      // The control's own handling would send a second click; the state's
      // is the only one.
      return 0;
    case WM_ENABLE: {
      const LRESULT result = DefSubclassProc(self, message, wparam, lparam);
      apply(state_.set_enabled(wparam != FALSE));
      return result;
    }
    case WM_NCPAINT:
      return 0;
    case WM_ERASEBKGND:
      return TRUE;
    case WM_NCDESTROY:
      RemoveWindowSubclass(self, SubclassProc, kSubclassId);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(self, message, wparam, lparam);
}

}  // namespace vantrel::ui
