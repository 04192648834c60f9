// The Linux facts on the real system: a real pseudo-terminal held open by a
// real process, lock files in the system's lock folder, a udev database and
// rule folders of the test's own, and the diagnosis over all of it.
#include "platform/linux/linux_port_facts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/port_stand_down.h"
#include "platform/qt/qt_serial_port.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty.h"

namespace vantrel {
namespace {

using test::LockFile;
using test::PortHolder;
using test::Pty;

// A temporary folder for one test, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vantrel-facts-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // An ofstream truncates by default, so each write replaces the whole file. The brltty test
  // relies on this to rewrite one rules file in place.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

// Facts whose ModemManager query always answers not running, so no diagnosis can add a
// ModemManager hint.
LinuxPortFacts facts_without_modem_manager(LinuxFactPaths paths = {}) {
  return LinuxPortFacts([] { return false; }, std::move(paths));
}

// A holder is a process with the terminal's slave side open. Any process with the master side,
// this one included, is the far end of the line and is never counted.
TEST(LinuxPortFacts, NamesTheProcessThatHoldsThePortButNotTheTerminalsOtherEnd) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  LinuxPortFacts facts = facts_without_modem_manager();
  // At this point only the test process exists, and it holds just the master, which yields no
  // openers.
  EXPECT_TRUE(facts.openers(pty.path()).empty()) << "the test's own master side is not a holder";

  // The far end of the line (a process with the master side) is the device, not a rival.
  PortHolder far_end(pty.path(), pty.master());
  ASSERT_GT(far_end.pid(), 0);
  EXPECT_TRUE(facts.openers(pty.path()).empty());

  // Given only a path, the holder opens the slave side. The expected name is the holder process's
  // command name.
  PortHolder holder(pty.path());
  ASSERT_GT(holder.pid(), 0);
  const std::vector<PortProcess> openers = facts.openers(pty.path());
  ASSERT_EQ(openers.size(), 1u);
  EXPECT_EQ(openers[0].pid, holder.pid());
  EXPECT_EQ(openers[0].name, "sleep");

  LinuxPortDiagnosis diagnosis(facts);
  // sharers gives one sentence per opener, naming its program and pid.
  EXPECT_EQ(diagnosis.sharers(pty.path()),
            (std::vector<std::string>{"also open in sleep (pid " + std::to_string(holder.pid()) +
                                      "): it may take the controller's answers"}));
  // Once the holder is stopped, the port has no openers again, so each call reads the current
  // state.
  holder.stop();
  EXPECT_TRUE(facts.openers(pty.path()).empty());
}

// openers_of answers for a batch: every path asked about gets an entry, empty when nobody holds
// it, even a path that does not exist.
TEST(LinuxPortFacts, SeveralPortsAreLookedAtTogether) {
  Pty held;
  Pty free;
  Pty far;
  ASSERT_FALSE(held.path().empty() || free.path().empty() || far.path().empty());
  PortHolder holder(held.path());
  PortHolder far_end(far.path(), far.master());  // the far end of its line, only
  ASSERT_GT(holder.pid(), 0);
  ASSERT_GT(far_end.pid(), 0);
  LinuxPortFacts facts = facts_without_modem_manager();
  const auto openers = facts.openers_of({held.path(), free.path(), far.path(), "/nonexistent/port"});
  ASSERT_EQ(openers.size(), 4u) << "every path asked about has its answer";
  ASSERT_EQ(openers.at(held.path()).size(), 1u);
  EXPECT_EQ(openers.at(held.path())[0].pid, holder.pid());
  EXPECT_TRUE(openers.at(free.path()).empty());
  EXPECT_TRUE(openers.at(far.path()).empty());
  EXPECT_TRUE(openers.at("/nonexistent/port").empty());

  LinuxPortDiagnosis diagnosis(facts);
  // Unlike openers_of, sharers_of leaves out ports with no sharer. The one entry equals what
  // sharers gives for that port alone.
  const auto sharers = diagnosis.sharers_of({held.path(), free.path()});
  ASSERT_EQ(sharers.size(), 1u) << "only the port another program has open";
  EXPECT_EQ(sharers.at(held.path()), diagnosis.sharers(held.path()));
}

// A pseudo-terminal's lock may be named after pts_<n> or after <n> alone. Both names in /run/lock
// must be found.
TEST(LinuxPortFacts, LockFilesUnderBothNamesOfAPseudoTerminal) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  LinuxPortFacts facts = facts_without_modem_manager();
  LinuxPortDiagnosis diagnosis(facts);
  // A program that holds only the lock file (no descriptor): named from the file.
  PortHolder other("/dev/null");
  for (const std::string& name : {"LCK..pts_" + pty.index(), "LCK.." + pty.index()}) {
    SCOPED_TRACE(name);
    const LockFile lock("/run/lock/" + name, other.pid());
    const std::optional<PortProcess> holder = diagnosis.live_lock(pty.path());
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(held_by_text(*holder), "held by sleep (pid " + std::to_string(other.pid()) + ")");
    // The guarded provider does not open it, whatever the serial library would do.
    QtPortProvider qt_ports;
    // The guarded provider consults the diagnosis before the wrapped Qt provider. A live lock
    // makes open_port return no port, with the holder sentence as its diagnosis, and makes
    // probe_port false. Both null arguments mean no ModemManager stand-down here.
    GuardedPortProvider ports(qt_ports, diagnosis, nullptr, nullptr);
    const OpenResult opened = ports.open_port(pty.path());
    EXPECT_FALSE(opened.port);
    EXPECT_EQ(opened.diagnosis, (std::vector<std::string>{held_by_text(*holder)}));
    EXPECT_FALSE(ports.probe_port(pty.path()));
  }
}

