/*
 * Reads the Linux system's state for the port diagnosis: who has a port open (by scanning every
 * /proc/PID/fd), lock files, the udev database, brltty rules, and a port's device, links, driver
 * and USB device from /dev/serial and sysfs. Every folder except /proc comes from LinuxFactPaths,
 * so tests can point it elsewhere. A file or folder that is missing or unreadable gives empty text
 * or an empty list, which the callers take as nothing found rather than as an error.
 * system_port_details, system_port_identity and modem_manager_uid are free functions built on the
 * same reads.
 */
#include "platform/linux/linux_port_facts.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrel {
namespace {

const dev_t kPtmxDevice = makedev(5, 2);          // /dev/ptmx
constexpr unsigned kPtsMajorFirst = 136;          // pseudo-terminal slaves: majors 136..143
constexpr unsigned kPtsMajorLast = 143;
constexpr std::size_t kMaxSmallFile = 64 * 1024;  // bytes read of a lock, comm or udev file

// A file that cannot be opened and an empty file both give "". Shrinking to gcount() drops the
// unused zero padding, and anything past kMaxSmallFile is cut off.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data(kMaxSmallFile, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// realpath with a null buffer allocates its result, which is freed here. A missing file or a
// dangling link gives "", which callers use as "does not exist".
std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Strips whitespace at both ends, e.g. "bash\n" read from a comm file becomes "bash".
std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])) != 0) ++start;
  return text.substr(start);
}

// Sorted, so lists built from folders come out in a stable order; a folder that cannot be opened
// gives no names.
std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// An empty name is not a number, so only /proc entries made of digits count as processes.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Whether process `pid` holds the master side of pseudo-terminal `index`
// (its fdinfo names the terminal's index).
// The descriptor is a ptmx (major 5, minor 2; a private devpts instance's
// /dev/pts/ptmx has that number as well on current kernels).
bool holds_pty_master(const std::string& proc_dir, const std::string& fd_name, int index) {
  // The fdinfo text has a line such as "tty-index:\t3"; atoi skips the whitespace after the key,
  // so with index 3 this gives true.
  const std::string info = read_small_file(proc_dir + "/fdinfo/" + fd_name);
  const std::string key = "tty-index:";
  const std::size_t at = info.find(key);
  if (at == std::string::npos) return false;
  return std::atoi(info.c_str() + at + key.size()) == index;
}

}  // namespace

LinuxPortFacts::LinuxPortFacts(std::function<bool()> modem_manager_running, LinuxFactPaths paths)
    : modem_manager_running_(std::move(modem_manager_running)), paths_(std::move(paths)) {}

DeviceNode LinuxPortFacts::device_node(const std::string& path) {
  DeviceNode node;
  struct stat st {};
  // A path that cannot be stat'ed returns the node as default-constructed.
  if (::stat(path.c_str(), &st) != 0) return node;
  if (S_ISDIR(st.st_mode)) {
    node.kind = DeviceNode::Kind::Directory;
  } else if (S_ISCHR(st.st_mode)) {
    node.kind = DeviceNode::Kind::CharDevice;
  } else {
    node.kind = DeviceNode::Kind::Other;
  }
  // A group missing from the group database is shown by its numeric id.
  if (const group* g = ::getgrgid(st.st_gid)) {
    node.group = g->gr_name;
  } else {
    node.group = std::to_string(st.st_gid);
  }
  node.accessible = ::access(path.c_str(), R_OK | W_OK) == 0;
  node.group_read_write = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);

  // The session's groups are this process's effective and supplementary groups, i.e. those it got
  // at login.
  node.session_in_group = ::getegid() == st.st_gid;
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgroups(count, groups.data()) == count) {
      node.session_in_group = node.session_in_group || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    }
  }
  node.user_in_group = node.session_in_group;
  // The user's groups come from the group database, so they can include a group the user was added
  // to after this session started, which session_in_group does not show.
  if (const passwd* pw = ::getpwuid(::getuid())) {
    int n = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // getgrouplist fails when 64 entries are too few and sets `n` to the count it needs; the
    // second call uses a list that large.
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0 && n > 0) {
      groups.resize(static_cast<std::size_t>(n));
      ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n);
    }
    // Trims the list to the groups actually filled in; a negative `n` leaves it empty.
    groups.resize(static_cast<std::size_t>(std::max(n, 0)));
    node.user_in_group = node.user_in_group || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  }
  return node;
}

// openers_of makes an entry for every path asked, so this lookup never creates one.
std::vector<PortProcess> LinuxPortFacts::openers(const std::string& path) { return openers_of({path})[path]; }

