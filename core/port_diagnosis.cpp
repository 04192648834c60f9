/*
 * Turns what the system reports about a failed serial port into short phrases a technician can act
 * on. Free helpers map port names to device paths and lock-file names, read the pid out of a lock
 * file and word a holder. LinuxPortDiagnosis combines them with what it queries through PortFacts;
 * WindowsPortDiagnosis goes by the error code of the failed call alone. On Linux, explain() checks
 * the device node first and returns early unless it is a character device. It then adds holder,
 * permission, ModemManager and brltty lines, cut to kMaxDiagnosisLines.
 */
#include "core/port_diagnosis.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace vantrel {

std::string port_device_path(const std::string& name) {
  // Any slash marks a path, so "pts/7" stays as written and gets no /dev/ prefix.
  if (name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

std::vector<std::string> port_lock_names(const std::string& device_path) {
  std::string relative = device_path;
  const std::string dev = "/dev/";
  // Only a leading "/dev/" is removed; "/dev/ttyUSB0" gives the single name "LCK..ttyUSB0".
  if (relative.rfind(dev, 0) == 0) relative.erase(0, dev.size());
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string::npos) return {"LCK.." + relative};
  // A device in a subfolder (/dev/pts/7): programs disagree, and write
  // either "LCK..pts_7" or "LCK..7".
  std::string flat = relative;
  // Every slash is flattened: "serial/by-id/x" gives "LCK..serial_by-id_x" first and "LCK..x"
  // second.
  std::replace(flat.begin(), flat.end(), '/', '_');
  return {"LCK.." + flat, "LCK.." + relative.substr(slash + 1)};
}

int parse_lock_pid(const std::string& content) {
  // Content counts as text when every byte is printable or white space; empty content counts as
  // text and then gives 0 for lack of digits.
  const bool text = std::all_of(content.begin(), content.end(), [](unsigned char c) {
    return std::isprint(c) != 0 || std::isspace(c) != 0;
  });
  if (!text) {
    // A binary lock is accepted only as exactly four bytes, and a zero or negative number names no
    // process.
    if (content.size() != 4) return 0;
    std::int32_t pid = 0;
    std::memcpy(&pid, content.data(), sizeof pid);  // written by the holder on this machine: native order
    return pid > 0 ? static_cast<int>(pid) : 0;
  }
  std::size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t')) ++i;
  long long pid = 0;
  std::size_t digits = 0;
  while (i < content.size() && std::isdigit(static_cast<unsigned char>(content[i])) != 0) {
    pid = pid * 10 + (content[i] - '0');
    // Checked after each digit, so "2147483648" gives 0 instead of a wrapped value, and the long
    // long cannot overflow.
    if (pid > INT_MAX) return 0;
    ++i;
    ++digits;
  }
  if (digits == 0) return 0;
  // Only the number may stand on its line.
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\r')) ++i;
  // "4242\n" and "  4242 \r\n" give 4242, while "4242x" gives 0; nothing after the first newline
  // is looked at.
  if (i < content.size() && content[i] != '\n') return 0;
  return static_cast<int>(pid);
}

bool modem_manager_ignores(const std::map<std::string, std::string>& udev_properties) {
  const auto it = udev_properties.find("ID_MM_DEVICE_IGNORE");
  // Only the exact value "1" counts; a missing property or any other value gives false.
  return it != udev_properties.end() && it->second == "1";
}

std::string held_by_text(const PortProcess& process) {
  if (process.name.empty()) return "held by pid " + std::to_string(process.pid);
  return "held by " + process.name + " (pid " + std::to_string(process.pid) + ")";
}

std::string also_open_text(const PortProcess& process) {
  const std::string who = process.name.empty() ? "pid " + std::to_string(process.pid)
                                               : process.name + " (pid " + std::to_string(process.pid) + ")";
  return "also open in " + who + ": it may take the controller's answers";
}

// --- Linux ---------------------------------------------------------------

std::string LinuxPortDiagnosis::permission_text(const DeviceNode& node) {
  // When joining a group cannot help (no group, no group read and write, or root), only the
  // administrator can grant access.
  if (node.group.empty() || !node.group_read_write || node.group == "root") {
    return "no permission to use it: ask the administrator for access to the device";
  }
  if (node.user_in_group && !node.session_in_group) {
    return "no permission yet: you are in the group " + node.group +
           ", but this session began before that: log out and in again";
  }
  return "no permission: the port belongs to the group " + node.group + ": add your user to it (sudo usermod -aG " +
         node.group + " $USER), then log in again";
}

std::string LinuxPortDiagnosis::modem_manager_text() {
  return "ModemManager is running and may be probing it: a udev rule with ENV{ID_MM_DEVICE_IGNORE}=\"1\" "
         "for the device keeps it away (or stop it: sudo systemctl stop ModemManager)";
}

std::string LinuxPortDiagnosis::brltty_text() {
  return "brltty's udev rules are installed: brltty claims some USB serial adapters (CH340/CH341 among them) "
         "as Braille displays; without a Braille display, remove it (sudo apt remove brltty)";
}

std::vector<PortProcess> LinuxPortDiagnosis::holders(const std::string& path) {
  std::vector<PortProcess> found;
  // Keeps the first entry per pid; lock files are read first, so a process found both ways keeps
  // the name found through its lock.
  const auto add = [&found](PortProcess p) {
    const bool known = std::any_of(found.begin(), found.end(), [&p](const PortProcess& q) { return q.pid == p.pid; });
    if (!known) found.push_back(std::move(p));
  };
  for (const PortLock& lock : facts_.locks(path)) {
    // A lock whose pid is 0 or whose process is gone is stale and skipped.
    if (lock.pid > 0 && facts_.process_alive(lock.pid)) add(PortProcess{lock.pid, facts_.process_name(lock.pid)});
  }
  for (PortProcess& p : facts_.openers(path)) add(std::move(p));
  return found;
}

std::optional<PortProcess> LinuxPortDiagnosis::live_lock(const std::string& name) {
  // The first live lock that locks() returns is the answer; later locks are not looked at.
  for (const PortLock& lock : facts_.locks(port_device_path(name))) {
    // A lock whose process is gone is stale: it names nobody.
    if (lock.pid > 0 && facts_.process_alive(lock.pid)) return PortProcess{lock.pid, facts_.process_name(lock.pid)};
  }
  return std::nullopt;
}

std::map<std::string, std::vector<PortProcess>> PortFacts::openers_of(const std::vector<std::string>& paths) {
  std::map<std::string, std::vector<PortProcess>> found;
  // Every path gets an entry, even an empty one; a duplicate path is asked again and overwrites
  // its entry.
  for (const std::string& path : paths) found[path] = openers(path);
  return found;
}

std::map<std::string, std::vector<std::string>> PortDiagnosis::sharers_of(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& name : names) {
    // Only ports with at least one line get an entry.
    if (std::vector<std::string> lines = sharers(name); !lines.empty()) found[name] = std::move(lines);
  }
  return found;
}