// The lock file names a pid that no longer exists. locks still lists the file, but live_lock
// disregards it, so opening goes ahead with no diagnosis.
TEST(LinuxPortFacts, AStaleLockNamesNobodyAndThePortOpens) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  const LockFile lock("/run/lock/LCK..pts_" + pty.index(), test::dead_pid());
  LinuxPortFacts facts = facts_without_modem_manager();
  ASSERT_EQ(facts.locks(pty.path()).size(), 1u);
  LinuxPortDiagnosis diagnosis(facts);
  EXPECT_FALSE(diagnosis.live_lock(pty.path()).has_value());
  QtPortProvider qt_ports;
  GuardedPortProvider ports(qt_ports, diagnosis, nullptr, nullptr);
  const OpenResult opened = ports.open_port(pty.path());
  // opened.reason is printed only when the check fails, to show why the open failed.
  EXPECT_TRUE(opened.port) << opened.reason;
  EXPECT_TRUE(opened.diagnosis.empty());
}

// device_node gives a terminal as CharDevice with its group and access, a folder as Directory, a
// regular file as Other and an absent path as Missing.
TEST(LinuxPortFacts, DeviceNodesOfEveryKind) {
  Pty pty;
  TempDir dir;
  dir.write("file", "x");
  LinuxPortFacts facts = facts_without_modem_manager();
  const DeviceNode terminal = facts.device_node(pty.path());
  EXPECT_EQ(terminal.kind, DeviceNode::Kind::CharDevice);
  struct stat st {};
  ASSERT_EQ(::stat(pty.path().c_str(), &st), 0);
  const group* owner = ::getgrgid(st.st_gid);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(terminal.group, owner->gr_name);  // read from the node, whatever it is (tty, or root in a container)
  EXPECT_TRUE(terminal.accessible);
  EXPECT_EQ(facts.device_node(dir.path().string()).kind, DeviceNode::Kind::Directory);
  EXPECT_EQ(facts.device_node((dir.path() / "file").string()).kind, DeviceNode::Kind::Other);
  EXPECT_EQ(facts.device_node((dir.path() / "none").string()).kind, DeviceNode::Kind::Missing);

  LinuxPortDiagnosis diagnosis(facts);
  // An open failure on a missing node is explained in a single line as absent.
  EXPECT_EQ(diagnosis.explain((dir.path() / "none").string(), {PortTrouble::OpenFailed, "No such file or directory"}),
            (std::vector<std::string>{"not present (unplugged?)"}));
}

// The station matches slots by device: a port and every link to it are one,
// two ports are two, and a path that leads to no device is its resolved self.
TEST(LinuxPortFacts, APortsIdentityIsItsDeviceUnderEveryName) {
  Pty a;
  Pty b;
  ASSERT_FALSE(a.path().empty());
  ASSERT_FALSE(b.path().empty());
  TempDir dir;
  const std::string link = (dir.path() / "pci-0000:00:14.0-usb-0:1.4:1.0-port0").string();
  const std::string link_to_link = (dir.path() / "fixture-1").string();
  std::filesystem::create_symlink(a.path(), link);
  std::filesystem::create_symlink(link, link_to_link);
  std::filesystem::create_directories(dir.path() / "sub");
  // A path in dir that names no device; the cases below compare it by spelling.
  const std::string absent = (dir.path() / "ttyUSB9").string();
  // Each case pairs two paths and says whether system_port_identity must give them equal values.
  // Links, even a link to a link, fold into the device they reach. An absent path equals another
  // spelling of the same place (sub exists, so sub/.. leads back to dir), but not a different
  // absent name or a real port.
  const struct {
    std::string first;
    std::string second;
    bool same;
  } cases[] = {
      {a.path(), a.path(), true},
      {a.path(), link, true},
      {link_to_link, a.path(), true},
      {a.path(), b.path(), false},
      {link, b.path(), false},
      {absent, (dir.path() / "sub/../ttyUSB9").string(), true},
      {absent, (dir.path() / "ttyUSB8").string(), false},
      {absent, a.path(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " and " + c.second);
    EXPECT_EQ(system_port_identity(c.first) == system_port_identity(c.second), c.same);
  }
}

TEST(LinuxPortFacts, UdevPropertiesAndBrlttyRulesFromTheirFolders) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  struct stat st {};
  ASSERT_EQ(::stat(pty.path().c_str(), &st), 0);
  TempDir udev;
  TempDir rules;
  LinuxFactPaths paths;
  paths.udev_data_dir = udev.path().string();
  paths.udev_rules_dirs = {rules.path().string()};
  bool modem_manager = true;
  // The ModemManager query reads a local flag by reference, so the test can switch it partway
  // through.
  LinuxPortFacts facts([&modem_manager] { return modem_manager; }, paths);
  LinuxPortDiagnosis diagnosis(facts);

  // The rules file is looked for in udev_rules_dirs. An absent file and an empty one (masked) both
  // count as not installed; only a file with content counts as installed.
  EXPECT_FALSE(facts.brltty_rules_installed());
  rules.write("85-brltty.rules", "");  // masked: an empty file does nothing
  EXPECT_FALSE(facts.brltty_rules_installed());
  rules.write("85-brltty.rules", "ACTION==\"add\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
  EXPECT_TRUE(facts.brltty_rules_installed());

  const PortFailure silent{PortTrouble::NoResponse, ""};
  // Unknown to udev (as a pseudo-terminal is): ModemManager cannot see it.
  EXPECT_TRUE(diagnosis.explain(pty.path(), silent).empty());
  // The udev database names a character device's entry c<major>:<minor>, built from the node's
  // st_rdev.
  const std::string db = "c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  // Once the device has an entry and ModemManager runs, the first explanation line mentions
  // ModemManager.
  udev.write(db, "S:serial/by-id/x\nE:ID_VENDOR=1a86\nG:systemd\n");
  EXPECT_NE(diagnosis.explain(pty.path(), silent).at(0).find("ModemManager"), std::string::npos);
  // With ID_MM_DEVICE_IGNORE=1, modem_manager_ignores is true and the hint goes away.
  udev.write(db, "S:serial/by-id/x\nE:ID_VENDOR=1a86\nE:ID_MM_DEVICE_IGNORE=1\nG:systemd\n");
  const std::map<std::string, std::string> properties = facts.udev_properties(pty.path());
  EXPECT_EQ(properties.at("ID_VENDOR"), "1a86");
  EXPECT_TRUE(modem_manager_ignores(properties));
  EXPECT_TRUE(diagnosis.explain(pty.path(), silent).empty());
  // With ModemManager not running, no hint is given, even for a device udev knows without the
  // ignore property.
  modem_manager = false;
  udev.write(db, "E:ID_VENDOR=1a86\n");
  EXPECT_TRUE(diagnosis.explain(pty.path(), silent).empty());
}

// Only the sysfs root is set. Under bus/usb/devices, each device folder has an interface folder,
// and the scan reports an adapter as "vid:pid (name)". The test expects 1a86:7523 to be reported
// and 046d:c077 not.
TEST(LinuxPortFacts, AUsbSerialAdapterWithoutItsPortIsFoundInSysfs) {
  TempDir sysfs;
  const std::filesystem::path devices = sysfs.path() / "bus" / "usb" / "devices";
  std::filesystem::create_directories(devices / "1-2:1.0");
  std::filesystem::create_directories(devices / "1-3:1.0");
  std::filesystem::create_directories(devices / "1-2");
  std::filesystem::create_directories(devices / "1-3");
  std::ofstream(devices / "1-2" / "idVendor") << "1a86\n";
  std::ofstream(devices / "1-2" / "idProduct") << "7523\n";
  std::ofstream(devices / "1-3" / "idVendor") << "046d\n";  // a mouse: no serial adapter
  std::ofstream(devices / "1-3" / "idProduct") << "c077\n";
  LinuxFactPaths paths;
  paths.sysfs = sysfs.path().string();
  LinuxPortFacts facts([] { return false; }, paths);
  EXPECT_EQ(facts.usb_serial_without_port(), (std::vector<std::string>{"1a86:7523 (1-2)"}));
  // Once a tty folder appears under the adapter's interface 1-2:1.0, the adapter has its port and
  // drops off the list.
  std::filesystem::create_directories(devices / "1-2:1.0" / "ttyUSB0");
  EXPECT_TRUE(facts.usb_serial_without_port().empty());
}

// A pseudo-terminal has no physical device in sysfs, so modem_manager_uid falls back to the device
// path itself.
TEST(LinuxPortFacts, APseudoTerminalHasNoPhysicalDeviceSoModemManagerGetsItsPath) {
  Pty pty;
  LinuxPortFacts facts = facts_without_modem_manager();
  const PortDetails details = facts.details(pty.path());
  EXPECT_FALSE(details.usb);
  EXPECT_EQ(details.device, pty.path());
  EXPECT_TRUE(details.physical_device.empty());
  EXPECT_EQ(modem_manager_uid(facts, pty.path()), pty.path());
}

}  // namespace
}  // namespace vantrel
