// vantrel-cli upload end to end: the real program, a real pseudo-terminal and
// the simulated controller, with real 100 ms ticks (small images keep each
// run to a few seconds; a silent controller costs the 5 s deadline).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli.h"
#include "core/controller_frames.h"
#include "core/messages.h"
#include "core/upload_sequence.h"
#include "platform/debug_output.h"
#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/upload_fault_cases.h"

namespace vantrel {
namespace {

using cli::ExitCode;
using test::Child;
using test::Installation;

constexpr std::uint32_t kPart = test::kFaultCasePart;
constexpr std::size_t kSmallImage = test::kFaultCaseImage;
sim::SimOptions with(sim::Fault fault, std::uint32_t block = 0, std::uint32_t part = kPart) {
  return test::fault_case_controller(fault, block, part);
}

const std::string kUploaded(message_text(MessageId::UploadComplete));
using test::error_line;

// What the system says after the controller hung up on a pseudo-terminal:
// the diagnosis, then the system's reason; both depend on how far the
// terminal had gone when the port looked at it.
const char* const kHangUpDiagnosis = "not present any more (unplugged?)\n";
const char* const kHangUpReasons[] = {"error: {port}: Input/output error\n", "error: {port}: the line was hung up\n"};

// Every controller of the table at both paces: the fast pace meets the same
// controllers with the same results.
class UploadFaultTest : public ::testing::TestWithParam<std::tuple<test::UploadFaultCase, std::string>> {};

TEST_P(UploadFaultTest, ExitCodeMessageAndWhatTheControllerGot) {
  const auto& [c, pace] = GetParam();
  Installation installation(test::kFaultCasePart, test::kFaultCaseImage);
  sim::SimulatedController controller(c.sim);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;

  const auto started = std::chrono::steady_clock::now();
  Child cli({"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string(), "--pace",
             pace});
  ASSERT_TRUE(cli.started());
  EXPECT_EQ(cli.wait(), c.exit_code) << cli.err();
  if (c.device_gone) {
    // Ends at once (not at the deadline), with the system's reason.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kAnswerTimeoutMs));
    // The diagnosis names the vanished device only where its node has gone
    // by the time it looks (a terminal's goes a moment after the hang-up).
    const std::string err = cli.err();
    // The case's text ends where the diagnosis begins, after "error: {port}: ".
    const std::string message = c.stderr_text;  // a structured binding cannot be captured (C++20)
    const std::string without = message.substr(0, message.rfind("error: {port}: "));
    EXPECT_TRUE(std::any_of(std::begin(kHangUpReasons), std::end(kHangUpReasons), [&](const char* reason) {
      return err == test::with_port(message + kHangUpDiagnosis + reason, controller.port_name()) ||
             err == test::with_port(without + reason, controller.port_name());
    })) << err;
  } else {
    EXPECT_EQ(cli.err(), test::with_port(c.stderr_text, controller.port_name()));
  }

  // The controller's last ACK may still be on its way (nobody waits for it).
  if (c.exit_code == cli::kExitOk) controller.wait_finished(2000);
  const sim::SimReport report = controller.report();
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.bad_checksums, 0u);
  if (c.exit_code == cli::kExitOk) {
    EXPECT_NE(cli.out().find(kUploaded), std::string::npos);
    EXPECT_TRUE(report.completed);
    EXPECT_EQ(report.image, installation.expected_upload());
  } else {
    // Nothing is reported as uploaded that was not.
    EXPECT_EQ(cli.out().find(kUploaded), std::string::npos) << cli.out();
    EXPECT_FALSE(report.completed);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, UploadFaultTest,
                         ::testing::Combine(::testing::ValuesIn(test::upload_fault_cases()),
                                            ::testing::Values(std::string("faithful"), std::string("fast"))),
                         [](const auto& param_info) {
                           return std::get<1>(param_info.param) + "_" +
                                  std::get<0>(param_info.param).name;
                         });

// The fast pace against a controller whose answers take the time the line
// and the flash write take: every byte arrives, each block at 38400 baud.
TEST(UploadPace, FastUploadOverATimedLineDeliversTheImage) {
  Installation installation(kPart, 16 * 256 + 100);  // 17 data blocks and the all-0xFF one
  sim::SimOptions options = with(sim::Fault::None);
  options.wire_time = true;
  options.flash_write_ms = 5;
  sim::SimulatedController controller(options);
  ASSERT_TRUE(controller.start());
  Child cli({"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string(), "--pace",
             "fast"});
  EXPECT_EQ(cli.wait(), cli::kExitOk) << cli.err();
  EXPECT_EQ(cli.err(), "");
  EXPECT_NE(cli.out().find(kUploaded), std::string::npos);
  ASSERT_TRUE(controller.wait_finished(2000));
  const sim::SimReport report = controller.report();
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.blocks, 18u);
  EXPECT_EQ(report.image, installation.expected_upload());
}

// The trace of one block as the sequence writes it: the 256 data bytes in
// decimal, a line break after the first and then after every twentieth,
// and the checksum.
std::string block_trace(const DataBlockFrame& frame) {
  std::string text = "New\n\n";
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    text += std::to_string(frame.bytes[i]) + ", ";
    if (i % 20 == 0) text += '\n';
  }
  return text + "\nMyChecksum = " + std::to_string(frame.bytes[kBlockSize]) + "\n";
}

// --trace: every block sent, the all-0xFF one included, on standard error;
// without it, nothing there (but in a diagnostic build, which traces anyway).
TEST(UploadTrace, TraceWritesEveryBlockSentToStandardError) {
  Installation installation(kPart, kSmallImage);
  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t part = 0;
  ASSERT_TRUE(load_hex_file(installation.hex_path().string(), *image, part));
  find_upload_extent(*image);
  std::string expected;
  for (std::uint32_t offset = 0; offset < image->extent; offset += kBlockSize) {
    expected += block_trace(build_block_frame(*image, offset));
  }
  ASSERT_EQ(image->extent, 5 * kBlockSize);

  for (const bool trace : {true, false}) {
    SCOPED_TRACE(trace ? "--trace" : "no --trace");
    sim::SimOptions options;
    options.part_number = kPart;
    sim::SimulatedController controller(options);
    std::string error;
    ASSERT_TRUE(controller.start(&error)) << error;
    std::vector<std::string> args = {"upload", "--port", controller.port_name(), "--program-dir",
                                     installation.dir().string()};
    if (trace) args.push_back("--trace");
    Child cli(args);
    ASSERT_TRUE(cli.started());
    EXPECT_EQ(cli.wait(), cli::kExitOk) << cli.raw_err();
    EXPECT_EQ(cli.raw_err(), trace || kDiagnosticBuild ? expected : "");
    EXPECT_EQ(Child::without_trace(cli.raw_err()), "") << "nothing but the trace";
    controller.wait_finished(2000);
    EXPECT_EQ(controller.report().image, installation.expected_upload());
  }
}

// Where the expected part number comes from: --part, else the settings,
// else the HEX file's part-number record.
TEST(UploadPartNumber, OverrideThenSettingsThenHexFile) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> force_sn;
    std::vector<std::string> extra_args;
    std::uint32_t controller;
    int exit_code;
  };
  const Case cases[] = {
      {"settings win over the HEX file", 4242u, {}, 4242u, cli::kExitOk},
      {"--part wins over the settings", 4242u, {"--part", "0x1234"}, 0x1234u, cli::kExitOk},
      {"--part in decimal", std::nullopt, {"--part", "77"}, 77u, cli::kExitOk},
      {"the HEX file's number is checked", std::nullopt, {}, 4242u, cli::kExitWrongController},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation installation(kPart, 300, c.force_sn);
    sim::SimulatedController controller(with(sim::Fault::None, 0, c.controller));
    ASSERT_TRUE(controller.start());
    std::vector<std::string> args = {"upload", "--port", controller.port_name(), "--program-dir",
                                     installation.dir().string()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    Child cli(args);
    EXPECT_EQ(cli.wait(), c.exit_code) << cli.err();
    EXPECT_EQ(controller.wait_finished(c.exit_code == cli::kExitOk ? 2000 : 0), c.exit_code == cli::kExitOk);
  }
}

