#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/cli.h"
#include "core/hex_image.h"
#include "core/upload_pace.h"

namespace vantrel::cli {

int bad_arguments(const std::string& what) {
  std::fprintf(stderr, "vantrel-cli: %s\n\n%s", what.c_str(), usage().c_str());
  return kExitUsage;
}

CommandLine::CommandLine() {
  // The usage text is the tool's own (cli/commands.cpp), for every command,
  // and parse() looks for --help and -h itself: as CLI11 options, "-h" would
  // also be found in "-hex", which CLI11 reads as short options grouped.
  app_.set_help_flag();
  // Left-over arguments are reported by parse(), naming the first.
  app_.allow_extras();
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* CommandLine::repeatable(const std::string& name, std::vector<std::string>& values) {
  // One value per occurrence: "--port a b" leaves b over, as a mistake.
  return app_.add_option(name, values)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

std::optional<std::string> CommandLine::reworded(const CLI::ParseError& error) const {
  const std::string message = error.what();
  for (const CLI::Option* option : app_.get_options()) {
    const std::string name = option->get_name();
    if (message.rfind(name + ": ", 0) == 0) {
      if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return "option " + name + " needs a value";
      // The checks below word their complaint to follow the option's name.
      if (dynamic_cast<const CLI::ValidationError*>(&error)) return name + " " + message.substr(name.size() + 2);
    }
    // Numbers are checked and handed on in decimal before CLI11 converts
    // them, so only a switch given a value it cannot read ends here.
    const std::string conversion = "Could not convert: " + name + " = ";
    if (dynamic_cast<const CLI::ConversionError*>(&error) && message.rfind(conversion, 0) == 0) {
      return name + " needs no value, not '" + message.substr(conversion.size()) + "'";
    }
  }
  return std::nullopt;
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args) {
  std::string bad;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    app_.parse(reversed);
    if (!app_.remaining().empty()) bad = "unexpected argument '" + app_.remaining().front() + "'";
  } catch (const CLI::ParseError& error) {
    bad = reworded(error).value_or(error.what());
  }
  // --help wins over any mistake beside it, as it always has.
  const bool help =
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  if (help) {
    std::fputs(usage().c_str(), stdout);
    return kExitOk;
  }
  if (!bad.empty()) return bad_arguments(bad);
  return std::nullopt;
}

CLI::Validator u32_number(const std::string& wants, std::uint32_t min, std::uint32_t max) {
  return CLI::Validator(
      [wants, min, max](std::string& value) -> std::string {
        const std::optional<std::uint32_t> number = parse_u32(value);
        if (!number || *number < min || *number > max) return "needs " + wants + ", not '" + value + "'";
        value = std::to_string(*number);
        return "";
      },
      "NUMBER");
}

CLI::Validator accepted(std::function<bool(const std::string&)> valid, const std::string& wants) {
  return accepted_or(std::move(valid), [wants](const std::string& value) {
    return "needs " + wants + ", not '" + value + "'";
  });
}

CLI::Validator accepted_or(std::function<bool(const std::string&)> valid,
                           std::function<std::string(const std::string&)> complaint) {
  return CLI::Validator(
      [valid = std::move(valid), complaint = std::move(complaint)](std::string& value) -> std::string {
        return valid(value) ? std::string() : complaint(value);
      },
      "NAME");
}

void add_installation_options(CommandLine& line, InstallationOptions& options) {
  CLI::App& app = line.app();
  app.add_option("--program-dir", options.program_dir);
  app.add_option("--hex", options.hex);
  // Checked, not rewritten: the station hands the text on with its source.
  // Checked, not rewritten (check() hands the check a copy): the station
  // reports a value with where it came from, as given.
  app.add_option("--part", options.part)->check(u32_number("a number (decimal or 0x hex)"));
  app.add_option("--pace", options.pace)
      ->check(accepted([](const std::string& name) { return pace_from_name(name).has_value(); },
                       "'fast' or 'faithful'"));
}

}  // namespace vantrel::cli
