// The "Invalid Controller Type" dialog on Win32 (template 137): the
// connected controller reported a part number other than the one the
// firmware is made for. Shows both as unsigned decimal numbers.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vantrel::ui {

class CNoMatchDlg final {
 public:
  std::uint32_t software_type = 0;    // the expected part number, control 1013
  std::uint32_t controller_type = 0;  // the number the controller reported, control 1012

  // Runs the dialog modally over `owner`; the result is IDOK or IDCANCEL.
  INT_PTR DoModal(HWND owner);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void give_labels_room();

  HWND hwnd_ = nullptr;
};

}  // namespace vantrel::ui
