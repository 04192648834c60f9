// Vantrel.exe: the installer window on Windows. Reads no command-line
// options: the settings come from the Data folder beside the program.
#include <windows.h>

#include <commctrl.h>

#include <memory>

#include "core/install_config.h"
#include "platform/win32/win32_clock.h"
#include "platform/port_support.h"
#include "ui/hsapi.h"
#include "ui/win32/Vantrel.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  vantrel::TickCountClock clock;
  vantrel::PortSupport port_support;  // the registry's ports, with the diagnosis of a failed open
  vantrel::PortProvider& ports = port_support.ports();
  std::unique_ptr<vantrel::ui::ServiceControl> service = vantrel::ui::make_service_control();

  vantrel::ui::CVantrelApp app(ports, clock, *service, vantrel::executable_dir());
  app.InitInstance();
  return 0;
}
