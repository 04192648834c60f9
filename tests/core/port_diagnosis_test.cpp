// The port diagnosis's rules on fake system facts, the lock file and name
// helpers, the Windows error codes, and the guarded provider's lock check
// and stand-down around a fake port.
#include "core/port_diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "core/port_stand_down.h"

namespace vantrel {
namespace {

// The system as the rules see it, set up by each case.
class FakeFacts final : public PortFacts {
 public:
  // All four flags of the default node are true and it is a character device in group dialout, so
  // each case changes only the fact it is about; the permission cases clear accessible and one or
  // more of the group flags.
  DeviceNode node{DeviceNode::Kind::CharDevice, "dialout", true, true, true, true};
  // Processes the fake reports as having the port open, each a pid and a name. After a failed open
  // the rules name them as holders; after a NoResponse, as sharers that may take the controller's
  // answers.
  std::vector<PortProcess> open_by;
  // Lock files found for the port, each a path and the pid written in it. A pid names a holder
  // only when it is in alive, and its name then comes from names, so the lock of a dead pid is
  // stale and names nobody.
  std::vector<PortLock> lock_files;
  std::vector<int> alive;
  std::map<int, std::string> names;
  // Properties udev reports for the device; left empty, it stands for a device udev does not know,
  // and the ModemManager rule then stays silent even while that service runs.
  std::map<std::string, std::string> udev;
  bool brltty = false;
  bool modem_manager = false;
  // Every device_node call is recorded, so a test can check that a bare name such as ttyUSB0 is
  // looked up once, as /dev/ttyUSB0.
  std::vector<std::string> asked;  // device paths asked about

