// vantrel-cli simulate end to end: the simulator in one process, the upload
// in another, talking over the terminal whose path the simulator prints.
#include <signal.h>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "tests/cli/cli_test_support.h"

namespace vantrel {
namespace {

using test::Child;
using test::Installation;

TEST(Simulate, ServesOneUploadAndWritesTheImageItReceived) {
  Installation installation(0x00B00417, 700);
  const std::string image_out = (installation.dir() / "received.bin").string();
  // The part number comes from the installation when --part is not given.
  Child simulator({"simulate", "--program-dir", installation.dir().string(), "--image-out", image_out});
  const std::string port = simulator.first_line();
  ASSERT_EQ(port.rfind("/dev/", 0), 0u) << simulator.out() << simulator.err();

  Child upload({"upload", "--port", port, "--program-dir", installation.dir().string()});
  EXPECT_EQ(upload.wait(), cli::kExitOk) << upload.err();
  EXPECT_EQ(simulator.wait(std::chrono::seconds(10)), cli::kExitOk) << simulator.out();

  const std::string out = simulator.out();
  EXPECT_NE(out.find("completed: yes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("blocks received: 4\n"), std::string::npos) << out;  // 3 with data, then the all-0xFF one
  EXPECT_EQ(out.find("problem:"), std::string::npos) << out;
  const std::string received = test::read_text(image_out);
  const std::vector<std::uint8_t> expected = installation.expected_upload();
  EXPECT_EQ(std::vector<std::uint8_t>(received.begin(), received.end()), expected);
}

TEST(Simulate, MisbehavesAsToldAndReportsAnUnfinishedUpload) {
  struct Case {
    std::vector<std::string> options;
    int upload_exit;
  };
  const Case cases[] = {
      {{"--fault", "nak-block", "--block", "1"}, cli::kExitNak},
      {{"--part", "0x1234"}, cli::kExitWrongController},
  };
  Installation installation(0x00B00417, 700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    std::vector<std::string> args = {"simulate", "--program-dir", installation.dir().string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child simulator(args);
    const std::string port = simulator.first_line();
    ASSERT_FALSE(port.empty()) << simulator.err();
    Child upload({"upload", "--port", port, "--program-dir", installation.dir().string()});
    EXPECT_EQ(upload.wait(), c.upload_exit) << upload.err();

    // It runs until stopped, then says the upload did not complete.
    ::kill(simulator.pid(), SIGTERM);
    EXPECT_EQ(simulator.wait(std::chrono::seconds(10)), cli::kExitUnexpected);
    EXPECT_NE(simulator.out().find("completed: no\n"), std::string::npos) << simulator.out();
  }
}

TEST(Simulate, RefusesUnknownFaults) {
  Child simulator({"simulate", "--fault", "sulk"});
  EXPECT_EQ(simulator.wait(), cli::kExitUsage);
  EXPECT_NE(simulator.err().find("unknown fault 'sulk' (one of: none, stale-bytes,"), std::string::npos)
      << simulator.err();
}

}  // namespace
}  // namespace vantrel
