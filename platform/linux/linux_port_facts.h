// The Linux system as the port diagnosis reads it (core/port_diagnosis.h):
// the device node, /proc/*/fd and /proc/PID/comm for who has a port open,
// the UUCP lock files, the udev database, brltty's udev rules, and
// /dev/serial and sysfs for a port's details (core/port_details.h): its
// device, stable links, USB device, driver and physical device; also this
// system's system_port_details (platform/port_details.h).
//
// Plain POSIX, no Qt. Whether ModemManager runs is asked of the function
// given at construction (the D-Bus client, modem_manager.h), so that this
// class needs no bus. The folders it reads can be pointed elsewhere for
// tests; the defaults are the system's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/port_diagnosis.h"
#include "platform/port_details.h"

namespace vantrel {

struct LinuxFactPaths {
  std::vector<std::string> lock_dirs{"/run/lock", "/var/lock"};
  std::string udev_data_dir = "/run/udev/data";
  std::vector<std::string> udev_rules_dirs{"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                           "/lib/udev/rules.d"};
  std::string sysfs = "/sys";
  std::vector<std::string> link_dirs{"/dev/serial/by-id", "/dev/serial/by-path"};
  std::string dev = "/dev";  // where a port name without a folder (ttyUSB0) is
};

class LinuxPortFacts final : public PortFacts {
 public:
  explicit LinuxPortFacts(std::function<bool()> modem_manager_running, LinuxFactPaths paths = {});

  DeviceNode device_node(const std::string& path) override;
  std::vector<PortProcess> openers(const std::string& path) override;
  std::map<std::string, std::vector<PortProcess>> openers_of(const std::vector<std::string>& paths) override;
  std::vector<PortLock> locks(const std::string& path) override;
  bool process_alive(int pid) override;
  std::string process_name(int pid) override;
  std::map<std::string, std::string> udev_properties(const std::string& path) override;
  bool brltty_rules_installed() override;
  bool modem_manager_running() override { return modem_manager_running_ && modem_manager_running_(); }
  // `path` may also be a port name in /dev ("ttyUSB0").
  PortDetails details(const std::string& path) override;
  std::vector<std::string> usb_serial_without_port() override;

  // The folders of lock files that exist, each once (/var/lock is often a
  // link to /run/lock), for the doctor.
  std::vector<std::string> lock_dirs() const;

 private:
  std::function<bool()> modem_manager_running_;
  LinuxFactPaths paths_;
};

// The id ModemManager knows the device of a port by: the udev property
// ID_MM_PHYSDEV_UID when set, else the sysfs path of the physical (USB)
// device, else the port's own device path (a pseudo-terminal has no other;
// the service then refuses, which is harmless).
std::string modem_manager_uid(LinuxPortFacts& facts, const std::string& path);

}  // namespace vantrel