std::map<std::string, std::vector<PortProcess>> LinuxPortFacts::openers_of(const std::vector<std::string>& paths) {
  // The devices asked about, each with its pseudo-terminal index (-1 for
  // none): a process that holds a terminal's master side is its far end.
  struct Target {
    std::string path;
    dev_t device;
    int pty_index;
  };
  std::vector<Target> targets;
  std::map<std::string, std::vector<PortProcess>> found;
  for (const std::string& path : paths) {
    // Every path gets an entry, even one that is missing or not a character device, and so ends up
    // with no openers.
    found[path];
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) continue;
    const unsigned major_number = major(target.st_rdev);
    // A pseudo-terminal's index comes from its device number: major 136 minor 3 gives 3, major 137
    // minor 0 gives 256.
    const int pty_index = major_number >= kPtsMajorFirst && major_number <= kPtsMajorLast
                              ? static_cast<int>((major_number - kPtsMajorFirst) * 256 + minor(target.st_rdev))
                              : -1;
    targets.push_back({path, target.st_rdev, pty_index});
  }
  if (targets.empty()) return found;
  // The process's own descriptors are skipped, so a port it has open itself is not reported
  // against it.
  const std::string self = std::to_string(::getpid());
  for (const std::string& pid : dir_entries("/proc")) {
    if (!all_digits(pid) || pid == self) continue;
    const std::string proc_dir = "/proc/" + pid;
    // Processes whose descriptors we may not read are left out: "where readable".
    std::vector<bool> opens(targets.size(), false);
    std::vector<std::string> masters;  // descriptors of pseudo-terminal masters, looked into only if needed
    for (const std::string& fd : dir_entries(proc_dir + "/fd")) {
      struct stat st {};
      // stat follows the fd link to the device it opens; a descriptor of a process we may not
      // inspect fails here and is skipped.
      if (::stat((proc_dir + "/fd/" + fd).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == kPtmxDevice) masters.push_back(fd);
      // One pass over a process's descriptors serves all targets at once.
      for (std::size_t t = 0; t < targets.size(); ++t) opens[t] = opens[t] || st.st_rdev == targets[t].device;
    }
    for (std::size_t t = 0; t < targets.size(); ++t) {
      if (!opens[t]) continue;
      // The master descriptors' fdinfo is read only for a pseudo-terminal target that this process
      // actually opens.
      const bool master = targets[t].pty_index >= 0 && std::any_of(masters.begin(), masters.end(), [&](const std::string& fd) {
                            return holds_pty_master(proc_dir, fd, targets[t].pty_index);
                          });
      if (master) continue;
      const int number = std::atoi(pid.c_str());
      // The process number comes from its /proc folder name and its name from its comm file.
      found[targets[t].path].push_back(PortProcess{number, process_name(number)});
    }
  }
  return found;
}

std::vector<std::string> LinuxPortFacts::lock_dirs() const {
  std::vector<std::string> dirs;
  std::vector<std::string> seen;
  // Folders are compared by their resolved path but kept as configured: with /var/lock a link to
  // /run/lock, only /run/lock (listed first) is kept, and a folder that does not resolve is
  // dropped.
  for (const std::string& dir : paths_.lock_dirs) {
    const std::string real = real_path(dir);
    if (real.empty() || std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.push_back(real);
    dirs.push_back(dir);
  }
  return dirs;
}

std::vector<PortLock> LinuxPortFacts::locks(const std::string& path) {
  std::vector<PortLock> found;
  const int self = static_cast<int>(::getpid());
  for (const std::string& dir : lock_dirs()) {
    for (const std::string& name : port_lock_names(path)) {
      const std::string file = dir + "/" + name;
      if (!exists(file)) continue;
      // Every lock file name for the port is looked for in each lock folder, so one port can have
      // several locks.
      const int pid = parse_lock_pid(read_small_file(file));
      if (pid == self) continue;  // our own lock (the serial library may write one)
      found.push_back(PortLock{file, pid});
    }
  }
  return found;
}

bool LinuxPortFacts::process_alive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 checks that the process exists without sending anything; EPERM means it exists but
  // belongs to another user. A pid of 0 or below is refused, because kill would then address
  // process groups.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string LinuxPortFacts::process_name(int pid) {
  // The comm file ends with a newline, which trim removes.
  return trim(read_small_file("/proc/" + std::to_string(pid) + "/comm"));
}