  DeviceNode device_node(const std::string& path) override {
    asked.push_back(path);
    return node;
  }
  std::vector<PortProcess> openers(const std::string&) override { return open_by; }
  std::vector<PortLock> locks(const std::string&) override { return lock_files; }
  bool process_alive(int pid) override { return std::find(alive.begin(), alive.end(), pid) != alive.end(); }
  // count() is checked first because operator[] on an unknown pid would insert an empty entry into
  // names; an unknown pid gives an empty name.
  std::string process_name(int pid) override { return names.count(pid) ? names[pid] : std::string(); }
  std::map<std::string, std::string> udev_properties(const std::string&) override { return udev; }
  bool brltty_rules_installed() override { return brltty; }
  bool modem_manager_running() override { return modem_manager; }
  std::vector<std::string> usb_serial_without_port() override { return bare_adapters; }
  // Descriptions of USB serial adapters present without a port node; the unplugged cases build
  // their adapter line from them.
  std::vector<std::string> bare_adapters;
  PortDetails details(const std::string&) override { return {}; }
};

// True when some line contains part anywhere, so a case can name a fragment such as "usermod -aG
// uucp" rather than the whole line.
bool any_contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&part](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Puts " | " after each line; used only in the messages of failed checks.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + " | ";
  return all;
}

// setup is a plain function pointer, so each case's lambda must capture nothing; both lists are
// matched as fragments through any_contains.
struct Case {
  const char* what;
  void (*setup)(FakeFacts&);
  PortFailure failure;
  std::vector<std::string> expect_parts;  // each must be in some line
  std::vector<std::string> never;         // no line may contain these
};

// Each case builds fresh facts, explains a failure of ttyUSB0 and checks the lines by fragment:
// what must appear, what must not, and the cap on their number.
TEST(LinuxPortDiagnosis, NamesTheCulpritForEachCase) {
  const std::vector<Case> cases = {
      {"nothing known",
       [](FakeFacts&) {},
       {PortTrouble::OpenFailed, "Device or resource busy"},
       {},
       {"held", "ModemManager", "permission", "brltty"}},
      {"held through /proc",
       [](FakeFacts& f) { f.open_by = {{4242, "minicom"}}; },
       {PortTrouble::OpenFailed, "Device or resource busy"},
       {"held by minicom (pid 4242)"},
       {"ModemManager"}},
      {"held through a live lock file",
       [](FakeFacts& f) {
         // A live lock alone: pid 77 is alive and named screen, so the holder line names it
         // although open_by is empty.
         f.lock_files = {{"/run/lock/LCK..ttyUSB0", 77}};
         f.alive = {77};
         f.names[77] = "screen";
       },
       {PortTrouble::OpenFailed, "Device or resource busy"},
       {"held by screen (pid 77)"},
       {}},
      {"stale lock of a dead process names nobody",
       [](FakeFacts& f) { f.lock_files = {{"/run/lock/LCK..ttyUSB0", 31337}}; },
       {PortTrouble::OpenFailed, "Device or resource busy"},
       {},
       {"held", "pid"}},
      {"lock and /proc name the same process once",
       [](FakeFacts& f) {
         // Pid 77 comes both from its live lock and from /proc; the holder line must still read
         // "held by screen (pid 77)".
         f.lock_files = {{"/run/lock/LCK..ttyUSB0", 77}};
         f.alive = {77};
         f.names[77] = "screen";
         f.open_by = {{77, "screen"}};
       },
       {PortTrouble::OpenFailed, ""},
       {"held by screen (pid 77)"},
       {}},
      {"no answer while another program has it open",
       [](FakeFacts& f) { f.open_by = {{77, "screen"}}; },
       {PortTrouble::NoResponse, ""},
       {"also open in screen (pid 77): it may take the controller's answers"},
       {"held by"}},
      {"ModemManager without the ignore tag",
       [](FakeFacts& f) {
         // ModemManager runs and udev knows the device (any property will do) but it lacks
         // ID_MM_DEVICE_IGNORE, so the advice names that tag.
         f.modem_manager = true;
         f.udev["ID_VENDOR"] = "1a86";
       },
       {PortTrouble::NoResponse, ""},
       {"ModemManager", "ID_MM_DEVICE_IGNORE"},
       {}},
      {"ModemManager with the ignore tag",
       [](FakeFacts& f) {
         // With the ignore tag present, no line may name ModemManager even though it runs.
         f.modem_manager = true;
         f.udev["ID_MM_DEVICE_IGNORE"] = "1";
       },
       {PortTrouble::NoResponse, ""},
       {},
       {"ModemManager"}},
      {"ModemManager that stood down for the port",
       [](FakeFacts& f) {
         // The same facts as the untagged case, but the failure's fourth field is set and its
         // trouble is Refused, so the service is not blamed.
         f.modem_manager = true;
         f.udev["ID_VENDOR"] = "1a86";
       },
       {PortTrouble::Refused, "", 0, true},
       {},
       {"ModemManager"}},
      {"ModemManager does not see a device unknown to udev",
       [](FakeFacts& f) { f.modem_manager = true; },
       {PortTrouble::NoResponse, ""},
       {},
       {"ModemManager"}},
      {"ModemManager not running",
       [](FakeFacts&) {},
       {PortTrouble::NoResponse, ""},
       {},
       {"ModemManager"}},
      {"permission: the group is read from the node",
       [](FakeFacts& f) {
         // The advice takes its group from the node: uucp here, so it reads usermod -aG uucp and
         // never mentions the default dialout.
         f.node.accessible = false;
         f.node.group = "uucp";
         f.node.user_in_group = false;
         f.node.session_in_group = false;
       },
       {PortTrouble::OpenFailed, "Permission denied"},
       {"uucp", "usermod -aG uucp"},
       {"dialout"}},
      {"permission: in the group, but not in this session",
       [](FakeFacts& f) {
         // user_in_group stays true while session_in_group is false: the user is in the group
         // already, so the advice is to log in again, with no usermod.
         f.node.accessible = false;
         f.node.session_in_group = false;
       },
       {PortTrouble::OpenFailed, "Permission denied"},
       {"log out and in again"},
       {"usermod"}},
      {"permission: a node whose group may not read and write it gets no group advice",
       [](FakeFacts& f) {
         // A group that may not read and write the node cannot grant access, so the advice points
         // to an administrator instead of a group change.
         f.node.accessible = false;
         f.node.group = "tty";
         f.node.group_read_write = false;
       },
       {PortTrouble::OpenFailed, "Permission denied"},
       {"administrator"},
       {"usermod"}},
      {"unplugged",
       [](FakeFacts& f) { f.node.kind = DeviceNode::Kind::Missing; },
       {PortTrouble::OpenFailed, "No such file or directory"},
       {"not present (unplugged?)"},
       {"brltty"}},
      {"unplugged, and an adapter is there without its port",
       [](FakeFacts& f) {
         // A missing node plus an adapter that has no port gives two lines: the unplugged one and
         // the adapter one.
         f.node.kind = DeviceNode::Kind::Missing;
         f.bare_adapters = {"1a86:7523 (1-2)"};
       },
       {PortTrouble::OpenFailed, "No such file or directory"},
       {"not present (unplugged?)", "a USB serial adapter (1a86:7523 (1-2)) is plugged in without its serial port"},
       {"brltty"}},
      {"vanished with brltty's rules installed",
       [](FakeFacts& f) {
         // A vanished port with brltty's rules installed gets the brltty advice next to the
         // not-present line.
         f.node.kind = DeviceNode::Kind::Missing;
         f.brltty = true;
       },
       {PortTrouble::Vanished, "Input/output error"},
       {"not present any more", "brltty", "apt remove brltty"},
       {}},
      {"a folder",
       [](FakeFacts& f) { f.node.kind = DeviceNode::Kind::Directory; },
       {PortTrouble::OpenFailed, ""},
       {"is a folder"},
       {}},
      {"a regular file",
       [](FakeFacts& f) { f.node.kind = DeviceNode::Kind::Other; },
       {PortTrouble::OpenFailed, ""},
       {"not a serial device"},
       {}},
  };
  // Each case gets a fresh FakeFacts, so no setup carries over into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFacts facts;
    c.setup(facts);
    LinuxPortDiagnosis diagnosis(facts);
    // Only the bare name is passed; the node is looked up under /dev, as the asked check further
    // down shows.
    const std::vector<std::string> lines = diagnosis.explain("ttyUSB0", c.failure);
    // Whatever its facts, no case may exceed kMaxDiagnosisLines.
    EXPECT_LE(lines.size(), kMaxDiagnosisLines) << joined(lines);
    for (const std::string& part : c.expect_parts) EXPECT_TRUE(any_contains(lines, part)) << part << " in " << joined(lines);
    for (const std::string& part : c.never) EXPECT_FALSE(any_contains(lines, part)) << part << " in " << joined(lines);
    // A case with no expected fragments and more than three forbidden ones must give no line at
    // all; of these cases only "nothing known" has that shape.
    if (c.expect_parts.empty() && c.never.size() > 3) {
      EXPECT_TRUE(lines.empty()) << joined(lines);
    }
  }
}

