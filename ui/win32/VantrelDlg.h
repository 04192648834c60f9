// The installer's main window on Win32 (template 102).
//
// First look: the background picture, the firmware version, the two
// description lines and the picture button "Upload HEX File". The Install
// command (the button, or Enter) and Cancel (Escape, the close box) go to
// the shared behaviour (ui/installer.h), which runs the Connect dialog,
// loads the HEX file and drives the upload; this window draws, shows the
// upload look (status line and progress bar) and runs window timer 1000
// every 100 ms for the upload's ticks, and, when the upload asks for its wake
// poll (the fast pace), window timer 1001 every 10 ms, the shortest period
// SetTimer gives.
//
// Sizes: the window is 600 x 345 pixels from frame edge to frame edge; the
// picture button sits at 12,170 (250 x 60), the version and date fields at
// 415,48 and 415,91 (154 x 23), in pixels of the client area. The other
// controls keep their places in dialog units.
#pragma once

#include <windows.h>

#include <string>

#include "core/install_config.h"
#include "core/upload_sequence.h"
#include "ui/hsapi.h"
#include "ui/installer.h"
#include "ui/win32/RolloverBitmapButton.h"

namespace vantrel::ui {

class CVantrelDlg final : public MainWindowView {
 public:
  CVantrelDlg(PortProvider& ports, Clock& clock, ServiceControl& service, bool& stood_down);
  ~CVantrelDlg() override;

  // Takes the paths and texts of the settings (before the window is shown).
  void set_config(const InstallConfig& config) { behaviour_.set_config(config); }

  // Runs the window modally until it ends; IDOK or IDCANCEL (-1 when the
  // window cannot be made).
  INT_PTR DoModal();

  // MainWindowView
  bool run_connect_dialog(PortChoice& choice) override;
  void show_upload_look() override;
  void show_box(std::string_view text) override;
  void show_message(MessageId id, std::string_view detail) override;
  bool ask_yes_no(std::string_view question) override;
  void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) override;
  void set_status(std::string_view text) override;
  void set_progress(int position) override;
  void set_progress_range(int low, int high) override;
  void start_timer() override;
  void stop_timer() override;
  void start_wake_poll() override;
  void stop_wake_poll() override;
  void end_window(WindowResult result) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void OnInitDialog();
  void OnPaint();
  void widen_status_line();
  RECT client_rect(HWND control) const;
  HWND item(int id) const { return GetDlgItem(hwnd_, id); }

  InstallerWindow behaviour_;
  HWND hwnd_ = nullptr;
  CRolloverBitmapButton install_button_;  // control 1
  HICON icon_ = nullptr;                  // icon 128, large
  HICON small_icon_ = nullptr;            // icon 128, small
  HBRUSH white_brush_ = nullptr;
};

}  // namespace vantrel::ui
