/*
 * Runs the Connect dialog as a thin Win32 view over PortChoice. DoModal shows template IDD_CONNECT
 * over its owner, DialogProc keeps `this` in DWLP_USER from WM_INITDIALOG on, and on_message
 * forwards opening, OK and Cancel to `choice_` with itself as the ConnectView. `choice_` then
 * calls back show_entries, selected_entry, show_box and end_dialog. The dialog closes only through
 * end_dialog.
 */
#include "ui/win32/WarnningDlg.h"

#include "res/resource.h"
#include "ui/win32/Vantrel.h"

namespace vantrel::ui {

INT_PTR CWarnningDlg::DoModal(HWND owner) {
  return DialogBoxParamA(resource_module(), MAKEINTRESOURCEA(IDD_CONNECT), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CWarnningDlg::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
    reinterpret_cast<CWarnningDlg*>(lparam)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<CWarnningDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  return self == nullptr ? FALSE : self->on_message(message, wparam, lparam);
}

HWND CWarnningDlg::port_list() const { return GetDlgItem(hwnd_, IDC_PORT_LIST); }

// OK does not end the dialog here; it stays open until `choice_` calls end_dialog. The close box
// arrives from the dialog manager as IDCANCEL.
INT_PTR CWarnningDlg::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      centre_over_owner(hwnd_);
      choice_.dialog_opened(*this);
      return TRUE;  // focus to the first control that takes it
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      if (LOWORD(wparam) == IDOK) {
        choice_.ok(*this);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        choice_.cancel(*this);
        return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return dialog_colour(message, wparam);
    default:
      static_cast<void>(lparam);
      return FALSE;
  }
}

void CWarnningDlg::show_entries(const std::vector<std::string>& shown, int selected) {
  HWND list = port_list();
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  // The list sorts by itself; each entry keeps its number in the behaviour's
  // order as item data, so that wherever the sorting put it, it is found.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::wstring entry = wide(shown[i]);
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    // A negative return (CB_ERR or CB_ERRSPACE) means the string was not added, so no data is set.
    if (at >= 0) SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
  }
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  LRESULT select = -1;
  // With `selected` at -1 the loop does not run and CB_SETCURSEL(-1) clears the selection. For
  // example, shown {"COM3", "COM1"} with selected 0 sorts to COM1 (data 1) and COM3 (data 0), so
  // position 1 is selected.
  for (LRESULT at = 0; selected >= 0 && at < count; ++at) {
    if (SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0) == selected) {
      select = at;
      break;
    }
  }
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
}

// Returns an index into the behaviour's `shown` list, not a combo position, or -1 with nothing
// selected.
int CWarnningDlg::selected_entry() const {
  HWND list = port_list();
  const LRESULT at = SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (at == CB_ERR) return -1;
  return static_cast<int>(SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

void CWarnningDlg::show_box(std::string_view text) { warning_box(hwnd_, text); }

void CWarnningDlg::end_dialog(bool ok) { EndDialog(hwnd_, ok ? IDOK : IDCANCEL); }

}  // namespace vantrel::ui