// The facts that give ttyUSB0 two lines give a vanished pseudo-terminal only the plain line, so
// the brltty and adapter advice depends on the port's path.
TEST(LinuxPortDiagnosis, APseudoTerminalThatWentAwayIsNotBrlttysDoing) {
  FakeFacts facts;
  facts.node.kind = DeviceNode::Kind::Missing;
  facts.brltty = true;
  facts.bare_adapters = {"1a86:7523 (1-2)"};
  LinuxPortDiagnosis diagnosis(facts);
  EXPECT_EQ(diagnosis.explain("/dev/pts/4", {PortTrouble::Vanished, "Input/output error"}),
            (std::vector<std::string>{"not present any more (unplugged?)"}));
  EXPECT_EQ(diagnosis.explain("ttyUSB0", {PortTrouble::Vanished, "Input/output error"}).size(), 2u);
}

// Two holders, an inaccessible node and a running ModemManager all apply at once; the two holder
// lines fill the output in open_by's order, and the other facts add nothing.
TEST(LinuxPortDiagnosis, KeepsToTwoLinesWithTheHolderFirst) {
  FakeFacts facts;
  facts.open_by = {{1, "a"}, {2, "b"}};
  facts.node.accessible = false;
  facts.modem_manager = true;
  LinuxPortDiagnosis diagnosis(facts);
  const std::vector<std::string> lines = diagnosis.explain("ttyUSB0", {PortTrouble::OpenFailed, ""});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "held by a (pid 1)");
  EXPECT_EQ(lines[1], "held by b (pid 2)");
  // One node lookup for the whole explain, under the /dev path made from the bare name.
  EXPECT_EQ(facts.asked, (std::vector<std::string>{"/dev/ttyUSB0"}));
}

// live_lock and sharers take a full path; the fake returns every lock file whatever path it is
// asked about.
TEST(LinuxPortDiagnosis, LiveLockAndSharers) {
  FakeFacts facts;
  // Three locks: pid 0, a dead pid 900 and a live pid 901 under /var/lock. Only the last can name
  // a holder, so the others are passed over.
  facts.lock_files = {{"/run/lock/LCK..pts_3", 0}, {"/run/lock/LCK..3", 900}, {"/var/lock/LCK..3", 901}};
  facts.alive = {901};
  facts.names[901] = "minicom";
  // A sharer with an empty name is shown by its pid alone, as the expected line below has it.
  facts.open_by = {{55, ""}};
  LinuxPortDiagnosis diagnosis(facts);
  const std::optional<PortProcess> holder = diagnosis.live_lock("/dev/pts/3");
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(held_by_text(*holder), "held by minicom (pid 901)");
  EXPECT_EQ(diagnosis.sharers("/dev/pts/3"),
            (std::vector<std::string>{"also open in pid 55: it may take the controller's answers"}));
  // With no process alive, every lock is stale and live_lock finds none.
  facts.alive.clear();
  EXPECT_FALSE(diagnosis.live_lock("/dev/pts/3").has_value());
}

