// vantrel-cli's bad arguments across its commands, run as the real program:
// each ends with exit code 2, one line that names the option at fault, and
// the usage text; and the forms a good argument may take, end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace vantrel::test {
namespace {

// The part number passed to Installation, which writes it as the HEX file's part-number record at
// address 0.
constexpr std::uint32_t kPart = 0x00B00417;
// Bytes of made-up program: Installation writes 16-byte records from address 6 up to this size, so
// 1000 gives 63 data records (addresses 6, 22, ..., 998, the last holding 2 bytes).
constexpr std::size_t kSmallImage = 1000;

// Each case runs the real program and must fail on its arguments alone, with nothing on standard
// output and no bench folder left behind.
TEST(Arguments, EveryCommandRefusesABadArgumentNamingIt) {
  Installation installation(kPart, kSmallImage);
  // The path lies inside the installation's temporary folder, so the destructor removes it even if
  // some case did create it.
  const std::string bench = (installation.dir() / "bench").string();  // never made by a refused command
  // A path that names no device; each case using it still expects the argument refusal's first
  // line, so the test fails if the program reports the port instead.
  const std::string port = "/dev/vantrel-no-such-port";
  // args follows the program name; first_line is the exact first line expected on standard error.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"inspect", "--image-out"}, "vantrel-cli: option --image-out needs a value"},
      {{"inspect", "stray"}, "vantrel-cli: unexpected argument 'stray'"},
      {{"inspect", "-x"}, "vantrel-cli: unexpected argument '-x'"},
      {{"inspect", "-hex", "a.hex"}, "vantrel-cli: unexpected argument '-hex'"},  // not -h grouped with -e -x
      {{"list", "--long", "--bogus=1"}, "vantrel-cli: unexpected argument '--bogus=1'"},
      {{"list", "--json=maybe"}, "vantrel-cli: --json needs no value, not 'maybe'"},
      {{"upload", "--port"}, "vantrel-cli: option --port needs a value"},
      {{"upload", "--port", port, "extra"}, "vantrel-cli: unexpected argument 'extra'"},
      {{"upload", "--port", port, "--part", "4294967296"},
       "vantrel-cli: --part needs a number (decimal or 0x hex), not '4294967296'"},
      {{"upload", "--port=" + port, "--pace=FASTER"}, "vantrel-cli: --pace needs 'fast' or 'faithful', not 'FASTER'"},
      {{"upload", "--port", port, "--trace=sometimes"}, "vantrel-cli: --trace needs no value, not 'sometimes'"},
      {{"simulate", "--block", "three"}, "vantrel-cli: --block needs a number, not 'three'"},
      {{"simulate", "--delay-ms=-5"}, "vantrel-cli: --delay-ms needs a number, not '-5'"},
      {{"simulate", "--part", "0x1FFFFFFFF"}, "vantrel-cli: --part needs a number (decimal or 0x hex), not '0x1FFFFFFFF'"},
      {{"simulate", "--fault", "sulk"},
       "vantrel-cli: --fault names an unknown fault 'sulk' (one of: none, stale-bytes, nak-upload-request, nak-block, "
       "never-answer, slow-answer, split-reply, extra-bytes-after-reply, garbage-answer, silent-at-block, "
       "hang-up-at-block, double-ack, double-ack-then-nak)"},
      {{"simulate", "--bench"}, "vantrel-cli: option --bench needs a value"},
      {{"simulate", "--bench", bench, "--slots", "0"}, "vantrel-cli: --slots needs a number from 1 to 64, not '0'"},
      {{"simulate", "--bench=" + bench, "--slots=65"}, "vantrel-cli: --slots needs a number from 1 to 64, not '65'"},
      {{"simulate", "--bench", bench, "--fault-rate", "1.5"},
       "vantrel-cli: --fault-rate needs a fraction from 0 to 1, not '1.5'"},
      {{"simulate", "--bench", bench, "--seed", "0x"}, "vantrel-cli: --seed needs a number, not '0x'"},
      {{"simulate", "--bench", bench, "--fault", "none"}, "vantrel-cli: unexpected argument '--fault'"},
      {{"doctor", "--port"}, "vantrel-cli: option --port needs a value"},
      {{"doctor", "--json", "--verbose"}, "vantrel-cli: unexpected argument '--verbose'"},
      {{"station", "--slot", "=ttyUSB0"}, "vantrel-cli: --slot needs NAME=PORT, not '=ttyUSB0'"},
      {{"station", "--slot", "A=" + port, "--settle", "soon"},
       "vantrel-cli: --settle needs a number of milliseconds, not 'soon'"},
      {{"station", "--slot", "A=" + port, "--retries=-1"}, "vantrel-cli: --retries needs a number, not '-1'"},
      {{"station", "--slot", "A=" + port, "--boards", "1.5"}, "vantrel-cli: --boards needs a number, not '1.5'"},
      {{"station", "--slot", "A=" + port, "--part", "B00417"},
       "vantrel-cli: --part needs a number (decimal or 0x hex), not 'B00417'"},
      {{"station", "--slot", "A=" + port, "--pace", "slow"}, "vantrel-cli: --pace needs 'fast' or 'faithful', not 'slow'"},
      {{"station", "--watch"}, "vantrel-cli: option --watch needs a value"},
      {{"records", "a.jsonl", "--format"}, "vantrel-cli: option --format needs a value"},
      {{"records", "a.jsonl", "--format=XML"}, "vantrel-cli: --format needs 'summary', 'csv' or 'json', not 'XML'"},
  };
  for (const auto& c : cases) {
    // The expected line labels any failure, so a failing case can be told apart in a loop of many.
    SCOPED_TRACE(c.first_line);
    Child cli(c.args);
    EXPECT_EQ(cli.wait(), 2);
    const std::string err = cli.err();
    // Only the text up to the first newline is compared; with no newline, find gives npos and
    // substr keeps the whole of err.
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line);
    // The usage text must follow the refusal after one empty line, not stand in place of it.
    EXPECT_NE(err.find("\n\nusage: vantrel-cli <command> [options]\n"), std::string::npos) << err;
    EXPECT_EQ(cli.out(), "");
  }
  // Checked once after every case: no refused simulate --bench command made the bench folder.
  EXPECT_FALSE(std::filesystem::exists(bench));
}