TEST(UploadSeveralPorts, EachPortHasItsOwnRunAndResult) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController good(with(sim::Fault::None));
  sim::SimulatedController refusing(with(sim::Fault::NakUploadRequest));
  sim::SimulatedController other_type(with(sim::Fault::None, 0, 99));
  ASSERT_TRUE(good.start());
  ASSERT_TRUE(refusing.start());
  ASSERT_TRUE(other_type.start());
  const std::string missing = "/dev/vantrel-no-such-port";

  Child cli({"upload", "--port", good.port_name(), "--port", refusing.port_name(), "--port", missing, "--port",
             other_type.port_name(), "--program-dir", installation.dir().string()});
  // The first port that failed, in the order given, decides the exit code.
  EXPECT_EQ(cli.wait(), cli::kExitNak) << cli.err();

  const std::string out = cli.out();
  EXPECT_NE(out.find(good.port_name() + ": uploaded\n"), std::string::npos) << out;
  EXPECT_NE(out.find(refusing.port_name() + ": not uploaded: refused\n"), std::string::npos) << out;
  EXPECT_NE(out.find(missing + ": not uploaded: port could not be opened: "), std::string::npos) << out;
  EXPECT_NE(out.find(other_type.port_name() + ": not uploaded: wrong controller\n"), std::string::npos);
  EXPECT_NE(out.find(good.port_name() + ": " + kUploaded), std::string::npos);
  EXPECT_EQ(out.find(refusing.port_name() + ": " + kUploaded), std::string::npos);

  const std::string err = cli.err();
  EXPECT_NE(err.find("error: " + refusing.port_name() + ": " + std::string(message_text(MessageId::ControllerRefused))),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("error: " + missing + ": " + std::string(message_text(MessageId::PortOpenFailed))),
            std::string::npos);
  EXPECT_NE(err.find(other_type.port_name() + ": Controller Type=99 Software Type=11535383"), std::string::npos);
  EXPECT_EQ(err.find(good.port_name() + ":"), std::string::npos);

  EXPECT_TRUE(good.wait_finished(2000));
  EXPECT_EQ(good.report().image, installation.expected_upload());
  EXPECT_FALSE(refusing.report().completed);
  EXPECT_FALSE(other_type.report().upload_requested);
}

