// vantrel-cli doctor: the checklist's rules on fake facts (both systems),
// and, on Linux, the real program against a real pseudo-terminal held by a
// real process, and against names that are no port at all.
#include "cli/doctor_checks.h"
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <nlohmann/json.hpp>

#include "tests/cli/cli_test_support.h"
#include "tests/support/port_holder.h"

#include <sys/stat.h>
#endif

namespace vantrel::cli {
namespace {

// Answers every PortFacts query from fields the test fills. An unlisted path looks like the
// default character device built below, so each case sets only the fact it tests.
class FakeFacts final : public PortFacts {
 public:
  std::map<std::string, DeviceNode> nodes;  // by path; others are free character devices
  // operator[] yields an empty vector for a path not set, meaning no process holds it.
  std::map<std::string, std::vector<PortProcess>> open_by;
  std::map<std::string, std::vector<PortLock>> lock_files;
  // A lock file whose pid is not in this list counts as stale.
  std::vector<int> alive;
  bool modem_manager = false;
  bool brltty = false;
  // The same properties are returned for every path.
  std::map<std::string, std::string> udev;

  DeviceNode device_node(const std::string& path) override {
    const auto it = nodes.find(path);
    if (it != nodes.end()) return it->second;
    return DeviceNode{DeviceNode::Kind::CharDevice, "dialout", true, true, true, true};
  }
  std::vector<PortProcess> openers(const std::string& path) override { return open_by[path]; }
  std::vector<PortLock> locks(const std::string& path) override { return lock_files[path]; }
  bool process_alive(int pid) override { return std::find(alive.begin(), alive.end(), pid) != alive.end(); }
  // Every pid is named minicom, which is why the expected texts say "held by minicom".
  std::string process_name(int) override { return "minicom"; }
  std::map<std::string, std::string> udev_properties(const std::string&) override { return udev; }
  bool brltty_rules_installed() override { return brltty; }
  bool modem_manager_running() override { return modem_manager; }
  std::vector<std::string> usb_serial_without_port() override { return bare_adapters; }
  std::vector<std::string> bare_adapters;
  // The same details are returned for every port. They feed the summary line checked in
  // OnlyTheNamedPortIsOpenedAndItDecides.
  PortDetails details(const std::string&) override {
    PortDetails d;
    d.links = {"/dev/serial/by-id/usb-x"};
    d.usb = UsbDevice{"1a86", "7523", "", "", "", ""};
    d.driver = "ch341";
    return d;
  }
};

// Returns the first check for `port` whose text contains `part`, or nullptr. An empty `port`
// matches checks not tied to any port, such as the Windows note on unnamed ports.
const DoctorCheck* find_check(const DoctorReport& r, const std::string& port, const std::string& part) {
  for (const DoctorCheck& c : r.checks) {
    if (c.port == port && c.text.find(part) != std::string::npos) return &c;
  }
  return nullptr;
}

// `named` says whether the port was named with --port. Only then may the checkup open it.
// `blocked` is the expected verdict of the whole report, and `failed_blocks` says whether the one
// failing check blocks on its own.
struct CheckupCase {
  const char* what;
  void (*setup)(FakeFacts&);
  std::vector<std::string> ports;
  bool named;
  bool blocked;
  std::string failed_part;  // text of a failed check ("" for none)
  bool failed_blocks;
};

TEST(DoctorCheckup, LinuxFindingsAndWhetherTheyBlock) {
  const std::vector<CheckupCase> cases = {
      {"a free port", [](FakeFacts&) {}, {"ttyUSB0"}, false, false, "", false},
      {"no port at all", [](FakeFacts&) {}, {}, false, true, "no serial port", true},
      {"held through /proc",
       [](FakeFacts& f) { f.open_by["/dev/ttyUSB0"] = {{4242, "minicom"}}; },
       {"ttyUSB0"}, false, true, "held by minicom (pid 4242)", true},
      {"held, but another port is free",
       [](FakeFacts& f) { f.open_by["/dev/ttyUSB0"] = {{4242, "minicom"}}; },
       {"ttyUSB0", "ttyUSB1"}, false, false, "held by minicom (pid 4242)", true},
      {"held through a live lock file",
       [](FakeFacts& f) {
         // The lock alone is not enough: pid 4242 must also be in `alive` for the port to count as
         // held.
         f.lock_files["/dev/ttyUSB0"] = {{"/run/lock/LCK..ttyUSB0", 4242}};
         f.alive = {4242};
       },
       {"ttyUSB0"}, false, true, "held by minicom (pid 4242) (lock file /run/lock/LCK..ttyUSB0)", true},
      {"a stale lock is noted, not held against the port",
       [](FakeFacts& f) { f.lock_files["/dev/ttyUSB0"] = {{"/run/lock/LCK..ttyUSB0", 4242}}; },
       {"ttyUSB0"}, false, false, "", false},
      {"no permission",
       [](FakeFacts& f) {
         f.nodes["/dev/ttyUSB0"] = DeviceNode{DeviceNode::Kind::CharDevice, "dialout", false, true, false, false};
       },
       {"ttyUSB0"}, false, true, "no permission", true},
      {"ModemManager that does not ignore the port",
       [](FakeFacts& f) {
         f.modem_manager = true;
         // udev knows the device (it has properties) but sets no ignore flag, so ModemManager may
         // grab the port. This is reported without blocking.
         f.udev["ID_VENDOR"] = "1a86";
       },
       {"ttyUSB0"}, false, false, "ModemManager does not ignore it", false},
      {"an adapter without its port",
       [](FakeFacts& f) { f.bare_adapters = {"1a86:7523 (1-2)"}; },
       {"ttyUSB0"}, false, false, "USB serial adapter 1a86:7523 (1-2) is plugged in without a serial port", false},
      {"ModemManager that ignores the port",
       [](FakeFacts& f) {
         f.modem_manager = true;
         // With the ignore flag set, ModemManager raises no finding.
         f.udev["ID_MM_DEVICE_IGNORE"] = "1";
       },
       {"ttyUSB0"}, false, false, "", false},
      {"ModemManager cannot see a device udev does not know",
       [](FakeFacts& f) { f.modem_manager = true; },
       {"ttyUSB0"}, false, false, "", false},
      {"brltty's rules",
       [](FakeFacts& f) { f.brltty = true; },
       {"ttyUSB0"}, false, false, "brltty", false},
  };
  for (const CheckupCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFacts facts;
    c.setup(facts);
    int opened = 0;
    // The open callback counts calls instead of touching a device. It would report success if it
    // were called.
    const DoctorReport report = linux_checkup(facts, c.ports, c.named, {{"/run/lock", true}},
                                              [&opened](const std::string&) {
                                                ++opened;
                                                return OpenCheck{true, "", 0};
                                              });
    // `named` is false in every case, so the counter must stay 0.
    EXPECT_EQ(opened, 0) << "a port not named is never opened";
    EXPECT_EQ(report.blocked, c.blocked);
    EXPECT_EQ(report.ports.size(), c.ports.size());
    // Exactly one failed check is allowed when one is expected, so an extra, unrelated finding
    // also fails the case.
    const auto failed = std::count_if(report.checks.begin(), report.checks.end(), [](const DoctorCheck& k) { return !k.ok; });
    if (c.failed_part.empty()) {
      EXPECT_EQ(failed, 0);
    } else {
      const auto it = std::find_if(report.checks.begin(), report.checks.end(), [&c](const DoctorCheck& k) {
        return !k.ok && k.text.find(c.failed_part) != std::string::npos;
      });
      ASSERT_NE(it, report.checks.end());
      EXPECT_EQ(it->blocks, c.failed_blocks);
      EXPECT_EQ(failed, 1);
    }
  }
}

// With `named` true, the single listed port is opened once. The busy answer (errno 16) blocks the
// report, and the port's summary line still lists its device, USB ids, driver and link.
TEST(DoctorCheckup, OnlyTheNamedPortIsOpenedAndItDecides) {
  FakeFacts facts;
  std::vector<std::string> opened;
  const auto open = [&opened](const std::string& name) {
    opened.push_back(name);
    return OpenCheck{false, "Device or resource busy", 16};
  };
  const DoctorReport report = linux_checkup(facts, {"ttyUSB0"}, true, {}, open);
  EXPECT_EQ(opened, (std::vector<std::string>{"ttyUSB0"}));
  EXPECT_TRUE(report.blocked);
  ASSERT_NE(find_check(report, "ttyUSB0", "does not open: Device or resource busy"), nullptr);
  ASSERT_NE(find_check(report, "ttyUSB0", "ttyUSB0: /dev/ttyUSB0, USB 1a86:7523, driver ch341, /dev/serial/by-id/usb-x"),
            nullptr);
}

// The Windows error code picks the phrase, and the system's own message follows in parentheses.
// For example, code 32 gives "in use by another program (Access is denied.)", as code 5 does.
TEST(DoctorCheckup, WindowsPortsAndTheSystemsErrorForTheNamedOne) {
  struct WinCase {
    std::uint32_t code;
    std::string text;
  };
  const std::vector<WinCase> cases = {
      {5, "in use by another program (Access is denied.)"},
      {32, "in use by another program (Access is denied.)"},
      {2, "not present (unplugged?) (Access is denied.)"},
      {87, "does not open (Access is denied.)"},
      {1, "not a serial port: the device takes no serial settings (Access is denied.)"},
  };
  for (const WinCase& c : cases) {
    SCOPED_TRACE(c.code);
    const DoctorReport report = windows_checkup({{"COM3", "USB-SERIAL CH340 (COM3)"}}, true, [&c](const std::string&) {
      return OpenCheck{false, "Access is denied.", c.code};
    });
    EXPECT_TRUE(report.blocked);
    const DoctorCheck* check = find_check(report, "COM3", c.text);
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->ok);
    EXPECT_NE(find_check(report, "COM3", "COM3: USB-SERIAL CH340 (COM3)"), nullptr);
  }
  int opened = 0;
  // Ports listed but not named are never opened. The report does not block and carries a note not
  // tied to any port.
  const DoctorReport listed = windows_checkup({{"COM1", ""}, {"COM3", ""}}, false, [&opened](const std::string&) {
    ++opened;
    return OpenCheck{};
  });
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(listed.blocked);
  EXPECT_NE(find_check(listed, "", "only checked for a port named with --port"), nullptr);
  // No ports at all blocks. A null opener is acceptable here because there is nothing to open.
  EXPECT_TRUE(windows_checkup({}, false, nullptr).blocked);
}

#ifndef _WIN32

// A pseudo-terminal of the test's own (its master side stays here).
struct Pty {
  // `path` is set only when open, grant and unlock all succeed, so an empty path means no usable
  // pseudo-terminal.
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) path = ::ptsname(master);
  }
  ~Pty() {
    // Closing the master ends the pseudo-terminal once the test is done.
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string path;
};

