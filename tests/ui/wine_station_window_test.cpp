// VantrelStation.exe, the Windows station window, end to end under wine: the
// simulated boards run here on pseudo-terminals behind the session's COM5
// and COM6, and a small Win32 driver (tests/ui/win32/station_driver.cpp, run
// under wine) works the window as the line's operator would and reads back
// what it shows: boards passing and failing, a click, a rerun by keyboard
// and by double click, stopping with the question answered; the station
// going on while a box is open (the PIN box, a question); and a bad station
// file refused in the console's words.
//
// A Linux program run by the Windows test stage inside the wine session of
// scripts/wine-session (VANTREL_WINE_PORTS, VANTREL_WINDOWS_BIN; the driver
// lies in the tests-bin folder beside the bin folder). Screenshots go to
// <Windows build>/screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/simulated_controller.h"
#include "station/pin.h"
#include "tests/cli/cli_test_support.h"
#include "tests/cli/windows_cli.h"
#include "tests/support/wine_session.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::ComPortMapping;
using test::Installation;
using test::unix_lines;
using test::windows_path;

constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kImage = 1000;  // bytes: 4 data blocks and the all-0xFF one
constexpr auto kDriverLimit = std::chrono::seconds(300);

fs::path screenshots() { return fs::path(test::session_env("VANTREL_WINDOWS_BIN")).parent_path() / "screenshots"; }
fs::path driver() { return fs::path(test::session_env("VANTREL_WINDOWS_BIN")).parent_path() / "tests-bin" / "station_driver.exe"; }

struct DriverRun {
  int exit_code = -1;
  std::string output;
};

// The driver under wine, working VantrelStation.exe started with `args`.
DriverRun run_driver(const std::string& mode, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {}) {
  fs::create_directories(screenshots());
  std::vector<std::string> all = {driver().string(), windows_path(screenshots()), mode,
                                  test::windows_program("VantrelStation.exe")};
  all.insert(all.end(), args.begin(), args.end());
  test::Child child(test::wine_launcher(), all, extra_env);
  DriverRun run;
  run.exit_code = child.wait(kDriverLimit);
  run.output = unix_lines(child.out()) + unix_lines(child.err());
  std::cout << run.output;
  return run;
}

using WineStationWindow = test::WineSessionTest;

// A board of our part number with `fault` at block 1, writing each block
// for `flash_ms`: B's boards upload long enough to be stopped while they do.
sim::SimOptions board(sim::Fault fault, std::uint32_t flash_ms) {
  sim::SimOptions options;
  options.part_number = kPart;
  options.fault = fault;
  options.block = 1;
  options.flash_write_ms = flash_ms;
  return options;
}

// Boards A and B, started, on the session's COM5 and COM6, beside the
// installation they get; `error` says why they did not start.
struct TwoBoards {
  TwoBoards(const sim::SimOptions& a_options, const sim::SimOptions& b_options) : a(a_options), b(b_options) {
    if (!a.start(&error) || !b.start(&error)) return;
    map_a = std::make_unique<ComPortMapping>("COM5", a.port_name());
    map_b = std::make_unique<ComPortMapping>("COM6", b.port_name());
  }
  Installation installation{kPart, kImage};
  sim::SimulatedController a;
  sim::SimulatedController b;
  std::string error;
  std::unique_ptr<ComPortMapping> map_a;
  std::unique_ptr<ComPortMapping> map_b;
};

