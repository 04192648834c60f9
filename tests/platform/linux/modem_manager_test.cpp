// ModemManager's stand-down against a stand-in on a private bus: a real
// dbus-daemon and python-dbusmock serving org.freedesktop.ModemManager1
// (modem_manager_standin.py), both started and stopped here, the program
// pointed at them through DBUS_SYSTEM_BUS_ADDRESS. The stand-in logs every
// InhibitDevice call.
#include "platform/linux/modem_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/port_stand_down.h"
#include "platform/linux/linux_port_facts.h"
#include "platform/port_support.h"
#include "platform/qt/qt_serial_port.h"
#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"

namespace vantrel {
namespace {

// The part number the simulated controller reports; the installations in these tests use it too,
// so their uploads match.
constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kSmallImage = 1000;  // bytes: 4 data blocks and the all-0xFF one
const std::string kPython = "/usr/bin/python3";  // Debian's, which has dbusmock

// Not inlined: gcc 12 takes the copy of SimOptions' default byte list for
// uninitialised when it is inlined here (-Wmaybe-uninitialized).
[[gnu::noinline]] sim::SimOptions controller_options(sim::Fault fault = sim::Fault::None) {
  sim::SimOptions o;
  o.part_number = kPart;
  o.fault = fault;
  return o;
}

// Checks done every 20 ms until it holds or the limit passes. It returns false on timeout, and
// SetUpTestSuite ignores that result.
template <typename Done>
bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ModemManagerTest : public ::testing::Test {
 protected:
  // One bus for the test program: the process's system bus connection,
  // once made, stays with it.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vantrel-bus-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string socket = (dir_ / "bus").string();
    // A private daemon listening on a socket in the temporary folder, with no fork and no pid
    // file.
    bus_ = new test::Child("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    // Waits until the socket file exists before the address is exported. The CLI children started
    // later inherit the variable and so reach the same bus.
    wait_for([&socket] { return std::filesystem::exists(socket); });
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    // QCoreApplication keeps referring to argc and argv, so they are static and outlive it.
    static int argc = 1;
    static char name[] = "modem_manager_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete bus_;  // ends it
    bus_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void TearDown() override { standin_.reset(); }

  // The stand-in on the bus, up once it owns the name.
  void start_standin(bool refuse) {
    ASSERT_TRUE(bus_ != nullptr && bus_->started()) << "no dbus-daemon";
    log_ = dir_ / ("calls-" + std::to_string(++standins_));
    standin_ = std::make_unique<test::Child>(
        kPython, std::vector<std::string>{"-m", "dbusmock", "-t",
                                          std::string(VANTREL_SOURCE_DIR) + "/tests/platform/linux/modem_manager_standin.py",
                                          "-l", log_.string(), "-p", refuse ? "{\"refuse\": true}" : "{}"});
    ASSERT_TRUE(standin_->started());
    ModemManagerClient client;
    // Readiness is judged with the same running() query the program uses.
    ASSERT_TRUE(wait_for([&client] { return client.running(); })) << "the stand-in did not come up";
  }

  // The InhibitDevice calls logged so far, each as "<uid> True|False".
  std::vector<std::string> calls() const {
    std::vector<std::string> found;
    std::istringstream lines(test::read_text(log_));
    std::string line;
    while (std::getline(lines, line)) {
      // 15 is the length of " InhibitDevice ", so substr starts right after the marker, at the
      // call's arguments.
      const std::size_t at = line.find(" InhibitDevice ");
      if (at == std::string::npos) continue;
      std::string call = line.substr(at + 15);
      // A remainder beginning with raised is not counted as a call.
      if (call.rfind("raised", 0) == 0) continue;
      // "\"<uid>\" True" -> "<uid> True"
      call.erase(std::remove(call.begin(), call.end(), '"'), call.end());
      found.push_back(call);
    }
    return found;
  }

  // Suite-wide state lives in static inline members, set in SetUpTestSuite and used by every test.
  static inline std::filesystem::path dir_;
  static inline test::Child* bus_ = nullptr;
  static inline QCoreApplication* app_ = nullptr;
  static inline int standins_ = 0;
  std::unique_ptr<test::Child> standin_;
  std::filesystem::path log_;
};

TEST_F(ModemManagerTest, StandsDownBeforeTheFirstByteAndIsReleasedAfterTheClose) {
  start_standin(false);
  sim::SimulatedController controller(controller_options());
  ASSERT_TRUE(controller.start());
  PortSupport support;
  OpenResult opened = support.ports().open_port(controller.port_name());
  ASSERT_TRUE(opened.port) << opened.reason;
  EXPECT_EQ(calls(), (std::vector<std::string>{controller.port_name() + " True"}));
  const std::uint8_t stx = 0x02;
  opened.port->write_bytes(&stx, 1);
  EXPECT_EQ(calls().size(), 1u) << "released while the port is open";
  close_port(opened.port);
  EXPECT_EQ(calls(), (std::vector<std::string>{controller.port_name() + " True", controller.port_name() + " False"}));
}

TEST_F(ModemManagerTest, AnUploadThroughTheCliIsFramedByTheStandDown) {
  start_standin(false);
  test::Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  ASSERT_TRUE(controller.start());
  test::Child cli({"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string(),
                   "--pace", "fast"});
  EXPECT_EQ(cli.wait(), 0) << cli.err();
  EXPECT_EQ(calls(), (std::vector<std::string>{controller.port_name() + " True", controller.port_name() + " False"}));
  EXPECT_EQ(cli.err(), "");
}

TEST_F(ModemManagerTest, ARefusalLetsTheUploadRunAndAFailureThenNamesModemManager) {
  start_standin(true);
  test::Installation installation(kPart, kSmallImage);
  std::string first_port;
  {
    sim::SimulatedController controller(controller_options());
    ASSERT_TRUE(controller.start());
    first_port = controller.port_name();
    test::Child cli({"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string(),
                     "--pace", "fast"});
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_EQ(cli.err(), "");
  }
  // A failure then names ModemManager, for a device that udev knows (and
  // so ModemManager sees): the pseudo-terminal gets an entry in a udev
  // database of the test's own.
  sim::SimulatedController controller(controller_options(sim::Fault::NeverAnswer));
  ASSERT_TRUE(controller.start());
  struct stat st {};
  ASSERT_EQ(::stat(controller.port_name().c_str(), &st), 0);
  const std::filesystem::path udev = dir_ / "udev";
  std::filesystem::create_directories(udev);
  // One property is enough for the device to be known to udev, so the diagnosis can name
  // ModemManager.
  std::ofstream(udev / ("c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))))
      << "E:ID_VENDOR=1a86\n";
  LinuxFactPaths paths;
  paths.udev_data_dir = udev.string();
  ModemManagerClient modem_manager;
  LinuxPortFacts facts([&modem_manager] { return modem_manager.running(); }, paths);
  LinuxPortDiagnosis diagnosis(facts);
  QtPortProvider qt_ports;
  // Maps a port name to the identifier handed to ModemManager; for a pseudo-terminal it is the
  // device path.
  GuardedPortProvider ports(qt_ports, diagnosis, &modem_manager, [&facts](const std::string& name) {
    return modem_manager_uid(facts, port_device_path(name));
  });
  OpenResult opened = ports.open_port(controller.port_name());
  ASSERT_TRUE(opened.port) << opened.reason;
  // After the refusal, the port counts as not stood down, and the client keeps the refusal text.
  EXPECT_FALSE(ports.stood_down(controller.port_name()));
  EXPECT_NE(modem_manager.last_error().find("Unauthorized"), std::string::npos) << modem_manager.last_error();
  // A NoResponse on this port is explained in exactly one line, which starts with the ModemManager
  // sentence.
  const std::vector<std::string> lines = ports.explain(controller.port_name(), PortTrouble::NoResponse, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ModemManager is running and may be probing it", 0), 0u) << lines[0];
  close_port(opened.port);
  // Asked each time; refused, so nothing to release.
  EXPECT_EQ(calls(), (std::vector<std::string>{first_port + " True", controller.port_name() + " True"}));
}

TEST_F(ModemManagerTest, NotRunningMeansNoCallAndNoHint) {
  ModemManagerClient client;
  EXPECT_FALSE(client.running());
  test::Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options(sim::Fault::NeverAnswer));
  ASSERT_TRUE(controller.start());
  test::Child cli({"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string()});
  // A controller that never answers makes the CLI exit with 6 and one error line, with no
  // ModemManager hint.
  EXPECT_EQ(cli.wait(), 6);
  EXPECT_EQ(cli.err(), "error: No response from the controller.  Please check the connection.\n");
  // The doctor agrees.
  test::Child doctor({"doctor", "--port", controller.port_name()});
  // The doctor gets a longer limit than the default wait, and its output must say ModemManager is
  // not running.
  EXPECT_EQ(doctor.wait(std::chrono::seconds(20)), 0) << doctor.out();
  EXPECT_NE(doctor.out().find("ModemManager is not running"), std::string::npos) << doctor.out();
}

}  // namespace
}  // namespace vantrel