TEST(PortLockFiles, NamesAndContents) {
  // A pts device gets two lock names, LCK..pts_7 and LCK..7; any other device gets one, from its
  // base name.
  EXPECT_EQ(port_lock_names("/dev/ttyUSB0"), (std::vector<std::string>{"LCK..ttyUSB0"}));
  EXPECT_EQ(port_lock_names("/dev/pts/7"), (std::vector<std::string>{"LCK..pts_7", "LCK..7"}));
  // A bare name gets /dev/ in front; a full path is kept as it is.
  EXPECT_EQ(port_device_path("ttyACM1"), "/dev/ttyACM1");
  EXPECT_EQ(port_device_path("/dev/serial/by-id/usb-x"), "/dev/serial/by-id/usb-x");

  struct LockCase {
    std::string content;
    int pid;
  };
  // The four bytes of a 32-bit int in host byte order, as in a lock file written with the raw int.
  const std::int32_t binary_pid = 4242;
  std::string binary(4, '\0');
  std::copy_n(reinterpret_cast<const char*>(&binary_pid), 4, binary.begin());
  const std::vector<LockCase> cases = {
      {"      4242\n", 4242},          // UUCP's ten columns
      {"4242\nminicom\nhost\n", 4242},  // pid, program and host on lines of their own
      {"4242", 4242},
      {binary, 4242},                   // an old program's binary int
      {"", 0},
      {"\n", 0},
      {"minicom\n", 0},
      {"42x\n", 0},
      {"99999999999\n", 0},             // beyond any pid
      {std::string("\x01\x02", 2), 0},  // binary, not four bytes
  };
  // parse_lock_pid gives 0 for anything it cannot take as a pid: empty or blank content, text,
  // trailing junk, a number beyond any pid, or binary content of a length other than four.
  for (const LockCase& c : cases) EXPECT_EQ(parse_lock_pid(c.content), c.pid) << '"' << c.content << '"';
}

// The Windows diagnosis goes by the error code in the failure's third field and gives at most one
// fixed line for each code.
TEST(WindowsPortDiagnosis, MapsTheSystemErrorCodes) {
  struct CodeCase {
    std::uint32_t code;
    const char* line;  // empty: nothing to add to the system's reason
  };
  const std::vector<CodeCase> cases = {
      {win32_error::kAccessDenied, "in use by another program"},
      {win32_error::kSharingViolation, "in use by another program"},
      {win32_error::kFileNotFound, "not present (unplugged?)"},
      {win32_error::kPathNotFound, "not present (unplugged?)"},
      {win32_error::kDeviceNotConnected, "not present (unplugged?)"},
      {win32_error::kGenFailure, "its driver reports a fault: unplug the adapter, plug it in again and retry"},
      {win32_error::kInvalidName, "not a serial port name"},
      {win32_error::kInvalidFunction, "not a serial port: the device takes no serial settings"},
      {win32_error::kInvalidParameter, ""},
      {0, ""},
  };
  WindowsPortDiagnosis diagnosis;
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    // Every row passes the same reason text; only the code differs.
    const std::vector<std::string> lines = diagnosis.explain("COM3", {PortTrouble::OpenFailed, "reason", c.code});
    // An empty expected line means the code adds nothing to the system's own reason.
    if (*c.line == '\0') {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
    }
  }
  // A vanished port gets its line with no code given at all.
  EXPECT_EQ(diagnosis.explain("COM3", {PortTrouble::Vanished, "The device is not connected."}),
            (std::vector<std::string>{"not present any more (unplugged?)"}));
  EXPECT_TRUE(diagnosis.explain("COM3", {PortTrouble::NoResponse, ""}).empty());
}

// --- The guarded provider ------------------------------------------------

struct Events {
  // One log shared by the port, the provider and the stand-down, so each test compares the order
  // of events across all three.
  std::vector<std::string> log;
  // The close of a port that closes in the background, for the test to run.
  std::function<void()> finish_close;
};

