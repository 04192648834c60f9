/*
 * Drives the picture button's window. WindowProc finds the button object through GWLP_USERDATA,
 * which Attach sets, and routes messages to on_message. on_message feeds mouse, capture and enable
 * events to the state object and carries out each reaction it returns. Painting copies whichever
 * of the four bitmaps the state names. The object owns the bitmaps and deletes them in its
 * destructor; the window link is cleared both there and at WM_NCDESTROY, so whichever of the two
 * goes first leaves the other without a stale pointer.
 */
#include "ui/win32/RolloverBitmapButton.h"

#include <windowsx.h>

#include <initializer_list>
#include <string>

#include "ui/dialog_templates.h"

namespace vantrel::ui {
namespace {

// A single copy of the class name serves both registration and the class check in Attach.
const std::string kClassName(kPictureButtonClass);

}  // namespace

bool CRolloverBitmapButton::RegisterWindowClass(HINSTANCE module) {
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  // No CS_DBLCLKS: a quick second click is a second press, not a double
  // click that the button would have to tell apart.
  window_class.style = 0;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = nullptr;  // the picture covers the whole button
  window_class.lpszClassName = kClassName.c_str();
  // A second registration fails with ERROR_CLASS_ALREADY_EXISTS, and that counts as success, so
  // repeated calls still return true.
  return RegisterClassExA(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

CRolloverBitmapButton::~CRolloverBitmapButton() {
  // Once the user data is zero, WindowProc falls back to DefWindowProcA if the window outlives
  // this object.
  if (hwnd_ != nullptr && IsWindow(hwnd_)) SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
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
  // Repaints at once when already attached, so bitmaps loaded after Attach show without waiting
  // for another paint.
  if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
  return normal_bitmap != nullptr && pressed_bitmap != nullptr && disabled_bitmap != nullptr &&
         hover_bitmap != nullptr;
}

bool CRolloverBitmapButton::Attach(HWND window) {
  char name[64] = {};
  if (window == nullptr || GetClassNameA(window, name, static_cast<int>(sizeof name)) == 0 ||
      lstrcmpiA(name, kClassName.c_str()) != 0) {
    // Any window of another class is refused without touching hwnd_.
    return false;
  }
  hwnd_ = window;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The state starts from the window's actual enabled flag, because the window may already be
  // disabled when it is attached.
  state_.set_enabled(IsWindowEnabled(window) != FALSE);
  InvalidateRect(window, nullptr, FALSE);
  return true;
}

HBITMAP CRolloverBitmapButton::bitmap(Look which) const {
  switch (which) {
    case Look::Disabled: return disabled_bitmap;
    case Look::Hover: return hover_bitmap;
    case Look::Pressed: return pressed_bitmap;
    case Look::Normal: break;
  }
  // Normal and any value outside the listed cases fall back to the normal bitmap.
  return normal_bitmap;
}

LRESULT CALLBACK CRolloverBitmapButton::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<CRolloverBitmapButton*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  // Between its creation by the dialog and Attach, the window is a plain one.
  if (self == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
  return self->on_message(message, wparam, lparam);
}

void CRolloverBitmapButton::send_command() {
  // Posted, not sent, so the parent handles the command after this handler returns; it has the
  // same WM_COMMAND shape a standard button sends.
  PostMessageA(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd_), BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd_));
}

void CRolloverBitmapButton::apply(const ButtonReaction& reaction) {
  if (reaction.take_capture) SetCapture(hwnd_);
  // Releasing sends WM_CAPTURECHANGED here, which the state takes as already
  // done.
  if (reaction.release_capture && GetCapture() == hwnd_) ReleaseCapture();
  if (reaction.watch_leave) {
    TRACKMOUSEEVENT leave{};
    leave.cbSize = sizeof leave;
    leave.dwFlags = TME_LEAVE;
    leave.hwndTrack = hwnd_;
    // TME_LEAVE delivers one WM_MOUSELEAVE and then ends, so it must be requested again whenever a
    // reaction sets watch_leave.
    TrackMouseEvent(&leave);
  }
  // RDW_UPDATENOW paints synchronously, so the new picture is on screen before the click below is
  // posted.
  if (reaction.redraw) RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  if (reaction.click) send_command();
}

bool CRolloverBitmapButton::inside(LPARAM client_point) const {
  // GET_X_LPARAM sign-extends, so with the capture held a pointer 5 pixels left of the button
  // gives x = -5, which falls outside.
  const POINT at{GET_X_LPARAM(client_point), GET_Y_LPARAM(client_point)};
  RECT area;
  GetClientRect(hwnd_, &area);
  // PtInRect excludes the right and bottom edges: on a 40-pixel-wide button, x = 40 counts as
  // outside.
  return PtInRect(&area, at) != FALSE;
}

void CRolloverBitmapButton::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  HBITMAP picture = bitmap(state_.picture());
  BITMAP info{};
  // Without a loaded bitmap nothing is drawn, and since WM_ERASEBKGND erases nothing, the earlier
  // content stays.
  if (picture != nullptr && GetObjectA(picture, sizeof info, &info) != 0) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, picture);
    // Drawn at the bitmap's own size from the top-left corner, without scaling.
    BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  EndPaint(hwnd_, &ps);
}

LRESULT CRolloverBitmapButton::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  // Copied first because WM_NCDESTROY clears hwnd_ before the final DefWindowProcA call still
  // needs the handle.
  HWND self = hwnd_;
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      return TRUE;  // the picture covers the whole button
    case WM_MOUSEMOVE:
      apply(state_.pointer_moved(inside(lparam)));
      return 0;
    case WM_MOUSELEAVE:
      apply(state_.pointer_left());
      return 0;
    case WM_LBUTTONDOWN:
      // As any push button: the click gives it the keyboard focus.
      if (GetFocus() != self) SetFocus(self);
      apply(state_.press());
      return 0;
    case WM_LBUTTONUP:
      apply(state_.release(inside(lparam)));
      return 0;
    case WM_CAPTURECHANGED:
      // lparam is the window gaining the capture; comparing it with this window tells the state
      // whether it still holds it.
      apply(state_.capture_changed(reinterpret_cast<HWND>(lparam) == self));
      return 0;
    case WM_ENABLE:
      apply(state_.set_enabled(wparam != FALSE));
      return 0;
    case WM_GETDLGCODE:
      // A button that wants none of the dialog's keys: Return gives the
      // dialog's default command, Tab and Escape stay the dialog's.
      return DLGC_BUTTON;
    case WM_KEYDOWN:
      // Bit 30 of lparam is set on autorepeat, so holding space posts the command only once.
      if (wparam == VK_SPACE && (lparam & (1 << 30)) == 0) {  // not a repeat
        if (IsWindowEnabled(self)) send_command();
        return 0;
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrA(self, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  // Unhandled messages, other keys, and WM_NCDESTROY after the link is cleared all end in the
  // default procedure.
  return DefWindowProcA(self, message, wparam, lparam);
}

}  // namespace vantrel::ui
