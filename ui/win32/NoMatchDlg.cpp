#include "ui/win32/NoMatchDlg.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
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

namespace {

struct Labels {
  HWND controller = nullptr;  // "Controller Type="
  HWND software = nullptr;    // "Software Type="
};

BOOL CALLBACK find_label(HWND child, LPARAM data) {
  auto* labels = reinterpret_cast<Labels*>(data);
  char text[32] = {};
  GetWindowTextA(child, text, static_cast<int>(sizeof text));
  if (std::strcmp(text, "Controller Type=") == 0) labels->controller = child;
  if (std::strcmp(text, "Software Type=") == 0) labels->software = child;
  return TRUE;
}

// Pixels `label` needs for its text in one line, in the dialog's font.
int text_width(HWND label) {
  char text[32] = {};
  const int length = GetWindowTextA(label, text, static_cast<int>(sizeof text));
  HDC dc = GetDC(label);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, text, length, &size);
  SelectObject(dc, previous);
  ReleaseDC(label, dc);
  return size.cx;
}

}  // namespace

void CNoMatchDlg::give_labels_room() {
  // The template gives "Controller Type=" 52 units, less than the text needs
  // in common dialog fonts; it would wrap and lose its second line. Both
  // labels then move left together until the wider one fits, ending two
  // units before its field.
  Labels labels;
  EnumChildWindows(hwnd_, find_label, reinterpret_cast<LPARAM>(&labels));
  if (labels.controller == nullptr || labels.software == nullptr) return;
  RECT field_gap{0, 0, 2, 0};  // dialog units
  MapDialogRect(hwnd_, &field_gap);
  RECT field;
  GetWindowRect(GetDlgItem(hwnd_, IDC_CONTROLLER_TYPE), &field);
  MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&field), 2);
  const int need = std::max(text_width(labels.controller), text_width(labels.software));
  for (HWND label : {labels.controller, labels.software}) {
    RECT r;
    GetWindowRect(label, &r);
    MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    if (r.right - r.left >= need) continue;
    const int right = field.left - field_gap.right;
    MoveWindow(label, std::max(0, right - need), r.top, need, r.bottom - r.top, TRUE);
  }
}

INT_PTR CNoMatchDlg::on_message(UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      centre_over_owner(hwnd_);
      give_labels_room();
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
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return dialog_colour(message, wparam);
    default:
      return FALSE;
  }
}

}  // namespace vantrel::ui