// A port that logs its writes and its close; with background set, the close happens only when the
// test calls finish_close.
class LoggedPort final : public SerialPort {
 public:
  LoggedPort(Events& events, bool background) : events_(events), background_(background) {}
  // In the background case the destructor only logs "handed over" and moves closed_ into
  // finish_close, so "close", and whatever closed_ does, come only when the test runs it.
  ~LoggedPort() override {
    if (background_) {
      events_.log.push_back("handed over");
      events_.finish_close = [&events = events_, closed = std::move(closed_)] {
        events.log.push_back("close");
        if (closed) closed();
      };
      // Cleared after the move so that the port itself no longer holds it.
      closed_ = nullptr;
      return;
    }
    // Otherwise the close is logged at once, inside the destructor.
    events_.log.push_back("close");
  }
  void set_line(std::uint32_t) override {}
  // Every write is logged and reports all count bytes as written.
  IoResult write_bytes(const std::uint8_t*, std::size_t count) override {
    events_.log.push_back("write");
    return {true, count};
  }
  std::size_t bytes_waiting() override { return 0; }
  IoResult read_bytes(std::uint8_t*, std::size_t) override { return {true, 0}; }
  void discard_input() override {}
  std::string failure() const override { return {}; }

 private:
  Events& events_;
  bool background_;
};

class LoggedPorts final : public PortProvider {
 public:
  explicit LoggedPorts(Events& events) : events_(events) {}
  // With opens false, both open_port and probe_port fail.
  bool opens = true;
  bool background = false;  // its ports close in the background
  std::vector<std::string> list_serial_ports() override { return {"ttyUSB0"}; }
  OpenResult open_port(const std::string& name) override {
    events_.log.push_back("open " + name);
    // A failed open: no port, the busy reason and code 16, all passed back to the caller.
    if (!opens) return {nullptr, "Device or resource busy", 16};
    // Each port shares the event log and takes the background flag as it is at the moment of the
    // open.
    return {std::make_unique<LoggedPort>(events_, background)};
  }
  bool probe_port(const std::string&) override { return opens; }

 private:
  Events& events_;
};

class FakeStandDown final : public DeviceStandDown {
 public:
  explicit FakeStandDown(Events& events) : events_(events) {}
  // is_running false makes the provider skip the stand-down entirely; accepts false makes the
  // inhibit call refuse.
  bool is_running = true;
  bool accepts = true;
  bool running() override { return is_running; }
  // Logs "inhibit uid" or "release uid" and returns accepts in both directions.
  bool inhibit(const std::string& uid, bool on) override {
    events_.log.push_back(std::string(on ? "inhibit " : "release ") + uid);
    return accepts;
  }

 private:
  Events& events_;
};

// Members are built in declaration order, so events and facts exist before the objects that are
// given references to them.
struct Guarded {
  Events events;
  FakeFacts facts;
  LinuxPortDiagnosis diagnosis{facts};
  LoggedPorts ports{events};
  FakeStandDown stand_down{events};
  // The uid callback maps a port name to "/sys/x/" plus the name, which is the uid seen in the
  // inhibit and release lines.
  GuardedPortProvider guarded{ports, diagnosis, &stand_down, [](const std::string& name) { return "/sys/x/" + name; }};
};

// Inhibit comes before the open and release after the close; stood_down is true only in between.
TEST(GuardedPortProvider, StandsDownBeforeTheOpenAndReleasesAfterTheClose) {
  Guarded g;
  OpenResult opened = g.guarded.open_port("ttyUSB0");
  ASSERT_TRUE(opened.port);
  EXPECT_TRUE(g.guarded.stood_down("ttyUSB0"));
  const std::uint8_t byte = 0x02;
  opened.port->write_bytes(&byte, 1);
  close_port(opened.port);
  EXPECT_EQ(g.events.log,
            (std::vector<std::string>{"inhibit /sys/x/ttyUSB0", "open ttyUSB0", "write", "close", "release /sys/x/ttyUSB0"}));
  EXPECT_FALSE(g.guarded.stood_down("ttyUSB0"));
}

// A port closing in the background keeps the stand-down until finish_close runs; only then do
// close and release follow.
TEST(GuardedPortProvider, APortClosingInTheBackgroundIsReleasedOnlyOnceItHasClosed) {
  Guarded g;
  g.ports.background = true;
  OpenResult opened = g.guarded.open_port("ttyUSB0");
  ASSERT_TRUE(opened.port);
  const std::uint8_t byte = 0x02;
  opened.port->write_bytes(&byte, 1);
  close_port(opened.port);
  EXPECT_EQ(g.events.log,
            (std::vector<std::string>{"inhibit /sys/x/ttyUSB0", "open ttyUSB0", "write", "handed over"}));
  // Still stood down, because the close has only been handed over.
  EXPECT_TRUE(g.guarded.stood_down("ttyUSB0")) << "released while the port is still open";
  ASSERT_TRUE(g.events.finish_close);
  g.events.finish_close();
  EXPECT_EQ(g.events.log, (std::vector<std::string>{"inhibit /sys/x/ttyUSB0", "open ttyUSB0", "write", "handed over",
                                                    "close", "release /sys/x/ttyUSB0"}));
  EXPECT_FALSE(g.guarded.stood_down("ttyUSB0"));
}

