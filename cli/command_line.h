// vantrel-cli's option reading, on CLI11. Each command declares its options
// on a CommandLine and parses its arguments once; the CommandLine answers
// --help and -h with the tool's usage text and turns every bad argument into
// the tool's one-line message ("vantrel-cli: --part needs a number ..."),
// followed by the usage text on stderr and exit code 2.
//
// The rules every command shares: "--name value" and "--name=value" both
// work; a single-value option given twice keeps the last value; a
// repeatable option (added with `repeatable`) collects its values in order,
// one per occurrence; an argument no option takes is refused, naming it.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/install_config.h"

namespace vantrel::cli {

class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& app() { return app_; }

  // An option given any number of times, each value taken once, in order.
  CLI::Option* repeatable(const std::string& name, std::vector<std::string>& values);

  // Nothing when the command goes on with what was parsed; otherwise the
  // exit code it ends with: 0 after the usage text went to stdout for
  // --help or -h, 2 after a bad argument was reported on stderr.
  std::optional<int> parse(const std::vector<std::string>& args);

 private:
  // CLI11's complaint about an option in the tool's words, naming the
  // option; nothing for an error that names none.
  std::optional<std::string> reworded(const CLI::ParseError& error) const;

  CLI::App app_;
};

// Numbers are read with parse_u32 (core/install_config.h).
using vantrel::parse_u32;

// "vantrel-cli: <what>", a blank line and the usage text on stderr; returns
// the exit code for bad arguments.
int bad_arguments(const std::string& what);

// Checks of option values. A failed check names the option and what it
// needs: "--part needs a number (decimal or 0x hex), not '0xZZ'", `wants`
// being the words after "needs".

// A number as parse_u32 reads it ("123" or "0x7B") from `min` to `max`,
// handed on in decimal: CLI11's own reading of numbers would take "010" as
// octal and "-1" as 4294967295.
CLI::Validator u32_number(const std::string& wants = "a number", std::uint32_t min = 0,
                          std::uint32_t max = 0xFFFFFFFFu);
// A value `valid` accepts, as the parsers of names below the command line
// decide (pace_from_name, presence_from_name, ...), so that the names and
// their spelling rules live once.
CLI::Validator accepted(std::function<bool(const std::string&)> valid, const std::string& wants);
// The same with the whole text after the option's name given by `complaint`
// for the refused value, for a message that lists many choices.
CLI::Validator accepted_or(std::function<bool(const std::string&)> valid,
                           std::function<std::string(const std::string&)> complaint);

// The options that say which installation is uploaded, shared by `upload`
// and `station`: --program-dir, --hex, --part and --pace. The values stay
// as given (the station weighs them against its station file's); --part has
// been checked to be a number and --pace a pace's name.
struct InstallationOptions {
  std::optional<std::string> program_dir;
  std::optional<std::string> hex;
  std::optional<std::string> part;
  std::optional<std::string> pace;
};
void add_installation_options(CommandLine& line, InstallationOptions& options);

}  // namespace vantrel::cli