TEST(DoctorProgram, NamesTheHolderOfTheNamedPortAndSaysWhenItIsFree) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  {
    // The holder lives only in this block. While it holds the slave side, doctor must exit 1 and
    // name it, both in text and in JSON.
    test::PortHolder holder(pty.path);
    ASSERT_GT(holder.pid(), 0);
    test::Child doctor({"doctor", "--port", pty.path});
    EXPECT_EQ(doctor.wait(std::chrono::seconds(20)), 1) << doctor.out() << doctor.err();
    EXPECT_NE(doctor.out().find("\xE2\x9C\x97 " + pty.path + ": held by sleep (pid " + std::to_string(holder.pid()) + ")"),
              std::string::npos)
        << doctor.out();

    test::Child json({"doctor", "--port", pty.path, "--json"});
    EXPECT_EQ(json.wait(std::chrono::seconds(20)), 1);
    // The JSON report names the holder's pid and process name under ports[0].holders.
    const nlohmann::json report = nlohmann::json::parse(json.out());
    EXPECT_EQ(report.at("ok"), false);
    ASSERT_EQ(report.at("ports").size(), 1u);
    EXPECT_EQ(report.at("ports")[0].at("holders")[0].at("pid"), holder.pid());
    EXPECT_EQ(report.at("ports")[0].at("holders")[0].at("name"), "sleep");
  }
  // The holder is gone by here, so the same port must now open and doctor must exit 0.
  test::Child doctor({"doctor", "--port", pty.path});
  EXPECT_EQ(doctor.wait(std::chrono::seconds(20)), 0) << doctor.out() << doctor.err();
  EXPECT_NE(doctor.out().find("\xE2\x9C\x93 " + pty.path + ": opens"), std::string::npos) << doctor.out();
  EXPECT_NE(doctor.out().find("Nothing blocks an upload."), std::string::npos);
}