TEST(GuardedPortProvider, RefusedOrAbsentServiceLeavesTheOpenAlone) {
  {
    Guarded g;
    // Refusal: the inhibit is logged, but nothing is released after the close. ModemManager runs
    // and udev knows the device, so explain names the service.
    g.stand_down.accepts = false;
    g.facts.modem_manager = true;
    g.facts.udev["ID_VENDOR"] = "1a86";
    OpenResult opened = g.guarded.open_port("ttyUSB0");
    ASSERT_TRUE(opened.port);
    close_port(opened.port);
    // Refused: nothing to release; a failure then names the service.
    EXPECT_EQ(g.events.log, (std::vector<std::string>{"inhibit /sys/x/ttyUSB0", "open ttyUSB0", "close"}));
    EXPECT_TRUE(any_contains(g.guarded.explain("ttyUSB0", PortTrouble::NoResponse, ""), "ModemManager"));
  }
  {
    Guarded g;
    // No service running: not even an inhibit is logged, and with modem_manager false by default
    // explain has nothing to add.
    g.stand_down.is_running = false;
    OpenResult opened = g.guarded.open_port("ttyUSB0");
    ASSERT_TRUE(opened.port);
    close_port(opened.port);
    EXPECT_EQ(g.events.log, (std::vector<std::string>{"open ttyUSB0", "close"}));
    EXPECT_TRUE(g.guarded.explain("ttyUSB0", PortTrouble::NoResponse, "").empty());
  }
}

// A failed open still releases the stand-down, and its diagnosis names the process in open_by.
TEST(GuardedPortProvider, AFailedOpenIsReleasedAndExplained) {
  Guarded g;
  g.ports.opens = false;
  g.facts.open_by = {{4242, "minicom"}};
  const OpenResult opened = g.guarded.open_port("ttyUSB0");
  EXPECT_FALSE(opened.port);
  EXPECT_EQ(opened.reason, "Device or resource busy");
  EXPECT_EQ(opened.diagnosis, (std::vector<std::string>{"held by minicom (pid 4242)"}));
  EXPECT_EQ(g.events.log,
            (std::vector<std::string>{"inhibit /sys/x/ttyUSB0", "open ttyUSB0", "release /sys/x/ttyUSB0"}));
}

// A live lock fails both the open and the probe before any stand-down or real open, so the log
// stays empty.
TEST(GuardedPortProvider, ALiveLockStopsBeforeAnythingIsTouched) {
  Guarded g;
  g.facts.lock_files = {{"/run/lock/LCK..ttyUSB0", 4242}};
  g.facts.alive = {4242};
  g.facts.names[4242] = "minicom";
  const OpenResult opened = g.guarded.open_port("ttyUSB0");
  EXPECT_FALSE(opened.port);
  EXPECT_EQ(opened.diagnosis, (std::vector<std::string>{"held by minicom (pid 4242)"}));
  EXPECT_FALSE(g.guarded.probe_port("ttyUSB0"));
  EXPECT_TRUE(g.events.log.empty());
  // Once that program has gone, its lock is stale and the port opens.
  g.facts.alive.clear();
  EXPECT_TRUE(g.guarded.probe_port("ttyUSB0"));
  EXPECT_TRUE(g.guarded.open_port("ttyUSB0").port);
}

// A successful open still carries a diagnosis when another program has the port; the service is
// off, so the sharer line is the only one expected.
TEST(GuardedPortProvider, SaysWhoElseHasTheOpenedPort) {
  Guarded g;
  g.stand_down.is_running = false;
  g.facts.open_by = {{77, "screen"}};
  const OpenResult opened = g.guarded.open_port("ttyUSB0");
  ASSERT_TRUE(opened.port);
  EXPECT_EQ(opened.diagnosis, (std::vector<std::string>{"also open in screen (pid 77): it may take the controller's answers"}));
}

}  // namespace
}  // namespace vantrel
