// vantrel-cli.exe, the Windows build, end to end under wine: the simulated
// controller runs here on a pseudo-terminal, and the Windows program reaches
// it through a wine COM port mapped to that terminal.
//
// A Linux program run by the Windows test stage (scripts/test), inside the
// wine session of scripts/wine-session (tests/support/wine_session.h); COM5
// and COM6 are the session's ports.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/messages.h"
#include "core/upload_sequence.h"
#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"
#include "tests/cli/windows_cli.h"
#include "tests/support/upload_fault_cases.h"
#include "tests/support/wine_session.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using cli::ExitCode;
using test::Child;
using test::ComPortMapping;
using test::Installation;
using test::unix_lines;
using test::windows_path;

constexpr std::uint32_t kPart = test::kFaultCasePart;
constexpr std::size_t kSmallImage = test::kFaultCaseImage;

using test::WindowsCli;
using WineCliTest = test::WineSessionTest;
using test::error_line;

sim::SimOptions with(sim::Fault fault, std::uint32_t block = 0, std::uint32_t part = kPart) {
  return test::fault_case_controller(fault, block, part);
}

const std::string kUploaded(message_text(MessageId::UploadComplete));

std::vector<test::UploadFaultCase> windows_fault_cases() {
  std::vector<test::UploadFaultCase> cases = test::upload_fault_cases();
  std::erase_if(cases, [](const test::UploadFaultCase& c) { return !c.on_windows; });
  return cases;
}

class WineUploadTest : public WineCliTest, public ::testing::WithParamInterface<test::UploadFaultCase> {};

