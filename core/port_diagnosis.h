// Why a serial port will not work, named so that a technician can act on it.
//
// When a port fails to open, vanishes during an upload, or an upload ends
// with no response or a refusal, the installer window, vantrel-cli and the
// doctor add one or two lines from here to what they show: who holds the
// port, which system service may be probing it, a missing permission, a port
// that is not there any more. The rules are written once, here, in plain
// C++. On Linux they read the system through PortFacts (the real facts in
// platform/linux, fakes in the tests); on Windows the system error code of
// the failed call is all there is to go on.
//
// Lines are short phrases about the port without its name ("held by minicom
// (pid 4242)"); callers put the port's name in front where they show
// several ports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/port_details.h"

namespace vantrel {

// What went wrong with a port.
enum class PortTrouble {
  OpenFailed,  // the port could not be opened
  Vanished,    // the device went away while it was open
  NoResponse,  // the controller did not answer in time
  Refused,     // the controller answered with a refusal (NAK)
};

struct PortFailure {
  PortTrouble trouble = PortTrouble::OpenFailed;
  std::string reason;              // the system's reason, as shown
  std::uint32_t system_error = 0;  // errno on Linux, GetLastError() on Windows; 0 when unknown
  bool stood_down = false;         // ModemManager agreed to leave this port's device alone
};

// One program that has a port open, or holds its lock file.
struct PortProcess {
  int pid = 0;
  std::string name;  // the process's command name; empty when unknown
};

// A UUCP-style lock file (LCK..<name>) of a port.
struct PortLock {
  std::string path;
  int pid = 0;  // the process it names; 0 when the file names none that can be read
};

// The device node that a port name stands for.
struct DeviceNode {
  enum class Kind { Missing, CharDevice, Directory, Other };
  Kind kind = Kind::Missing;
  std::string group;        // the group that owns the node, by name (by number when it has none)
  bool accessible = false;  // this process may read and write it
  bool group_read_write = false;  // the group may read and write it (joining the group would help)
  bool user_in_group = false;     // the user is a member of `group` in the system's group list...
  bool session_in_group = false;  // ...and this process already has it (else: log in again)
};

// The system as the Linux rules read it.
class PortFacts {
 public:
  virtual ~PortFacts() = default;
  virtual DeviceNode device_node(const std::string& path) = 0;
  // Other processes that have the device open, where /proc lets us see it:
  // never this process, and never the one that holds a pseudo-terminal's
  // master side (that program is the device at the far end of the line).
  virtual std::vector<PortProcess> openers(const std::string& path) = 0;
  // openers() of several devices at once, by path: one look at every
  // process serves them all.
  virtual std::map<std::string, std::vector<PortProcess>> openers_of(const std::vector<std::string>& paths);
  // The lock files of the device in the system's lock folders (/run/lock,
  // /var/lock), under each name in port_lock_names(path).
  virtual std::vector<PortLock> locks(const std::string& path) = 0;
  virtual bool process_alive(int pid) = 0;
  virtual std::string process_name(int pid) = 0;  // empty when unknown
  // The device's properties in the udev database (ID_MM_DEVICE_IGNORE, ...).
  virtual std::map<std::string, std::string> udev_properties(const std::string& path) = 0;
  // Whether brltty's udev rules are installed (they hand some USB serial
  // adapters to brltty as Braille displays).
  virtual bool brltty_rules_installed() = 0;
  // Whether ModemManager runs: it owns its name on the system bus.
  virtual bool modem_manager_running() = 0;
  // What the system says about the port's device (core/port_details.h).
  virtual PortDetails details(const std::string& path) = 0;
  // USB serial adapters of common makes that are plugged in but have no
  // serial port (what brltty leaves of an adapter it claimed), each as
  // "<vendor>:<product> (<USB device>)".
  virtual std::vector<std::string> usb_serial_without_port() = 0;
};

// The device path of a port name: "ttyUSB0" -> "/dev/ttyUSB0"; a path
// stays as it is.
std::string port_device_path(const std::string& name);
// The lock file names in use for a device: "LCK..ttyUSB0"; for a
// pseudo-terminal both "LCK..pts_7" and "LCK..7".
std::vector<std::string> port_lock_names(const std::string& device_path);
// The pid a lock file names: ASCII (ten columns, as UUCP and most programs
// write it, or any decimal first line) or a 4-byte binary int as old
// programs write it. 0 when it names none.
int parse_lock_pid(const std::string& content);
// Whether the udev properties tell ModemManager to leave the device alone.
bool modem_manager_ignores(const std::map<std::string, std::string>& udev_properties);

// "held by minicom (pid 4242)"; "held by pid 4242" when the name is unknown.
std::string held_by_text(const PortProcess& process);
// "also open in screen (pid 77): it may take the controller's answers".
std::string also_open_text(const PortProcess& process);

// The diagnosis the front ends and the CLI use, one per system.
class PortDiagnosis {
 public:
  virtual ~PortDiagnosis() = default;
  // A lock file whose process lives: the port is held, and is not to be
  // opened whatever the serial library would make of the lock. The holder.
  virtual std::optional<PortProcess> live_lock(const std::string& name) = 0;
  // Lines for the other programs that have the port open beside us, said
  // before an upload starts on it.
  virtual std::vector<std::string> sharers(const std::string& name) = 0;
  // sharers() of several ports at once, by name (ports no other program has
  // open are left out): ports opened together are looked at together.
  virtual std::map<std::string, std::vector<std::string>> sharers_of(const std::vector<std::string>& names);
  // At most two lines on why the port failed; none when nothing is known.
  virtual std::vector<std::string> explain(const std::string& name, const PortFailure& failure) = 0;
};

inline constexpr std::size_t kMaxDiagnosisLines = 2;

// The Linux rules over PortFacts.
class LinuxPortDiagnosis final : public PortDiagnosis {
 public:
  explicit LinuxPortDiagnosis(PortFacts& facts) : facts_(facts) {}
  std::optional<PortProcess> live_lock(const std::string& name) override;
  std::vector<std::string> sharers(const std::string& name) override;
  std::map<std::string, std::vector<std::string>> sharers_of(const std::vector<std::string>& names) override;
  std::vector<std::string> explain(const std::string& name, const PortFailure& failure) override;

  // The lines the doctor shows for each finding.
  static std::string permission_text(const DeviceNode& node);
  static std::string modem_manager_text();
  static std::string brltty_text();

 private:
  // Holders through live lock files and open descriptors, each pid once.
  std::vector<PortProcess> holders(const std::string& path);

  PortFacts& facts_;
};

// Windows system error codes the diagnosis knows (winerror.h values).
namespace win32_error {
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kIoDevice = 1117;
inline constexpr std::uint32_t kDeviceNotConnected = 1167;
inline constexpr std::uint32_t kDeviceRemoved = 1617;
}  // namespace win32_error

// The Windows rules: the system error code of the failed call.
class WindowsPortDiagnosis final : public PortDiagnosis {
 public:
  std::optional<PortProcess> live_lock(const std::string&) override { return std::nullopt; }
  // Windows opens a port for one program only: nobody shares it.
  std::vector<std::string> sharers(const std::string&) override { return {}; }
  std::vector<std::string> explain(const std::string& name, const PortFailure& failure) override;
};

// The line for a Windows error code on opening a port; empty for codes that
// say nothing more than the system's reason.
std::string windows_open_error_text(std::uint32_t code);

}  // namespace vantrel
