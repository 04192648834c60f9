/*
 * Runs the Win32 main installer window as a modal dialog that draws and reports, while
 * `behaviour_` (an InstallerWindow) decides what happens. DoModal registers the picture-button
 * class and runs template IDD_VANTREL_DIALOG. DialogProc keeps `this` in DWLP_USER from
 * WM_INITDIALOG on and sends every later message to on_message; messages before it go unhandled.
 * on_message turns Install, Cancel, the close box and both timers into calls on `behaviour_`.
 * `behaviour_` calls back through the MainWindowView methods to show the upload look, set status
 * and progress, open boxes and dialogs, run timers and end the window.
 */
#include "ui/win32/VantrelDlg.h"

#include <commctrl.h>

#include "res/resource.h"
#include "ui/dialog_templates.h"
#include "ui/win32/NoMatchDlg.h"
#include "ui/win32/Vantrel.h"
#include "ui/win32/WarnningDlg.h"

namespace vantrel::ui {
namespace {

// Window timers of the upload: the 100 ms tick and the wake poll.
constexpr UINT_PTR kTimerId = 1000;
// The two ids must differ: on_message sends this one to wake_poll and every other timer id to
// tick.
constexpr UINT_PTR kWakePollTimerId = 1001;
// The picture's size, which Windows gives to the outer frame
// (ui/dialog_templates.h says why).
static_assert(kMainWindowSizeGoesTo == SizedRectangle::kOuterFrame);
constexpr int kWindowWidth = kMainWindowSize.width;    // pixels, outer size
constexpr int kWindowHeight = kMainWindowSize.height;  // pixels, outer size
// Written as left, top, left + width, top + height; move_to turns it back into the 250 x 60 button
// at 12,170.
constexpr RECT kInstallButtonRect{12, 170, 12 + 250, 170 + 60};  // pixels, client area
constexpr RECT kVersionFieldRect{415, 48, 415 + 154, 48 + 23};   // pixels, client area
constexpr RECT kDateFieldRect{415, 91, 415 + 154, 91 + 23};      // pixels, client area
constexpr POINT kLine1At{270, 170};  // pixels, top-left of the first description line
constexpr POINT kLine2At{270, 200};  // pixels, top-left of the second
constexpr int kDescriptionPointsTenths = 140;  // Arial 14 pt
// OnPaint copies exactly this 600 x 345 area from the bitmap's top-left corner, whatever size the
// bitmap really has.
constexpr int kBackgroundWidth = 600;          // pixels of bitmap 136
constexpr int kBackgroundHeight = 345;

// Converts left/top/right/bottom into MoveWindow's width and height and repaints the control. For
// example, kVersionFieldRect gives a 154 x 23 field at 415,48.
void move_to(HWND control, const RECT& where) {
  MoveWindow(control, where.left, where.top, where.right - where.left, where.bottom - where.top, TRUE);
}

}  // namespace

// `behaviour_` gets `*this` as its view, so it may call back into this object. Both icons come
// from the resource module at the system's large and small icon sizes; a failed load leaves a null
// handle, which OnInitDialog and the destructor allow for.
CVantrelDlg::CVantrelDlg(PortProvider& ports, Clock& clock, ServiceControl& service, bool& stood_down)
    : behaviour_(*this, ports, clock, service, stood_down) {
  HINSTANCE module = resource_module();
  icon_ = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                        GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  small_icon_ = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

// Frees the GDI objects this window owns. Each may be null if its creation failed, or if
// OnInitDialog never ran for the brush.
CVantrelDlg::~CVantrelDlg() {
  if (white_brush_ != nullptr) DeleteObject(white_brush_);
  if (icon_ != nullptr) DestroyIcon(icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

INT_PTR CVantrelDlg::DoModal() {
  // The template's picture button is of this class: without it the dialog
  // cannot be made.
  if (!CRolloverBitmapButton::RegisterWindowClass(resource_module())) return -1;
  // `this` arrives as WM_INITDIALOG's lparam for DialogProc to store. The call returns what
  // end_window passed to EndDialog.
  return DialogBoxParamA(resource_module(), MAKEINTRESOURCEA(IDD_VANTREL_DIALOG), nullptr, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

// `hwnd_` is set before on_message runs, so OnInitDialog can already use item() and `hwnd_`.
INT_PTR CALLBACK CVantrelDlg::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
    reinterpret_cast<CVantrelDlg*>(lparam)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<CVantrelDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  return self == nullptr ? FALSE : self->on_message(message, wparam, lparam);
}

void CVantrelDlg::OnInitDialog() {
  // The texts come from `behaviour_`, so set_config must have run before DoModal.
  SetDlgItemTextW(hwnd_, IDC_VERSION, wide(behaviour_.version_text).c_str());
  SetDlgItemTextW(hwnd_, IDC_DATE, wide(behaviour_.date_text).c_str());
  // The template's centring has placed the window at its template size; the
  // larger window keeps that corner.
  SetWindowPos(hwnd_, nullptr, 0, 0, kWindowWidth, kWindowHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageA(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  // Falls back to the large icon when the small one failed to load.
  SendMessageA(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_ ? small_icon_ : icon_));
  // The template's IDOK control becomes the rollover picture button; its clicks still come as
  // WM_COMMAND with IDOK.
  install_button_.Attach(item(IDOK));
  static_cast<void>(install_button_.LoadBitmaps(resource_module(), IDB_BUTTON_NORMAL, IDB_BUTTON_PRESSED,
                                                IDB_BUTTON_NORMAL, IDB_BUTTON_HOVER));
  move_to(item(IDOK), kInstallButtonRect);
  move_to(item(IDC_VERSION), kVersionFieldRect);
  move_to(item(IDC_DATE), kDateFieldRect);
  widen_status_line();
  // Until this brush exists, the WM_CTLCOLOR* cases use the stock white brush.
  white_brush_ = CreateSolidBrush(RGB(255, 255, 255));
}

// Only widens: left, top and height stay, and nothing changes when the bar does not reach further
// right.
void CVantrelDlg::widen_status_line() {
  // The template's status line holds about 20 characters of its font, less
  // than "Uploading program to controller..."; it gets the progress bar's
  // width below it, so that every status text shows in full.
  const RECT status = client_rect(item(IDC_STATUS));
  const RECT bar = client_rect(item(IDC_PROGRESS));
  // For example, status at left 20 and right 150 with the bar ending at 300 gives a status width
  // of 280.
  if (bar.right > status.right) {
    MoveWindow(item(IDC_STATUS), status.left, status.top, bar.right - status.left, status.bottom - status.top, FALSE);
  }
}

// GetWindowRect gives screen coordinates; mapping both corners into the dialog's client area gives
// what MoveWindow needs for a child.
RECT CVantrelDlg::client_rect(HWND control) const {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// When minimised, only the large icon is drawn, centred; the + 1 rounds odd differences up, so a
// 36-pixel client with a 32-pixel icon gives x = (36 - 32 + 1) / 2 = 2.
void CVantrelDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT client;
  GetClientRect(hwnd_, &client);
  if (IsIconic(hwnd_)) {
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(hwnd_, &ps);
    return;
  }
  // Loaded and freed on every paint. If the load fails, the client keeps what the white
  // WM_CTLCOLORDLG brush erased.
  if (HBITMAP background = LoadBitmapA(resource_module(), MAKEINTRESOURCEA(IDB_BACKGROUND))) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, background);
    BitBlt(dc, 0, 0, kBackgroundWidth, kBackgroundHeight, memory, 0, 0, SRCCOPY);
    // The old bitmap goes back into the memory DC before DeleteDC and DeleteObject, so the
    // background is not selected when deleted.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(background);
  }
  // The description lines belong to the first look only.
  if (behaviour_.paints_description()) {
    // Points in tenths to a negative character height in pixels: at 96 dpi, MulDiv(140, 96, 720)
    // rounds 18.67 to 19, giving -19.
    const int height = -MulDiv(kDescriptionPointsTenths, GetDeviceCaps(dc, LOGPIXELSY), 720);
    HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
    HGDIOBJ previous = SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    // Transparent, so the lines lie on the background picture instead of on boxes of background
    // colour.
    SetBkMode(dc, TRANSPARENT);
    const std::wstring line1 = wide(behaviour_.install_line1);
    const std::wstring line2 = wide(behaviour_.install_line2);
    TextOutW(dc, kLine1At.x, kLine1At.y, line1.c_str(), static_cast<int>(line1.size()));
    TextOutW(dc, kLine2At.x, kLine2At.y, line2.c_str(), static_cast<int>(line2.size()));
    // The previous font is restored before the font made for this paint is deleted.
    SelectObject(dc, previous);
    DeleteObject(font);
  }
  EndPaint(hwnd_, &ps);
}

// TRUE means handled. FALSE lets the dialog manager's default run. The WM_CTLCOLOR* cases return a
// brush, and WM_QUERYDRAGICON returns the icon.
INT_PTR CVantrelDlg::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;
    case WM_PAINT:
      OnPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(icon_);
    case WM_TIMER:
      if (wparam == kWakePollTimerId) {
        behaviour_.wake_poll();
      } else {
        behaviour_.tick();
      }
      return TRUE;
    case WM_COMMAND:
      // Enter and Escape come from the dialog manager with notification code 0, which is
      // BN_CLICKED, so they pass this test; other controls' notifications fall through.
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      if (LOWORD(wparam) == IDOK) {  // the picture button or Enter
        behaviour_.install();
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {  // Escape
        behaviour_.cancel();
        return TRUE;
      }
      return FALSE;
    // Handled here so the default WM_CLOSE handling does not also send IDCANCEL, which would call
    // cancel() a second time. The window ends only through end_window.
    case WM_CLOSE:  // the close box
      behaviour_.cancel();
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR: {
      // Everything of the main window is drawn on white.
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      // The stock brush is the fallback and is never deleted.
      return reinterpret_cast<INT_PTR>(white_brush_ ? white_brush_ : GetStockObject(WHITE_BRUSH));
    }
    case WM_DESTROY:
      // Both timers are killed; KillTimer for one that never started only fails.
      KillTimer(hwnd_, kTimerId);
      KillTimer(hwnd_, kWakePollTimerId);
      return FALSE;
    default:
      static_cast<void>(lparam);
      return FALSE;
  }
}

// Runs the Connect dialog owned by this window; PortChoice carries the outcome, and only IDOK
// counts as success.
bool CVantrelDlg::run_connect_dialog(PortChoice& choice) {
  CWarnningDlg dialog(choice);
  return dialog.DoModal(hwnd_) == IDOK;
}

// Hides the picture button and About and makes Cancel the default, so Enter now means Cancel. The
// forced, erased redraw of the whole window and its children takes effect before the upload's next
// step.
void CVantrelDlg::show_upload_look() {
  ShowWindow(item(IDOK), SW_HIDE);
  SendMessageA(item(IDCANCEL), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  ShowWindow(item(IDC_ABOUT), SW_HIDE);
  ShowWindow(item(IDC_STATUS), SW_SHOW);
  ShowWindow(item(IDC_PROGRESS), SW_SHOW);
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CVantrelDlg::show_box(std::string_view text) { warning_box(hwnd_, text); }

// Prefers the string-table entry with this id, cut to the 260-byte buffer. When LoadStringA finds
// none it returns 0 and message_text(id) is used instead; a detail follows after a blank line.
void CVantrelDlg::show_message(MessageId id, std::string_view detail) {
  char loaded[260] = {};
  std::string text = LoadStringA(resource_module(), static_cast<UINT>(id), loaded, static_cast<int>(sizeof loaded)) > 0
                         ? std::string(loaded)
                         : std::string(message_text(id));
  if (!detail.empty()) text.append("\n\n").append(detail);
  warning_box(hwnd_, text);
}

bool CVantrelDlg::ask_yes_no(std::string_view question) { return warning_box(hwnd_, question, MB_YESNO) == IDYES; }

void CVantrelDlg::show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) {
  CNoMatchDlg dialog;
  dialog.controller_type = controller_type;
  dialog.software_type = software_type;
  dialog.DoModal(hwnd_);
}

void CVantrelDlg::set_status(std::string_view text) { SetDlgItemTextW(hwnd_, IDC_STATUS, wide(text).c_str()); }

void CVantrelDlg::set_progress(int position) {
  SendMessageA(item(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// PBM_SETRANGE32 takes full int bounds, unlike PBM_SETRANGE's 16-bit halves.
void CVantrelDlg::set_progress_range(int low, int high) {
  SendMessageA(item(IDC_PROGRESS), PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
}

// SetTimer with an id already running replaces that timer, so a second start restarts the period.
void CVantrelDlg::start_timer() { SetTimer(hwnd_, kTimerId, kTickPeriodMs, nullptr); }

void CVantrelDlg::stop_timer() { KillTimer(hwnd_, kTimerId); }

// SetTimer raises periods under USER_TIMER_MINIMUM (10 ms) to that.
void CVantrelDlg::start_wake_poll() { SetTimer(hwnd_, kWakePollTimerId, kWakePollMs, nullptr); }

void CVantrelDlg::stop_wake_poll() { KillTimer(hwnd_, kWakePollTimerId); }

// Only WindowResult::Ok gives IDOK; every other value gives IDCANCEL, and DoModal returns it.
void CVantrelDlg::end_window(WindowResult result) { EndDialog(hwnd_, result == WindowResult::Ok ? IDOK : IDCANCEL); }

}  // namespace vantrel::ui
