// The Windows installer window: the application object, and what every
// window of the program shares: the caption of its message boxes (the
// program file's name without its extension), the warning boxes, the F1
// help, and the dialogs' white colours.
//
// Native Win32 (user32, gdi32, comctl32). Texts arrive as UTF-8 (the
// settings reader and the shared behaviour give them so) and are shown
// through the system's UTF-16 calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/serial_port.h"
#include "core/upload_sequence.h"
#include "ui/hsapi.h"
#include "ui/installer.h"

namespace vantrel::ui {

// The module whose resources the windows use (the program).
HINSTANCE resource_module();

// UTF-8 to UTF-16 and back; a text that is not UTF-8 is read in the system's
// code page.
std::wstring wide(std::string_view text);
std::string utf8(std::wstring_view text);

// The program file's full path, and its name without the extension.
std::wstring program_file_path();
std::wstring application_title();

// A modal message box over `owner` with the application title as caption and
// the warning icon. Returns the button pressed (IDOK, IDYES, IDNO).
int warning_box(HWND owner, std::string_view text, UINT buttons = MB_OK);

// The help page beside the program, named after it: "<name>.html".
std::wstring help_file_path();
// Opens the help page in the desktop's viewer; "Failed to launch help." when
// it is missing or cannot be opened.
void launch_help(HWND owner);

// The dialogs' colours: white background and black text for the dialog
// itself, its buttons and its static texts (read-only fields included);
// other controls and message boxes keep the system's colours. Returns the
// brush for a WM_CTLCOLOR* message, or 0 to leave it to the system.
INT_PTR dialog_colour(UINT message, WPARAM wparam);

// Places a dialog in the middle of its owner window.
void centre_over_owner(HWND dialog);

class CVantrelApp final : private ApplicationView {
 public:
  // `program_dir` is the folder whose Data folder holds the settings.
  CVantrelApp(PortProvider& ports, Clock& clock, ServiceControl& service, std::string program_dir);

  // Runs the installer from start to end. Returns false: the program ends
  // when it returns.
  bool InitInstance();

  // Set by the port dialog when the outside service accepted the stand-down.
  bool hsapi_stood_down = false;

 private:
  void run_main_window(const InstallConfig& config) override;

  PortProvider& ports_;
  Clock& clock_;
  ServiceControl& service_;
  std::string program_dir_;
};

}  // namespace vantrel::ui