// The lock file that keeps other programs off an open port, wherever this
// system keeps them; empty when there is none.
std::string port_lock_file(const std::string& port) {
  std::string name = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
  std::replace(name.begin(), name.end(), '/', '_');
  for (const char* dir : {"/var/lock", "/run/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp"}) {
    const std::string path = std::string(dir) + "/LCK.." + name;
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return {};
}

// Ctrl-C, SIGTERM and SIGHUP: every port is cancelled, closed and released,
// the progress line ended, and the exit code is 8.
TEST(UploadInterrupt, SignalsCancelAndReleaseThePort) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Installation installation(kPart, 4000);  // 16 blocks: long enough to interrupt
    sim::SimulatedController controller(with(sim::Fault::None));
    ASSERT_TRUE(controller.start());
    Child cli({"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string()});

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (controller.report().blocks < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(controller.report().blocks, 2u);
    const std::string lock = port_lock_file(controller.port_name());
    EXPECT_FALSE(lock.empty()) << "the open port is locked";
    ::kill(cli.pid(), sig);
    EXPECT_EQ(cli.wait(), cli::kExitCancelled) << cli.err();
    EXPECT_EQ(cli.out().find(kUploaded), std::string::npos);
    ASSERT_FALSE(cli.out().empty());
    EXPECT_EQ(cli.out().back(), '\n') << "the progress line is ended";
    EXPECT_FALSE(controller.report().completed);
    if (!lock.empty()) {
      EXPECT_NE(::access(lock.c_str(), F_OK), 0) << lock << " left behind";
    }
  }
}

// Failures before any controller is talked to.
TEST(UploadSetup, BadArgumentsLoadFailuresAndPortsThatDoNotOpen) {
  Installation installation(kPart, kSmallImage);
  const std::string dir = installation.dir().string();
  const std::string bad_hex = (installation.dir() / "bad.hex").string();
  std::ofstream(bad_hex) << ":060000001704B00001002E\n:10000600ZZ1E7C448386A25488A2EC22C13BD71097\n";
  // Data in every block: no all-0xFF block can end the upload.
  const std::string full_hex = (installation.dir() / "full.hex").string();
  {
    std::ofstream full(full_hex, std::ios::binary);
    for (std::size_t address = 0; address < kImageCapacity; address += 128) {
      if (address % 0x10000 == 0) {
        full << test::hex_record(4, 0, {0, static_cast<std::uint8_t>(address >> 16)});
      }
      full << test::hex_record(0, static_cast<std::uint16_t>(address & 0xFFFF),
                               std::vector<std::uint8_t>(std::min<std::size_t>(128, kImageCapacity - address), 0x5A));
    }
    full << ":00000001FF\n";
  }
  const std::string missing_port = "/dev/vantrel-no-such-port";

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string stderr_start;  // the first line of stderr begins with this
    std::string stderr_has;
  };
  const Case cases[] = {
      {{"upload", "--program-dir", dir}, cli::kExitUsage, "vantrel-cli: upload needs at least one --port", "usage:"},
      {{"upload", "--port", missing_port, "--part", "0xZZ", "--program-dir", dir},
       cli::kExitUsage, "vantrel-cli: --part needs a number", ""},
      {{"upload", "--port", missing_port, "--bogus"}, cli::kExitUsage, "vantrel-cli: unexpected argument '--bogus'", ""},
      {{"upload", "--port", missing_port, "--pace", "slow", "--program-dir", dir},
       cli::kExitUsage, "vantrel-cli: --pace needs 'fast' or 'faithful', not 'slow'", ""},
      {{"upload", "--port", missing_port, "--pace", "fast", "--program-dir", dir},
       cli::kExitPortFailed, error_line(MessageId::PortOpenFailed), ""},
      {{"upload", "--port", missing_port, "--hex", bad_hex, "--program-dir", dir},
       cli::kExitLoadFailed, "error: Failed to load HEX File " + bad_hex + ": line 2: ", ""},
      {{"upload", "--port", missing_port, "--hex", dir + "/nothing.hex", "--program-dir", dir},
       cli::kExitLoadFailed, "error: Failed to open HEX File " + dir + "/nothing.hex: ", "No such file"},
      {{"upload", "--port", missing_port, "--hex", full_hex, "--program-dir", dir},
       cli::kExitLoadFailed, "error: The HEX File " + full_hex + " fills the whole program memory", "no empty 256-byte block"},
      {{"upload", "--port", missing_port, "--program-dir", dir},
       cli::kExitPortFailed, error_line(MessageId::PortOpenFailed), "  " + missing_port + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.stderr_start);
    Child cli(c.args);
    EXPECT_EQ(cli.wait(), c.exit_code);
    const std::string err = cli.err();
    EXPECT_EQ(err.rfind(c.stderr_start, 0), 0u) << err;
    EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
  }
}

TEST(List, PrintsOnePortNameALine) {
  Child cli({"list"});
  EXPECT_EQ(cli.wait(), cli::kExitOk);
  EXPECT_EQ(cli.err(), "");
  const std::string out = cli.out();
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  EXPECT_EQ(out.find(' '), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel
