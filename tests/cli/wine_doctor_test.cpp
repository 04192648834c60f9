// The port diagnosis and the doctor of vantrel-cli.exe under wine: a COM
// port mapped to nothing is "not present", both when an upload cannot open
// it and in the doctor; one of the session's ports whose link leads nowhere
// opens (under wine) but takes no serial settings, and says so; a port
// mapped to a simulated controller opens, and the doctor lists the
// session's ports.
//
// A Linux program run by the Windows test stage inside the wine session of
// scripts/wine-session (tests/support/wine_session.h); COM5 and COM6 are the
// session's ports, unmapped unless a test maps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"
#include "tests/cli/windows_cli.h"

namespace vantrel {
namespace {

using test::unix_lines;

constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kSmallImage = 1000;  // bytes: 4 data blocks and the all-0xFF one

using test::WindowsCli;
using WineDoctorTest = test::WineSessionTest;

[[gnu::noinline]] sim::SimOptions controller_options() {
  sim::SimOptions o;
  o.part_number = kPart;
  return o;
}

TEST_F(WineDoctorTest, APortMappedToNothingIsNotPresent) {
  test::Installation installation(kPart, kSmallImage);
  // COM9: no device behind it at all (the session maps COM5 and COM6 only).
  WindowsCli upload({"upload", "--port", "COM9", "--program-dir", test::windows_path(installation.dir())});
  EXPECT_EQ(upload.wait(), cli::kExitPortFailed);
  const std::string err = unix_lines(upload.err());
  EXPECT_EQ(err.rfind("error: Unable to open serial port, please make sure correct COM port is selected.\n"
                      "  COM9: not present (unplugged?)\n  COM9: ",
                      0),
            0u)
      << err;

  WindowsCli doctor({"doctor", "--port", "COM9"});
  EXPECT_EQ(doctor.wait(), 1);
  EXPECT_NE(unix_lines(doctor.out()).find("\xE2\x9C\x97 COM9: not present (unplugged?) ("), std::string::npos)
      << doctor.out();
}

TEST_F(WineDoctorTest, APortWhoseLinkLeadsNowhereIsNoSerialPort) {
  test::Installation installation(kPart, kSmallImage);
  WindowsCli upload({"upload", "--port", "COM5", "--program-dir", test::windows_path(installation.dir())});
  EXPECT_EQ(upload.wait(), cli::kExitPortFailed);
  EXPECT_NE(unix_lines(upload.err()).find("  COM5: not a serial port: the device takes no serial settings\n"),
            std::string::npos)
      << upload.err();
}

TEST_F(WineDoctorTest, AMappedPortOpensAndTheListIsTheSessions) {
  sim::SimulatedController controller(controller_options());
  ASSERT_TRUE(controller.start());
  const test::ComPortMapping mapping("COM6", controller.port_name());
  WindowsCli named({"doctor", "--port", "COM6", "--json"});
  EXPECT_EQ(named.wait(), 0) << named.out() << named.err();
  EXPECT_NE(named.out().find("\"text\": \"opens: no other program uses it\""), std::string::npos) << named.out();
  EXPECT_NE(named.out().find("\"ok\": true"), std::string::npos);

  WindowsCli listed({"doctor"});
  EXPECT_EQ(listed.wait(), 0) << listed.out();
  const std::string out = unix_lines(listed.out());
  EXPECT_NE(out.find("\xE2\x9C\x93 COM5"), std::string::npos) << out;
  EXPECT_NE(out.find("\xE2\x9C\x93 COM6"), std::string::npos) << out;
  EXPECT_NE(out.find("only checked for a port named with --port"), std::string::npos) << out;
  EXPECT_EQ(out.find("opens"), std::string::npos) << "no port opened without --port";
}

}  // namespace
}  // namespace vantrel