TEST_P(WineUploadTest, ExitCodeMessageAndWhatTheControllerGot) {
  const test::UploadFaultCase& c = GetParam();
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(c.sim);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  ComPortMapping com5("COM5", controller.port_name());

  const auto started = std::chrono::steady_clock::now();
  WindowsCli cli({"upload", "--port", "COM5", "--program-dir", windows_path(installation.dir())});
  ASSERT_TRUE(cli.started());
  EXPECT_EQ(cli.wait(), c.exit_code) << cli.out() << cli.err();
  const std::string err = unix_lines(cli.err());
  const std::string expected = test::with_port(c.stderr_text, "COM5");
  if (c.device_gone) {
    // The system's reason, in the system's words, ends it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kAnswerTimeoutMs));
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    const std::string reason = err.substr(std::min(err.size(), expected.size()));
    EXPECT_GT(reason.size(), 1u) << err;
    EXPECT_EQ(reason.back(), '\n');
  } else {
    EXPECT_EQ(err, expected);
  }

  if (c.exit_code == cli::kExitOk) controller.wait_finished(2000);
  const sim::SimReport report = controller.report();
  // The controller saw every frame at the right speed and checksum.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.bad_checksums, 0u);
  if (c.exit_code == cli::kExitOk) {
    EXPECT_NE(cli.out().find(kUploaded), std::string::npos);
    EXPECT_TRUE(report.completed);
    EXPECT_EQ(report.image, installation.expected_upload());  // byte for byte
  } else {
    EXPECT_EQ(cli.out().find(kUploaded), std::string::npos) << cli.out();
    EXPECT_FALSE(report.completed);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, WineUploadTest, ::testing::ValuesIn(windows_fault_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The fast pace on a Win32 port, which cannot wake the upload and is looked
// at every few milliseconds instead, against a controller whose answers take
// the line's and the flash write's time: every byte arrives, each block at
// 38400 baud.
TEST_F(WineCliTest, FastPaceOverATimedLineDeliversTheImage) {
  Installation installation(kPart, 32 * 256);  // 32 data blocks and the all-0xFF one
  sim::SimOptions options = with(sim::Fault::None);
  options.wire_time = true;
  options.flash_write_ms = 5;
  sim::SimulatedController controller(options);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  ComPortMapping com5("COM5", controller.port_name());

  WindowsCli cli({"upload", "--port", "COM5", "--program-dir", windows_path(installation.dir()), "--pace", "fast"});
  ASSERT_TRUE(cli.started());
  EXPECT_EQ(cli.wait(), cli::kExitOk) << cli.out() << cli.err();
  EXPECT_EQ(cli.err(), "");
  EXPECT_NE(cli.out().find(kUploaded), std::string::npos) << cli.out();
  ASSERT_TRUE(controller.wait_finished(2000));
  const sim::SimReport report = controller.report();
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.bad_checksums, 0u);
  EXPECT_EQ(report.blocks, 33u);
  EXPECT_EQ(report.image, installation.expected_upload());  // byte for byte
}

TEST_F(WineCliTest, SeveralPortsEachWithItsOwnResult) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController good(with(sim::Fault::None));
  sim::SimulatedController refusing(with(sim::Fault::NakUploadRequest));
  ASSERT_TRUE(good.start());
  ASSERT_TRUE(refusing.start());
  ComPortMapping com5("COM5", good.port_name());
  ComPortMapping com6("COM6", refusing.port_name());

  WindowsCli cli({"upload", "--port", "COM5", "--port", "COM6", "--program-dir", windows_path(installation.dir())});
  EXPECT_EQ(cli.wait(), cli::kExitNak) << cli.err();
  const std::string out = unix_lines(cli.out());
  EXPECT_NE(out.find("COM5: uploaded\n"), std::string::npos) << out;
  EXPECT_NE(out.find("COM6: not uploaded: refused\n"), std::string::npos) << out;
  EXPECT_EQ(unix_lines(cli.err()), "error: COM6: " + std::string(message_text(MessageId::ControllerRefused)) + "\n");
  EXPECT_TRUE(good.wait_finished(2000));
  EXPECT_EQ(good.report().image, installation.expected_upload());
  EXPECT_FALSE(refusing.report().completed);
}

TEST_F(WineCliTest, CtrlCCancelsAndClosesThePort) {
  Installation installation(kPart, 4000);  // 16 blocks: long enough to interrupt
  sim::SimulatedController controller(with(sim::Fault::None));
  ASSERT_TRUE(controller.start());
  ComPortMapping com5("COM5", controller.port_name());
  WindowsCli cli({"upload", "--port", "COM5", "--program-dir", windows_path(installation.dir())});

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (controller.report().blocks < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(controller.report().blocks, 2u);
  ::kill(cli.pid(), SIGINT);
  EXPECT_EQ(cli.wait(), cli::kExitCancelled) << cli.err();
  EXPECT_EQ(cli.out().find(kUploaded), std::string::npos);
  EXPECT_FALSE(controller.report().completed);
}

TEST_F(WineCliTest, ListShowsTheSessionsPortsOnly) {
  WindowsCli cli({"list"});
  EXPECT_EQ(cli.wait(), cli::kExitOk) << cli.err();
  EXPECT_EQ(unix_lines(cli.out()), "COM5\nCOM6\n");
  EXPECT_EQ(cli.err(), "");
}

// Wine's ports class holds no device for the session's ports: each is shown
// with its name and nothing more.
TEST_F(WineCliTest, ListLongAndJsonShowTheSessionsPortsWithNothingMore) {
  WindowsCli long_form({"list", "--long"});
  EXPECT_EQ(long_form.wait(), cli::kExitOk) << long_form.err();
  EXPECT_EQ(unix_lines(long_form.out()), "COM5\nCOM6\n");
  WindowsCli json({"list", "--json"});
  ASSERT_EQ(json.wait(), cli::kExitOk) << json.err();
  const nlohmann::json ports = nlohmann::json::parse(unix_lines(json.out()));
  EXPECT_EQ(ports, nlohmann::json::parse(R"([{"port": "COM5", "device": "COM5", "links": []},
                                             {"port": "COM6", "device": "COM6", "links": []}])"))
      << json.out();
}

TEST_F(WineCliTest, APortThatDoesNotOpenGivesTheSystemsReason) {
  Installation installation(kPart, kSmallImage);
  // COM6 is known but mapped to nothing; COM1 is wine's own, removed.
  for (const char* port : {"COM6", "COM1"}) {
    SCOPED_TRACE(port);
    WindowsCli cli({"upload", "--port", port, "--program-dir", windows_path(installation.dir())});
    EXPECT_EQ(cli.wait(), cli::kExitPortFailed);
    const std::string err = unix_lines(cli.err());
    EXPECT_EQ(err.rfind(error_line(MessageId::PortOpenFailed), 0), 0u) << err;
    EXPECT_NE(err.find(std::string("  ") + port + ": "), std::string::npos) << err;
  }
}

TEST_F(WineCliTest, SimulateSaysItNeedsLinux) {
  WindowsCli cli({"simulate"});
  EXPECT_EQ(cli.wait(), cli::kExitPortFailed);
  EXPECT_NE(unix_lines(cli.err()).find("simulate needs a pseudo-terminal"), std::string::npos) << cli.err();
}

// The same report as the Linux build's, but for the paths.
TEST_F(WineCliTest, InspectReportsWhatLinuxReports) {
  Installation installation(kPart, 3000);
  WindowsCli windows({"inspect", "--program-dir", windows_path(installation.dir())});
  Child linux_cli({"inspect", "--program-dir", installation.dir().string()});
  ASSERT_EQ(windows.wait(), cli::kExitOk) << windows.err();
  ASSERT_EQ(linux_cli.wait(), cli::kExitOk) << linux_cli.err();
  const auto without_paths = [](const std::string& text) {
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("settings: ", 0) != 0 && line.rfind("hex file: ", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  const std::string out = without_paths(unix_lines(windows.out()));
  EXPECT_EQ(out, without_paths(linux_cli.out()));
  EXPECT_NE(out.find("image sha256: "), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel
