/*
 * Turns gathered facts into the doctor's checklist without touching the system itself.
 * linux_checkup walks each port in turn: its summary, access rights, lock files, other openers,
 * ModemManager and, for a named port, the open result. It then adds machine-wide findings.
 * windows_checkup knows only each port's summary and, for a named port, whether it opens. Checks
 * are appended in the order they are printed, and both functions end in finish, which must run
 * after the last check because it derives each port's and the report's blocked flags from the
 * checks.
 */
#include "cli/doctor_checks.h"

#include <algorithm>
#include <map>

namespace vantrel::cli {
namespace {

// A port is blocked by any failed blocking check that carries its name, and the machine by one
// with an empty port. Example, not named: ttyUSB0 is held by another program and ttyUSB1 is free,
// so any_free holds and the report is not blocked; with a named port only that port's flag counts.
// With no ports, !any_free is already true, so front() is never reached on an empty list.
void finish(DoctorReport& report, bool named) {
  for (DoctorPort& port : report.ports) {
    port.blocked = std::any_of(report.checks.begin(), report.checks.end(), [&port](const DoctorCheck& c) {
      return !c.ok && c.blocks && c.port == port.name;
    });
  }
  const bool machine_blocked = std::any_of(report.checks.begin(), report.checks.end(), [](const DoctorCheck& c) {
    return !c.ok && c.blocks && c.port.empty();
  });
  const bool any_free =
      std::any_of(report.ports.begin(), report.ports.end(), [](const DoctorPort& p) { return !p.blocked; });
  // Named: that port decides. Otherwise one usable port is enough.
  report.blocked = machine_blocked || !any_free || (named && report.ports.front().blocked);
}

// Joins the port name and its known facts as "name: part, part, ..."; the path is left out when it
// equals the name, and with no parts the name stands alone. Example: name "ttyUSB0", path
// "/dev/ttyUSB0" and driver "d" give "ttyUSB0: /dev/ttyUSB0, driver d". Starting with the name is
// what lets print_text drop the port prefix.
std::string port_summary(const DoctorPort& port) {
  std::string text = port.name;
  std::vector<std::string> parts;
  if (port.path != port.name) parts.push_back(port.path);
  if (!port.details.friendly_name.empty()) parts.push_back(port.details.friendly_name);
  if (port.details.usb) parts.push_back("USB " + port.details.usb_id());
  if (!port.details.driver.empty()) parts.push_back("driver " + port.details.driver);
  for (const std::string& link : port.details.links) parts.push_back(link);
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? ": " : ", ") + parts[i];
  return text;
}

}  // namespace

std::optional<std::string> not_a_port(const DeviceNode& node, const std::string& name) {
  switch (node.kind) {
    case DeviceNode::Kind::Missing: return name + ": no such device";
    case DeviceNode::Kind::Directory: return name + ": a folder, not a serial port";
    case DeviceNode::Kind::Other: return name + ": not a device (a regular file or the like), not a serial port";
    case DeviceNode::Kind::CharDevice: return std::nullopt;
  }
  // Reached only for a kind value outside the enumerators, which is treated as no error.
  return std::nullopt;
}