TEST(DoctorProgram, ANameThatIsNoPortIsAClearErrorAtOnce) {
  // mkdtemp fills in the XXXXXX in `pattern` itself, which is why `pattern` is a writable array.
  char pattern[] = "/tmp/vantrel-doctor-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string file = dir + "/file";
  std::ofstream(file) << "x";
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct BadCase {
    std::string port;
    std::string error;
  };
  // Each name must fail with kExitPortFailed, a single exact line on stderr, and nothing on
  // stdout.
  const std::vector<BadCase> cases = {
      {dir + "/none", "error: " + dir + "/none: no such device\n"},
      {"ttyVANTREL_NONE", "error: ttyVANTREL_NONE: no such device\n"},
      {dir, "error: " + dir + ": a folder, not a serial port\n"},
      {file, "error: " + file + ": not a device (a regular file or the like), not a serial port\n"},
      {fifo, "error: " + fifo + ": not a device (a regular file or the like), not a serial port\n"},  // never waits for a writer
      {"/dev/null", "error: /dev/null: not a terminal device, so not a serial port\n"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.port);
    test::Child doctor({"doctor", "--port", c.port});
    EXPECT_EQ(doctor.wait(std::chrono::seconds(20)), cli::kExitPortFailed);
    EXPECT_EQ(doctor.err(), c.error);
    EXPECT_EQ(doctor.out(), "");
  }
  std::filesystem::remove_all(dir);
}

#endif

}  // namespace
}  // namespace vantrel::cli