TEST(Arguments, GoodFormsEndToEnd) {
  Installation installation(kPart, kSmallImage);
  const std::string dir = installation.dir().string();
  const std::string hex = installation.hex_path().string();
  // The last --hex wins, --name=value and --name value mix, and a second
  // --program-dir replaces the first.
  Child cli({"inspect", "--program-dir=/nowhere", "--hex", "/nowhere/a.hex", "--program-dir", dir, "--hex=" + hex});
  // ASSERT stops the test here, since the output checks below mean nothing if the program failed;
  // standard error is shown to explain the exit code.
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  // The shown hex file is the last --hex, given in the = form, not /nowhere/a.hex.
  EXPECT_NE(cli.out().find("hex file: " + hex + "\n"), std::string::npos) << cli.out();
  // The settings path follows the second --program-dir: dir plus /Data/Vantrel.ini, the file
  // Installation wrote.
  EXPECT_NE(cli.out().find("settings: " + dir + "/Data/Vantrel.ini\n"), std::string::npos) << cli.out();

  // Help is asked for after a command, before an unknown option (--bogus), and after a bad
  // --format value (xml); in each case help wins over the error.
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"upload", "--help"}, std::vector<std::string>{"station", "-h", "--bogus"},
        std::vector<std::string>{"records", "--format", "xml", "--help"}}) {
    SCOPED_TRACE(help.front());
    Child asked(help);
    EXPECT_EQ(asked.wait(), 0);
    // rfind with position 0 can only match at 0, so this is a starts-with test on standard output.
    EXPECT_EQ(asked.out().rfind("usage: vantrel-cli <command> [options]\n", 0), 0u) << asked.out();
    // Neither the unknown option nor the bad format value is reported once help was asked for.
    EXPECT_EQ(asked.err(), "");
  }
}

}  // namespace
}  // namespace vantrel::test
