// The option reading every vantrel-cli command shares: the forms a value
// may take, repeated options, numbers, and the installation options that
// upload and station declare once.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"

namespace vantrel::cli {
namespace {

// A command with one option of each kind the tool's commands use.
struct Parsed {
  std::vector<std::string> ports;
  std::optional<std::string> hex;
  std::optional<std::uint32_t> part;
  std::uint32_t block = 7;
  bool json = false;
  std::vector<std::string> files;
};

// Builds a fresh CommandLine for each call and binds every option to a field of `parsed`, then
// returns what CommandLine::parse returns. Per the tests, that is nullopt when the command should
// go on, kExitOk after help, and kExitUsage after a bad argument.
std::optional<int> parse(const std::vector<std::string>& args, Parsed& parsed) {
  CommandLine command_line;
  CLI::App& app = command_line.app();
  // --port goes through repeatable, so each occurrence is appended in order. --hex and --block are
  // single-valued, and for them the last occurrence wins.
  command_line.repeatable("--port", parsed.ports);
  app.add_option("--hex", parsed.hex);
  // u32_number reads decimal or 0x/0X hex into a uint32_t. Per the cases, "010" reads as 10, while
  // "nine", "0x", "-1" and 4294967296 are usage errors.
  app.add_option("--part", parsed.part)->transform(u32_number("a number (decimal or 0x hex)"));
  // With the transform but no value given, the field keeps its initial 7, as the "nothing given"
  // case expects.
  app.add_option("--block", parsed.block)->transform(u32_number());
  app.add_flag("--json", parsed.json);
  // Words that are not options land here in order, even when options sit between them.
  app.add_option("FILE", parsed.files);
  return command_line.parse(args);
}

// Each case parses into a fresh Parsed and compares every field. So a case also proves that the
// options it does not mention keep their defaults.
TEST(CommandLine, EveryFormOfAGoodArgumentReachesItsTarget) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> ports;
    std::optional<std::string> hex;
    std::optional<std::uint32_t> part;
    std::uint32_t block;
    bool json;
    std::vector<std::string> files;
  } cases[] = {
      {"nothing given keeps the defaults", {}, {}, {}, {}, 7, false, {}},
      {"--name value and --name=value", {"--hex", "a.hex", "--part=12"}, {}, "a.hex", 12, 7, false, {}},
      {"the last of a single value wins", {"--hex=a.hex", "--hex", "b.hex", "--block", "1", "--block=2"},
       {}, "b.hex", {}, 2, false, {}},
      {"repeated ports keep their order, either form",
       {"--port", "ttyUSB1", "--port=ttyUSB0", "--json", "--port", "/dev/pts/7"},
       {"ttyUSB1", "ttyUSB0", "/dev/pts/7"}, {}, {}, 7, true, {}},
      {"0x hex, either case", {"--part", "0x00B00417", "--block=0XfF"}, {}, {}, 0x00B00417u, 255, false, {}},
      {"a leading zero is decimal, not octal", {"--block", "010"}, {}, {}, {}, 10, false, {}},
      {"the largest 32-bit number", {"--part", "4294967295", "--block", "0xFFFFFFFF"},
       {}, {}, 0xFFFFFFFFu, 0xFFFFFFFFu, false, {}},
      {"a value that looks like an option is a value", {"--hex", "--json"}, {}, "--json", {}, 7, false, {}},
      {"positionals among options, in order", {"first.jsonl", "--json", "second.jsonl"},
       {}, {}, {}, 7, true, {"first.jsonl", "second.jsonl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed parsed;
    // nullopt means the parse succeeded and the command would go on to run.
    EXPECT_EQ(parse(c.args, parsed), std::nullopt);
    EXPECT_EQ(parsed.ports, c.ports);
    EXPECT_EQ(parsed.hex, c.hex);
    EXPECT_EQ(parsed.part, c.part);
    EXPECT_EQ(parsed.block, c.block);
    EXPECT_EQ(parsed.json, c.json);
    EXPECT_EQ(parsed.files, c.files);
  }
}

// Both streams are captured around the parse, since help and error text are written during parsing
// itself.
TEST(CommandLine, HelpEndsTheCommandWithSuccessAndABadArgumentWithUsage) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--help"}, kExitOk},
      {{"-h", "--json"}, kExitOk},
      {{"--part", "nine", "--help"}, kExitOk},  // --help wins over a mistake beside it
      {{"--part", "nine"}, kExitUsage},
      {{"--part", "4294967296"}, kExitUsage},
      {{"--block", "-1"}, kExitUsage},
      {{"--block=0x"}, kExitUsage},
      {{"--hex"}, kExitUsage},
      {{"--port", "a", "b", "--bogus"}, kExitUsage},
      {{"--json=maybe"}, kExitUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Parsed parsed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::optional<int> end = parse(c.args, parsed);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // In the error case, stderr holds the error line, a blank line, then the usage. The text after
    // the first "\n\n" must equal usage() exactly.
    EXPECT_EQ(end, c.code);
    // The one usage text, on stdout when asked for, else after the error on stderr.
    EXPECT_EQ(c.code == kExitOk ? out : err.substr(err.find("\n\n") + 2), usage());
    // The other stream must stay empty: help writes nothing to stderr, and an error writes nothing
    // to stdout.
    EXPECT_EQ(c.code == kExitOk ? err : out, "");
  }
}

// The station weighs these against its station file's values and names the
// one that fails: they stay as given, and are checked all the same.
TEST(CommandLine, InstallationOptionsStayAsGivenOnceChecked) {
  {
    CommandLine command_line;
    InstallationOptions options;
    add_installation_options(command_line, options);
    // --part is given twice. "0x10" is checked, then replaced by the later "010", which is kept as
    // text rather than converted.
    EXPECT_EQ(command_line.parse({"--program-dir=/opt/line", "--hex", "a.hex", "--part", "0x10", "--pace", "Fast",
                                  "--part=010"}),
              std::nullopt);
    EXPECT_EQ(options.program_dir, "/opt/line");
    EXPECT_EQ(options.hex, "a.hex");
    EXPECT_EQ(options.part, "010");
    EXPECT_EQ(options.pace, "Fast");  // a pace's name is read without regard to case
  }
  // Each bad argument is parsed alone, so the first stderr line is about that argument.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--part", "0xZZ"},
                                              std::vector<std::string>{"--pace", "slow"}}) {
    SCOPED_TRACE(bad.back());
    CommandLine command_line;
    InstallationOptions options;
    add_installation_options(command_line, options);
    testing::internal::CaptureStderr();
    EXPECT_EQ(command_line.parse(bad), kExitUsage);
    const std::string err = testing::internal::GetCapturedStderr();
    // The expected first line for the pace case is "vantrel-cli: --pace needs 'fast' or
    // 'faithful', not 'slow'". "slow" fails even though case is ignored, because it is no pace's
    // name.
    EXPECT_EQ(err.substr(0, err.find('\n')), "vantrel-cli: " + bad.front() + " needs " +
                                                 (bad.front() == "--part" ? "a number (decimal or 0x hex)"
                                                                          : "'fast' or 'faithful'") +
                                                 ", not '" + bad.back() + "'");
  }
}

}  // namespace
}  // namespace vantrel::cli