TEST_F(WineStationWindow, BoardsPassAndFailAFailedOneRunsAgainAndTheStationStopsWhenAsked) {
  TwoBoards boards(board(sim::Fault::None, 0), board(sim::Fault::NakBlock, 1500));
  ASSERT_TRUE(boards.error.empty()) << boards.error;
  Installation& installation = boards.installation;
  sim::SimulatedController& a = boards.a;
  const fs::path record = installation.dir() / "r.jsonl";

  const DriverRun run = run_driver("run", {"--slot", "A=COM5", "--slot", "B=COM6", "--pace", "fast", "--settle",
                                           "200", "--retries", "0", "--record", windows_path(record),
                                           "--program-dir", windows_path(installation.dir())});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(("\n" + run.output).find("\nFAIL "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ok the program ends with 8"), std::string::npos) << run.output;

  // The record has what the window showed: A's board passed, B's was run
  // three times (twice again from the window), its last upload cancelled.
  std::vector<nlohmann::json> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  std::vector<std::string> seen;
  for (const nlohmann::json& line : lines) {
    if (!line.contains("slot")) continue;
    seen.push_back(line.value("slot", "") + std::to_string(line.value("attempt", 0u)) + " " +
                   line.value("result", "") + " " + line.value("fail_kind", ""));
  }
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "A1 pass ");
  EXPECT_EQ(seen[1], "B1 fail refused");
  EXPECT_EQ(seen[2], "B2 fail refused");
  EXPECT_EQ(seen[3].substr(0, 8), "B3 fail ") << seen[3];
  EXPECT_NE(seen[3], "B3 fail refused") << "the last one was stopped while it uploaded";
  a.wait_finished(2000);
  EXPECT_TRUE(a.report().completed);
  EXPECT_EQ(a.report().image, installation.expected_upload());
  for (const char* shot : {"results", "focus", "uploading", "stop"}) {
    EXPECT_TRUE(fs::exists(screenshots() / ("win32_station_" + std::string(shot) + ".bmp"))) << shot;
  }
}

// The record's attempts as "<slot><attempt> <result> <fail kind>", sorted.
std::vector<std::string> attempts_in(const fs::path& record) {
  std::vector<std::string> seen;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (!entry.contains("slot") || !entry.contains("attempt")) continue;
    seen.push_back(entry.value("slot", "") + std::to_string(entry.value("attempt", 0u)) + " " +
                   entry.value("result", "") + " " + entry.value("fail_kind", ""));
  }
  std::sort(seen.begin(), seen.end());
  return seen;
}

// While the PIN box or a question is open, the other slot's board goes on
// uploading to its end: B's slow board passes while the supervisor has yet to
// type the PIN that unlocks A, and A's board, run again, fails while the
// new-shift question waits.
TEST_F(WineStationWindow, TheStationGoesOnWhileABoxIsOpen) {
  TwoBoards boards(board(sim::Fault::NakBlock, 1000), board(sim::Fault::None, 2000));
  ASSERT_TRUE(boards.error.empty()) << boards.error;
  Installation& installation = boards.installation;
  sim::SimulatedController& b = boards.b;
  const fs::path record = installation.dir() / "r.jsonl";
  const fs::path file = installation.dir() / "line3.ini";
  std::ofstream(file) << "[Slots]\nA=COM5\nB=COM6\n[Station]\nLockAfter=1\nSupervisorPin="
                      << station::hash_pin("4711") << "\n";

  const DriverRun run = run_driver("modal", {windows_path(file), "--pace", "fast", "--settle", "200", "--retries", "0",
                                             "--record", windows_path(record), "--program-dir",
                                             windows_path(installation.dir())},
                                   {"VANTREL_PIN=4711"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(("\n" + run.output).find("\nFAIL "), std::string::npos) << run.output;

  const std::vector<std::string> seen = attempts_in(record);
  EXPECT_EQ(seen, (std::vector<std::string>{"A1 fail refused", "A2 fail refused", "B1 pass "}))
      << ::testing::PrintToString(seen);
  b.wait_finished(2000);
  EXPECT_TRUE(b.report().completed);
  EXPECT_EQ(b.report().image, installation.expected_upload());
  for (const char* shot : {"pin", "pin_window"}) {
    EXPECT_TRUE(fs::exists(screenshots() / ("win32_station_" + std::string(shot) + ".bmp"))) << shot;
  }
}

// A bad station file: the window says what the console says, and nothing starts.
TEST_F(WineStationWindow, ABadStationFileIsRefusedInTheConsolesWords) {
  Installation installation(kPart, kImage);
  const fs::path file = installation.dir() / "line3.ini";
  std::ofstream(file) << "[Slots]\nA=COM5\n[Station]\nSettle=soon\n";
  test::WindowsCli console({"station", "--station-file", windows_path(file), "--program-dir",
                            windows_path(installation.dir())});
  const int code = console.wait(std::chrono::seconds(60));
  ASSERT_NE(code, 0) << console.err();
  std::string words = unix_lines(console.err());
  words = words.substr(0, words.find('\n'));
  ASSERT_EQ(words.rfind("error: ", 0), 0u) << words;

  const DriverRun run = run_driver("refused", {windows_path(file), "--program-dir", windows_path(installation.dir())},
                                   {"VANTREL_EXPECT_TEXT=" + words, "VANTREL_EXPECT_CODE=" + std::to_string(code)});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(("\n" + run.output).find("\nFAIL "), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vantrel
