// The "Connect" dialog on Win32 (template 129): shows the port list and
// forwards opening, OK and Cancel to the shared behaviour (ui/installer.h),
// which stands the service down, lists and preselects, and opens the port.
//
// The class is called CWarnningDlg (spelling included) although it is the
// Connect dialog: that is the dialog's name in the installer's design and
// in the other front end, so the name is kept and matches on both systems
// (README, "Names").
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/installer.h"

namespace vantrel::ui {

class CWarnningDlg final : public ConnectView {
 public:
  explicit CWarnningDlg(PortChoice& choice) : choice_(choice) {}

  // Runs the dialog modally over `owner`; IDOK when a port was opened.
  INT_PTR DoModal(HWND owner);

  // ConnectView
  void show_entries(const std::vector<std::string>& shown, int selected) override;
  int selected_entry() const override;
  void show_box(std::string_view text) override;
  void end_dialog(bool ok) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR on_message(UINT message, WPARAM wparam, LPARAM lparam);
  HWND port_list() const;  // control 1010

  PortChoice& choice_;
  HWND hwnd_ = nullptr;
};

}  // namespace vantrel::ui