std::vector<std::string> LinuxPortDiagnosis::sharers(const std::string& name) {
  std::vector<std::string> lines;
  for (const PortProcess& p : facts_.openers(port_device_path(name))) lines.push_back(also_open_text(p));
  return lines;
}

std::map<std::string, std::vector<std::string>> LinuxPortDiagnosis::sharers_of(const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(port_device_path(name));
  // One openers_of call for all paths lets a single process scan serve every port; results are
  // found again through the same name-to-path conversion.
  const std::map<std::string, std::vector<PortProcess>> openers = facts_.openers_of(paths);
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& name : names) {
    const auto it = openers.find(port_device_path(name));
    if (it == openers.end()) continue;
    // Entries are created only by push_back, so a port with an empty opener list is left out, as
    // in the base version.
    for (const PortProcess& p : it->second) found[name].push_back(also_open_text(p));
  }
  return found;
}

std::vector<std::string> LinuxPortDiagnosis::explain(const std::string& name, const PortFailure& failure) {
  const std::string path = port_device_path(name);
  const DeviceNode node = facts_.device_node(path);
  // brltty claims USB adapters only: a pseudo-terminal is never its doing.
  const bool pseudo_terminal = path.rfind("/dev/pts/", 0) == 0;
  std::vector<std::string> lines;
  switch (node.kind) {
    case DeviceNode::Kind::Missing:
      lines.push_back(failure.trouble == PortTrouble::OpenFailed ? "not present (unplugged?)"
                                                                 : "not present any more (unplugged?)");
      // For a pseudo-terminal the missing-node line stands alone, without the brltty or adapter
      // hint.
      if (pseudo_terminal) return lines;
      // The brltty rules take precedence over the bare-adapter hint, so this case gives at most
      // two lines.
      if (facts_.brltty_rules_installed()) {
        lines.push_back(brltty_text());
      } else if (const std::vector<std::string> bare = facts_.usb_serial_without_port(); !bare.empty()) {
        lines.push_back("a USB serial adapter (" + bare.front() + ") is plugged in without its serial port: "
                        "unplug it and plug it in again");
      }
      return lines;
    case DeviceNode::Kind::Directory:
      // A folder or other node gets one line; holders, permissions and services are not checked
      // for it.
      return {path + " is a folder, not a serial port"};
    case DeviceNode::Kind::Other:
      return {path + " is not a serial device"};
    case DeviceNode::Kind::CharDevice:
      break;
  }
  // On an open failure a holder blocked the open; for any other trouble the port was already open,
  // so holders are named as sharers.
  for (const PortProcess& p : holders(path)) {
    lines.push_back(failure.trouble == PortTrouble::OpenFailed ? held_by_text(p) : also_open_text(p));
  }
  if (!node.accessible) lines.push_back(permission_text(node));
  // ModemManager sees only what udev shows it: a device without an entry in
  // the udev database (a pseudo-terminal) is never probed.
  if (!failure.stood_down && facts_.modem_manager_running()) {
    const std::map<std::string, std::string> udev = facts_.udev_properties(path);
    // An empty property map means udev has no entry for the device, so no ModemManager line is
    // added.
    if (!udev.empty() && !modem_manager_ignores(udev)) lines.push_back(modem_manager_text());
  }
  // A port that vanished while its node is still a character device may still have been claimed by
  // brltty, so the rules are named here as well.
  if (failure.trouble == PortTrouble::Vanished && !pseudo_terminal && facts_.brltty_rules_installed()) {
    lines.push_back(brltty_text());
  }
  // Earlier lines win: one holder plus a missing permission plus ModemManager keeps the holder and
  // permission lines.
  if (lines.size() > kMaxDiagnosisLines) lines.resize(kMaxDiagnosisLines);
  return lines;
}