DoctorReport linux_checkup(PortFacts& facts, const std::vector<std::string>& port_names, bool named,
                           const std::vector<LockDir>& lock_dirs,
                           const std::function<OpenCheck(const std::string&)>& open_named) {
  DoctorReport report;
  const bool modem_manager = facts.modem_manager_running();
  // No port at all is a failed blocking check of the machine, so finish reports the upload
  // blocked.
  if (port_names.empty()) {
    report.checks.push_back({false, true, "", "no serial port found",
                             "connect the controller's adapter; `dmesg` shows whether the system saw it"});
  }
  for (const std::string& name : port_names) {
    DoctorPort port;
    port.name = name;
    port.path = port_device_path(name);
    port.details = facts.details(port.path);
    const std::map<std::string, std::string> udev = facts.udev_properties(port.path);
    port.modem_manager_ignores = modem_manager_ignores(udev);
    report.checks.push_back({true, false, name, port_summary(port), ""});

    const DeviceNode node = facts.device_node(port.path);
    if (node.accessible) {
      report.checks.push_back({true, false, name, "you may read and write it (group " + node.group + ")", ""});
    } else {
      // The permission text is split at its first ": ": what comes before is the finding, what
      // follows is the remedy.
      const std::string text = LinuxPortDiagnosis::permission_text(node);
      const std::size_t colon = text.find(": ");
      report.checks.push_back({false, true, name, text.substr(0, colon), text.substr(colon + 2)});
    }

    for (const PortLock& lock : facts.locks(port.path)) {
      // A lock counts as held only while its process lives; a lock whose program has gone becomes
      // a passing, non-blocking check with a remedy for other programs.
      if (lock.pid > 0 && facts.process_alive(lock.pid)) {
        const PortProcess holder{lock.pid, facts.process_name(lock.pid)};
        port.holders.push_back(holder);
        report.checks.push_back({false, true, name, held_by_text(holder) + " (lock file " + lock.path + ")",
                                 "close that program"});
      } else {
        report.checks.push_back({true, false, name, "stale lock file " + lock.path + " (its program has gone): ignored",
                                 "other programs may still refuse the port: remove the file (sudo rm " + lock.path + ")"});
      }
    }
    for (const PortProcess& p : facts.openers(port.path)) {
      // Programs already found through a lock file are skipped here, so one process is never
      // listed or reported twice.
      const bool known = std::any_of(port.holders.begin(), port.holders.end(),
                                     [&p](const PortProcess& q) { return q.pid == p.pid; });
      if (known) continue;
      port.holders.push_back(p);
      report.checks.push_back({false, true, name, held_by_text(p), "close that program (a serial terminal, a monitor)"});
    }
    if (port.holders.empty()) report.checks.push_back({true, false, name, "no other program has it open", ""});

    if (modem_manager) {
      // Without udev properties, ModemManager cannot match the device; a device it does not ignore
      // gives a failed check that still does not block.
      if (udev.empty()) {
        report.checks.push_back({true, false, name, "ModemManager does not see it (udev does not know it)", ""});
      } else if (port.modem_manager_ignores) {
        report.checks.push_back({true, false, name, "ModemManager ignores it (ID_MM_DEVICE_IGNORE)", ""});
      } else {
        // Not blocking: an upload asks ModemManager to leave the device alone.
        report.checks.push_back({false, false, name, "ModemManager does not ignore it and may probe it",
                                 "a udev rule with ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the device keeps it away"});
      }
    }

    if (named) {
      // Only a named port is opened, through open_named, and a failure to open blocks that port.
      const OpenCheck opened = open_named(name);
      if (opened.opened) {
        report.checks.push_back({true, false, name, "opens", ""});
      } else {
        report.checks.push_back({false, true, name, "does not open: " + opened.reason, ""});
      }
    }
    report.ports.push_back(std::move(port));
  }

  // None of the machine-wide checks from here on is blocking, so after the port loop only a
  // missing port list can block the whole machine.
  if (modem_manager) {
    report.checks.push_back({true, false, "", "ModemManager is running: an upload asks it to leave the port alone", ""});
  } else {
    report.checks.push_back({true, false, "", "ModemManager is not running", ""});
  }
  // The remedy for an adapter without a port depends on whether brltty's rules are installed.
  for (const std::string& adapter : facts.usb_serial_without_port()) {
    report.checks.push_back({false, false, "", "USB serial adapter " + adapter + " is plugged in without a serial port",
                             facts.brltty_rules_installed()
                                 ? "brltty has probably claimed it as a Braille display: sudo apt remove brltty, "
                                   "then plug it in again"
                                 : "unplug it and plug it in again; dmesg says what its driver found"});
  }
  if (facts.brltty_rules_installed()) {
    report.checks.push_back({false, false, "", "brltty's udev rules are installed: brltty claims some USB serial "
                                               "adapters (CH340/CH341 among them) as Braille displays",
                             "without a Braille display, remove it (sudo apt remove brltty)"});
  } else {
    report.checks.push_back({true, false, "", "brltty's udev rules are not installed", ""});
  }
  for (const LockDir& dir : lock_dirs) {
    if (dir.writable) {
      report.checks.push_back({true, false, "", "lock folder " + dir.path + " is writable", ""});
    } else {
      report.checks.push_back({false, false, "", "lock folder " + dir.path + " is not writable for you",
                               "programs that lock ports cannot mark theirs; locks of others are still read"});
    }
  }
  if (lock_dirs.empty()) report.checks.push_back({false, false, "", "no lock folder (/run/lock, /var/lock)", ""});
  finish(report, named);
  return report;
}

// Each port's path is its name, and its details hold only the friendly name. Without a named port
// no check can fail, so the report is blocked only when the list is empty.
DoctorReport windows_checkup(const std::vector<WindowsPort>& ports, bool named,
                             const std::function<OpenCheck(const std::string&)>& open_named) {
  DoctorReport report;
  if (ports.empty()) {
    report.checks.push_back({false, true, "", "no serial port in the registry (HARDWARE\\DEVICEMAP\\SERIALCOMM)",
                             "connect the controller's adapter; the Device Manager shows whether Windows has a "
                             "driver for it"});
  }
  for (const WindowsPort& p : ports) {
    DoctorPort port;
    port.name = p.name;
    port.path = p.name;
    port.details.friendly_name = p.friendly_name;
    report.checks.push_back({true, false, p.name, port_summary(port), ""});
    if (named) {
      const OpenCheck opened = open_named(p.name);
      if (opened.opened) {
        report.checks.push_back({true, false, p.name, "opens: no other program uses it", ""});
      } else {
        // An empty text from windows_open_error_text falls back to "does not open", and the
        // opener's reason follows in brackets.
        std::string text = windows_open_error_text(opened.system_error);
        if (text.empty()) text = "does not open";
        report.checks.push_back({false, true, p.name, text + " (" + opened.reason + ")", ""});
      }
    }
    report.ports.push_back(std::move(port));
  }
  // Said only without --port and with ports listed, since that is when use by another program went
  // unchecked.
  if (!named && !ports.empty()) {
    report.checks.push_back({true, false, "",
                             "whether a port is in use by another program is only checked for a port named with --port",
                             ""});
  }
  finish(report, named);
  return report;
}

}  // namespace vantrel::cli
