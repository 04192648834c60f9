// vantrel-cli.exe station under wine: a COM port that appears in and goes
// from the serial-port map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, changed here
// with wine's reg.exe as a serial driver would) arms the slot and empties
// it, and the board behind it is uploaded once per arrival.
//
// A Linux program run by the Windows test stage inside the wine session
// (tests/support/wine_session.h); it maps COM5 to a simulated controller.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"
#include "tests/cli/windows_cli.h"
#include "tests/support/wine_session.h"

namespace vantrel {
namespace {

using test::Child;
using test::ComPortMapping;
using test::Installation;
using test::unix_lines;
using test::windows_path;
using test::WindowsCli;

constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kSmallImage = 1000;  // bytes: 4 data blocks and the all-0xFF one
const char* const kMap = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char* const kCom5Value = "\\Device\\Serial4";  // as the session registers COM5

// COM5 in the serial-port map, or not, as a driver would change it.
void com5_in_map(bool present) {
  Child reg(test::wine_launcher(), present ? std::vector<std::string>{"reg", "add", kMap, "/v", kCom5Value, "/t",
                                                                      "REG_SZ", "/d", "COM5", "/f"}
                                           : std::vector<std::string>{"reg", "delete", kMap, "/v", kCom5Value, "/f"});
  ASSERT_EQ(reg.wait(), 0) << reg.err();
}

// Puts COM5 back in the map whatever the test did.
struct MapRestorer {
  ~MapRestorer() { com5_in_map(true); }
};

bool wait_for(const Child& child, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (unix_lines(child.out()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A station's installation and one simulated controller on COM5.
class WineStation : public test::WineSessionTest {
 protected:
  WineStation() : installation_(kPart, kSmallImage), controller_(controller_options()) {}
  void SetUp() override {
    test::WineSessionTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(controller_.start(&error)) << error;
    mapping_ = std::make_unique<ComPortMapping>("COM5", controller_.port_name());
  }
  static sim::SimOptions controller_options() {
    sim::SimOptions options;
    options.part_number = kPart;
    return options;
  }

  Installation installation_;
  sim::SimulatedController controller_;
  std::unique_ptr<ComPortMapping> mapping_;
};

TEST_F(WineStation, AComPortThatComesAndGoesInTheSerialPortMapArmsAndEmptiesItsSlot) {
  Installation& installation = installation_;
  sim::SimulatedController& controller = controller_;
  const std::filesystem::path record = installation.dir() / "r.jsonl";
  MapRestorer restore;
  com5_in_map(false);

  WindowsCli cli({"station", "--slot", "A=COM5", "--boards", "2", "--pace", "fast", "--settle", "200", "--record",
                  windows_path(record), "--program-dir", windows_path(installation.dir())});
  ASSERT_TRUE(wait_for(cli, "slot A: COM5\n"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(unix_lines(cli.out()).find("A: board in"), std::string::npos) << "COM5 is not in the map yet";

  com5_in_map(true);
  ASSERT_TRUE(wait_for(cli, "A: PASS")) << unix_lines(cli.out());
  com5_in_map(false);
  ASSERT_TRUE(wait_for(cli, "A: empty\n")) << unix_lines(cli.out());
  com5_in_map(true);
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 0) << cli.err();
  const std::string out = unix_lines(cli.out());
  EXPECT_NE(out.find("\ntotal: boards 2, PASS 2, FAIL 0, yield 100.0 %, attempts 2\n"), std::string::npos) << out;
  std::ifstream in(record);
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
    EXPECT_NE(line.find("\"port\":\"COM5\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"result\":\"pass\""), std::string::npos) << line;
    // Wine tells nothing of a USB device behind COM5.
    EXPECT_EQ(line.find("\"usb\""), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 2);
  controller.wait_finished(2000);
  EXPECT_TRUE(controller.report().completed);
  EXPECT_EQ(controller.report().image, installation.expected_upload());
}


// The console reads typed lines on Windows too: the board waits for its
// serial until the scanner's line comes through standard input.
TEST_F(WineStation, ABoardWaitsForItsSerialTypedAtTheConsole) {
  Installation& installation = installation_;
  const std::filesystem::path record = installation.dir() / "r.jsonl";
  WindowsCli cli({"station", "--slot", "A=COM5", "--boards", "1", "--pace", "fast", "--settle", "200", "--serial",
                  "scan", "--record", windows_path(record), "--program-dir", windows_path(installation.dir())},
                 Child::Input::Typed);
  ASSERT_TRUE(wait_for(cli, "A: scan serial\n")) << unix_lines(cli.out());
  ASSERT_TRUE(cli.type("SN-42\r\n"));
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 0) << cli.err();
  EXPECT_NE(unix_lines(cli.out()).find("A: serial SN-42\n"), std::string::npos) << unix_lines(cli.out());
  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("\"board_serial\":\"SN-42\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"result\":\"pass\""), std::string::npos) << line;
}

}  // namespace
}  // namespace vantrel