// --- Windows -------------------------------------------------------------

std::string windows_open_error_text(std::uint32_t code) {
  // Codes not listed, kInvalidParameter among them, give an empty text, so only the system's
  // reason is shown.
  switch (code) {
    case win32_error::kAccessDenied:
    case win32_error::kSharingViolation:
      return "in use by another program";
    case win32_error::kFileNotFound:
    case win32_error::kPathNotFound:
    case win32_error::kDeviceNotConnected:
    case win32_error::kDeviceRemoved:
      return "not present (unplugged?)";
    case win32_error::kGenFailure:
    case win32_error::kIoDevice:
    case win32_error::kOperationAborted:
      return "its driver reports a fault: unplug the adapter, plug it in again and retry";
    case win32_error::kInvalidName:
      return "not a serial port name";
    case win32_error::kInvalidFunction:  // the device opened but takes no serial settings
      return "not a serial port: the device takes no serial settings";
    default:
      return {};
  }
}

// The port name is not used: the trouble kind and the error code decide the result.
std::vector<std::string> WindowsPortDiagnosis::explain(const std::string&, const PortFailure& failure) {
  switch (failure.trouble) {
    case PortTrouble::OpenFailed: {
      // An unknown code gives no line at all rather than one empty line.
      std::string text = windows_open_error_text(failure.system_error);
      if (text.empty()) return {};
      return {text};
    }
    case PortTrouble::Vanished:
      return {"not present any more (unplugged?)"};
    // No response and a refusal give no line here.
    case PortTrouble::NoResponse:
    case PortTrouble::Refused:
      break;
  }
  return {};
}

}  // namespace vantrel