std::map<std::string, std::string> LinuxPortFacts::udev_properties(const std::string& path) {
  std::map<std::string, std::string> properties;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return properties;
  // The udev database names a character device's file by "c", major, ":" and minor, e.g. major 4
  // minor 64 gives "c4:64".
  const std::string file = paths_.udev_data_dir + "/c" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
  std::istringstream lines(read_small_file(file));
  std::string line;
  while (std::getline(lines, line)) {
    // "E:KEY=VALUE" lines are the device's properties.
    if (line.rfind("E:", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key runs from after "E:" to the first '=', and the value is everything after it, so
    // "E:A=b=c" gives A with the value "b=c". A later line with the same key overwrites an earlier
    // one.
    properties[line.substr(2, eq - 2)] = line.substr(eq + 1);
  }
  return properties;
}

bool LinuxPortFacts::brltty_rules_installed() {
  for (const std::string& dir : paths_.udev_rules_dirs) {
    for (const std::string& name : dir_entries(dir)) {
      if (name.find("brltty") == std::string::npos) continue;
      // A rule file masked by an empty file or a link to /dev/null does nothing.
      struct stat st {};
      // stat follows links, so a rule masked by a link to /dev/null is a character device, not a
      // regular file, and does not count.
      if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return true;
    }
  }
  return false;
}

PortDetails LinuxPortFacts::details(const std::string& port) {
  PortDetails details;
  // A name with no slash, such as "ttyUSB0", is looked up in the configured dev folder; a path
  // that does not resolve gives empty details.
  const std::string path = port.find('/') == std::string::npos ? paths_.dev + "/" + port : port;
  const std::string real = real_path(path);
  if (real.empty()) return details;
  details.device = real;
  for (const std::string& dir : paths_.link_dirs) {
    for (const std::string& name : dir_entries(dir)) {
      // Every link in the link folders that resolves to the same device is listed, so a port can
      // have both a by-id and a by-path name.
      if (real_path(dir + "/" + name) == real) details.links.push_back(dir + "/" + name);
    }
  }
  std::sort(details.links.begin(), details.links.end());
  const std::string base = real.substr(real.rfind('/') + 1);
  const std::string device = real_path(paths_.sysfs + "/class/tty/" + base + "/device");
  if (!device.empty()) {
    const std::string driver = real_path(device + "/driver");
    if (!driver.empty()) details.driver = driver.substr(driver.rfind('/') + 1);
    details.physical_device = device;
    // The physical device is the USB device the port's interface belongs to:
    // the first folder upwards with a vendor id.
    for (std::string dir = device; dir.size() > paths_.sysfs.size() + 1; dir = dir.substr(0, dir.rfind('/'))) {
      const std::string vendor = trim(read_small_file(dir + "/idVendor"));
      if (vendor.empty()) continue;
      UsbDevice usb;
      usb.vid = vendor;
      usb.pid = trim(read_small_file(dir + "/idProduct"));
      usb.serial = trim(read_small_file(dir + "/serial"));
      usb.manufacturer = trim(read_small_file(dir + "/manufacturer"));
      usb.product = trim(read_small_file(dir + "/product"));
      usb.location = dir.substr(dir.rfind('/') + 1);
      details.usb = std::move(usb);
      details.physical_device = dir;
      break;
    }
  }
  // A non-empty udev ID_MM_PHYSDEV_UID replaces the physical device found in sysfs.
  const std::map<std::string, std::string> udev = udev_properties(path);
  if (const auto it = udev.find("ID_MM_PHYSDEV_UID"); it != udev.end() && !it->second.empty()) {
    details.physical_device = it->second;
  }
  return details;
}

PortDetails system_port_details(const std::string& port) {
  // details() never asks whether ModemManager runs, so a function that always answers false is
  // enough here.
  LinuxPortFacts facts([] { return false; });
  return facts.details(port);
}

std::string system_port_identity(const std::string& port) {
  struct stat st {};
  // A character device is identified by its device number, so two names of the same device give
  // the same text; any other path falls back to its weakly canonical form, or to the text as given
  // when that fails.
  if (::stat(port.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    return "device " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  }
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(port, error);
  return "path " + (error ? port : resolved.string());
}

std::vector<std::string> LinuxPortFacts::usb_serial_without_port() {
  // Common USB serial converters (vendor:product): CH340, CH341, CH9102,
  // FTDI, CP210x, PL2303.
  static const std::vector<std::string> kAdapters = {"1a86:7523", "1a86:5523", "1a86:55d4", "0403:6001",
                                                     "0403:6010", "0403:6014", "0403:6015", "10c4:ea60",
                                                     "10c4:ea70", "067b:2303", "067b:23a3"};
  std::vector<std::string> found;
  const std::string usb = paths_.sysfs + "/bus/usb/devices";
  const std::vector<std::string> entries = dir_entries(usb);
  for (const std::string& device : entries) {
    // USB device folders are named like "1-1.2", and their interfaces like "1-1.2:1.0".
    if (device.find(':') != std::string::npos) continue;  // an interface, not a device
    const std::string id = trim(read_small_file(usb + "/" + device + "/idVendor")) + ":" +
                           trim(read_small_file(usb + "/" + device + "/idProduct"));
    if (std::find(kAdapters.begin(), kAdapters.end(), id) == kAdapters.end()) continue;
    bool has_port = false;
    for (const std::string& iface : entries) {
      // The prefix includes the colon, so the interfaces of "1-1" match but those of "1-1.2" do
      // not.
      if (iface.rfind(device + ":", 0) != 0) continue;
      for (const std::string& child : dir_entries(usb + "/" + iface)) {
        if (child.rfind("tty", 0) == 0) has_port = true;  // ttyUSB0, or tty/ for ttyACM
      }
    }
    // An adapter is reported as "vendor:product (folder)" only when none of its interfaces has a
    // tty child.
    if (!has_port) found.push_back(id + " (" + device + ")");
  }
  return found;
}

std::string modem_manager_uid(LinuxPortFacts& facts, const std::string& path) {
  const std::string uid = facts.details(path).physical_device;
  // A port with no physical device (e.g. a pseudo-terminal) is named by its own path.
  return uid.empty() ? path : uid;
}

}  // namespace vantrel
