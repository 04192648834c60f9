// `vantrel-cli doctor` on Linux: the port diagnosis's facts, ModemManager on
// the system bus, and the port list of Qt SerialPort.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/doctor_system.h"
#include "platform/linux/port_support_linux.h"

namespace vantrel::cli {

std::optional<DoctorReport> system_checkup(const std::optional<std::string>& port, std::string* error) {
  // The bus connection wants an application object.
  static int app_argc = 1;
  static char app_name[] = "vantrel-cli";
  static char* app_argv[] = {app_name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) app = std::make_unique<QCoreApplication>(app_argc, app_argv);

  PortSupport support;
  PortSupport::Impl& system = support.impl();
  LinuxPortFacts& facts = system.facts;

  std::vector<std::string> names;
  OpenCheck named_open;
  if (port) {
    const std::string path = port_device_path(*port);
    if (const std::optional<std::string> bad = not_a_port(facts.device_node(path), *port)) {
      *error = *bad;
      return std::nullopt;
    }
    // Opened as it stands: without waiting for a carrier, and without
    // setting the line of a port that may be another program's.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const bool terminal = ::isatty(fd) == 1;
      ::close(fd);
      if (!terminal) {
        *error = *port + ": not a terminal device, so not a serial port";
        return std::nullopt;
      }
      named_open.opened = true;
    } else {
      named_open.system_error = static_cast<std::uint32_t>(errno);
      named_open.reason = std::strerror(errno);
    }
    names.push_back(*port);
  } else {
    names = system.qt_ports.list_serial_ports();
  }

  std::vector<LockDir> lock_dirs;
  for (const std::string& dir : facts.lock_dirs()) lock_dirs.push_back({dir, ::access(dir.c_str(), W_OK) == 0});
  return linux_checkup(facts, names, port.has_value(), lock_dirs, [&named_open](const std::string&) { return named_open; });
}

}  // namespace vantrel::cli
