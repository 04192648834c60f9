// vantrel-cli upload and the programs beside it on the port: a lock file
// whose program lives stops the upload and names it; a stale one does not;
// a program that has the port open too is named before the upload starts.
// Real pseudo-terminals, a real process (sleep) as the other program, lock
// files in the system's lock folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/cli.h"
#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/port_holder.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kSmallImage = 1000;  // bytes: 4 data blocks and the all-0xFF one

[[gnu::noinline]] sim::SimOptions controller_options() {
  sim::SimOptions o;
  o.part_number = kPart;
  return o;
}

std::string pts_index(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(PortLockTest, ALiveLockStopsTheUploadAndNamesItsProgram) {
  test::Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  ASSERT_TRUE(controller.start());
  const std::string port = controller.port_name();
  test::PortHolder other("/dev/null");  // holds only the lock, as a program between two opens would
  ASSERT_GT(other.pid(), 0);
  const test::LockFile lock("/run/lock/LCK.." + pts_index(port), other.pid());
  test::Child cli({"upload", "--port", port, "--program-dir", installation.dir().string()});
  EXPECT_EQ(cli.wait(), cli::kExitPortFailed);
  EXPECT_EQ(cli.err(), "error: Unable to open serial port, please make sure correct COM port is selected.\n"
                       "  " + port + ": held by sleep (pid " + std::to_string(other.pid()) + ")\n"
                       "  " + port + ": its lock file names a program that is running: close that program first\n");
  EXPECT_TRUE(controller.report().image.empty());
}

TEST(PortLockTest, AStaleLockIsIgnored) {
  test::Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  ASSERT_TRUE(controller.start());
  const std::string port = controller.port_name();
  const test::LockFile lock("/run/lock/LCK..pts_" + pts_index(port), test::dead_pid());
  test::Child cli({"upload", "--port", port, "--program-dir", installation.dir().string(), "--pace", "fast"});
  EXPECT_EQ(cli.wait(), cli::kExitOk) << cli.err();
  EXPECT_EQ(cli.err(), "");
}

TEST(PortLockTest, AnotherProgramWithThePortOpenIsNamedBeforeTheUpload) {
  test::Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  ASSERT_TRUE(controller.start());
  const std::string port = controller.port_name();
  test::PortHolder other(port);
  ASSERT_GT(other.pid(), 0);
  test::Child cli({"upload", "--port", port, "--program-dir", installation.dir().string(), "--pace", "fast"});
  // sleep never reads, so the upload goes through; the warning came first.
  EXPECT_EQ(cli.wait(), cli::kExitOk) << cli.err();
  EXPECT_EQ(cli.err(), "warning: " + port + ": also open in sleep (pid " + std::to_string(other.pid()) +
                           "): it may take the controller's answers\n");
}


// A station slot opens its port as upload does: a live lock FAILs the board
// with the holder named, on screen and in the record's one line.
TEST(PortLockTest, AStationSlotOnALockedPortFailsNamingTheHolder) {
  test::Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  ASSERT_TRUE(controller.start());
  const std::string port = controller.port_name();
  test::PortHolder other("/dev/null");
  ASSERT_GT(other.pid(), 0);
  const test::LockFile lock("/run/lock/LCK.." + pts_index(port), other.pid());
  const std::string record = (installation.dir() / "record.jsonl").string();
  test::Child cli({"station", "--slot", "A=" + port, "--settle", "0", "--boards", "1", "--record", record,
                   "--program-dir", installation.dir().string()});
  EXPECT_EQ(cli.wait(), cli::kExitOk) << cli.err();
  const std::string held = "held by sleep (pid " + std::to_string(other.pid()) + ")";
  const std::string reason = "port could not be opened: its lock file names a program that is running: "
                             "close that program first; " + held;
  EXPECT_NE(cli.out().find("A: FAIL " + reason), std::string::npos) << cli.out();
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"reason\":\"" + reason + "\""), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find('\n'), text.str().size() - 1) << "one attempt, one line";
  EXPECT_TRUE(controller.report().image.empty());
}

}  // namespace
}  // namespace vantrel
