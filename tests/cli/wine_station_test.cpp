// vantrel-cli.exe station under wine: a COM port that appears in and goes
// from the serial-port map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, changed here
// with wine's reg.exe as a serial driver would) arms the slot and empties
// it, and the board behind it is uploaded once per arrival; ports closing in
// the background while other slots go on.
//
// A Linux program run by the Windows test stage inside the wine session
// (tests/support/wine_session.h); it maps COM5 and COM6 to simulated
// controllers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/inotify_events.h"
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

// How the station opens a simulated board's terminal, seen from Linux: how
// many times, and how many of its opens overlapped at most (wine opens the
// device once per CreateFile and closes it with the last handle).
class TerminalOpens {
 public:
  explicit TerminalOpens(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0) << path;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        read_inotify_events(fd_, [this](const inotify_event& event) {
          const std::lock_guard<std::mutex> lock(mutex_);
          if (event.mask & IN_OPEN) {
            ++opens_;
            most_at_once_ = std::max(most_at_once_, ++open_now_);
          }
          if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) --open_now_;
        });
      }
    });
  }
  ~TerminalOpens() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  TerminalOpens(const TerminalOpens&) = delete;
  TerminalOpens& operator=(const TerminalOpens&) = delete;

  int opens() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
  }
  int most_at_once() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return most_at_once_;
  }
  int open_now() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return open_now_;
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  int opens_ = 0;
  int open_now_ = 0;
  int most_at_once_ = 0;
  std::thread thread_;
};

// Boards of its own on COM5 and COM6.
using WineStationPorts = test::WineSessionTest;

// A board of our part number with `fault` (at block 1).
[[gnu::noinline]] sim::SimOptions board(sim::Fault fault) {
  sim::SimOptions options;
  options.part_number = kPart;
  options.fault = fault;
  options.block = 1;
  return options;
}

// The station closes its ports in the background: a slot whose attempt
// failed opens its port for the next attempt only once the close is done,
// and the station ends only once every close has been reported.
TEST_F(WineStationPorts, ARetryWaitsForItsPortsBackgroundCloseAndTheStationEndsOnceAllHaveClosed) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController a(board(sim::Fault::NakBlock));
  sim::SimulatedController b(board(sim::Fault::None));
  std::string error;
  ASSERT_TRUE(a.start(&error)) << error;
  ASSERT_TRUE(b.start(&error)) << error;
  ComPortMapping map_a("COM5", a.port_name());
  ComPortMapping map_b("COM6", b.port_name());
  const std::filesystem::path record = installation.dir() / "r.jsonl";
  TerminalOpens opens_a(a.port_name());

  WindowsCli cli({"station", "--slot", "A=COM5", "--slot", "B=COM6", "--retries", "1", "--boards", "2", "--pace",
                  "fast", "--settle", "100", "--record", windows_path(record), "--program-dir",
                  windows_path(installation.dir())});
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 0) << cli.err() << unix_lines(cli.out());
  const std::string out = unix_lines(cli.out());
  EXPECT_NE(out.find("\ntotal: boards 2, PASS 1, FAIL 1, yield 50.0 %, attempts 3\n"), std::string::npos) << out;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last events in
  EXPECT_EQ(opens_a.opens(), 2) << "one open per attempt";
  EXPECT_EQ(opens_a.most_at_once(), 1) << "the retry opened the port before its close was done";
  EXPECT_EQ(opens_a.open_now(), 0);

  struct Expected {
    const char* slot;
    unsigned attempt;
    const char* result;
    const char* fail_kind;  // empty for a pass
    bool final;
  };
  const Expected expected[] = {
      {"A", 1, "fail", "refused", false},
      {"A", 2, "fail", "refused", true},  // not "port_unavailable": the first attempt's port had closed
      {"B", 1, "pass", "", true},
  };
  std::vector<nlohmann::json> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), std::size(expected)) << out;
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.slot) + " attempt " + std::to_string(e.attempt));
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const nlohmann::json& line) {
      return line.value("slot", "") == e.slot && line.value("attempt", 0u) == e.attempt;
    });
    ASSERT_NE(found, lines.end()) << out;
    EXPECT_EQ(found->value("result", ""), e.result) << found->dump();
    EXPECT_EQ(found->value("fail_kind", ""), e.fail_kind) << found->dump();
    EXPECT_EQ(found->value("final", !e.final), e.final) << found->dump();
  }
  b.wait_finished(2000);
  EXPECT_TRUE(b.report().completed);
  EXPECT_EQ(b.report().image, installation.expected_upload());
  EXPECT_FALSE(a.report().completed);
}

}  // namespace
}  // namespace vantrel
