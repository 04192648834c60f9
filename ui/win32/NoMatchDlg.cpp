#include "ui/win32/NoMatchDlg.h"

#include <string>

#include "res/resource.h"
#include "ui/win32/Vantrel.h"

namespace vantrel::ui {

INT_PTR CNoMatchDlg::DoModal(HWND owner) {
  return DialogBoxParamA(resource_module(), MAKEINTRESOURCEA(IDD_NOMATCH), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CNoMatchDlg::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
    reinterpret_cast<CNoMatchDlg*>(lparam)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<CNoMatchDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  return self == nullptr ? FALSE : self->on_message(message, wparam, lparam);
}

INT_PTR CNoMatchDlg::on_message(UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      centre_over_owner(hwnd_);
      // Unsigned decimal: 4294967295, never -1.
      SetDlgItemTextA(hwnd_, IDC_CONTROLLER_TYPE, std::to_string(controller_type).c_str());
      SetDlgItemTextA(hwnd_, IDC_SOFTWARE_TYPE, std::to_string(software_type).c_str());
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      if (LOWORD(wparam) == IDOK) {
        // Read the fields back as the numbers they show; they are read-only.
        BOOL ok_controller = FALSE;
        BOOL ok_software = FALSE;
        const UINT controller = GetDlgItemInt(hwnd_, IDC_CONTROLLER_TYPE, &ok_controller, FALSE);
        const UINT software = GetDlgItemInt(hwnd_, IDC_SOFTWARE_TYPE, &ok_software, FALSE);
        if (!ok_controller || !ok_software) return TRUE;
        controller_type = controller;
        software_type = software;
        EndDialog(hwnd_, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(hwnd_, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_HELP:
      launch_help(hwnd_);
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return dialog_colour(message, wparam);
    default:
      return FALSE;
  }
}

}  // namespace vantrel::ui
