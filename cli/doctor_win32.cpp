// `vantrel-cli doctor` on Windows: the registry's port list, each port's
// friendly name from SetupAPI, and, for a port named with --port, whether
// it opens.
#include <map>

#include "cli/doctor_system.h"
#include "platform/win32/win32_port_details.h"
#include "platform/win32/win32_serial_port.h"

namespace vantrel::cli {

std::optional<DoctorReport> system_checkup(const std::optional<std::string>& port, std::string* error) {
  Win32PortProvider provider;
  const std::map<std::string, PortDetails> details = win32_port_details();
  const auto friendly_of = [&details](const std::string& name) {
    const auto it = details.find(name);
    return it == details.end() ? std::string() : it->second.friendly_name;
  };
  std::vector<WindowsPort> ports;
  if (port) {
    if (port->empty()) {
      *error = "--port needs a port name (COM3)";
      return std::nullopt;
    }
    ports.push_back({*port, friendly_of(*port)});
  } else {
    for (const std::string& name : provider.list_serial_ports()) ports.push_back({name, friendly_of(name)});
  }
  return windows_checkup(ports, port.has_value(), [&provider](const std::string& name) {
    OpenResult opened = provider.open_port(name);
    return OpenCheck{opened.port != nullptr, opened.reason, opened.system_error};
  });
}

}  // namespace vantrel::cli
