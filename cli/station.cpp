// vantrel-cli station: a production line's station. Slots (fixed, from a
// station file, or every port link in a watched folder) are watched; each
// board that arrives is uploaded once, every attempt goes to the record, and
// the operator sees a table (or one line per event). The station, its
// set-up and its session are station/; this file reads the options into the
// set-up, draws (cli/station_view.h) and runs the main loop until the
// station has finished.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/station_view.h"
#include "cli/terminal.h"
#include "core/installation.h"
#include "platform/main_loop.h"
#include "platform/port_details.h"
#include "platform/system_ports.h"
#include "station/figures.h"
#include "station/pin.h"
#include "station/record.h"
#include "station/station.h"
#include "station/station_input.h"
#include "station/station_session.h"
#include "station/station_setup.h"

namespace vantrel::cli {
namespace {

// Whether the table can be drawn on `stream`, a console or terminal: on
// Windows its virtual-terminal mode (cursor movement, colour) is switched on.
bool table_possible(std::FILE* stream, bool terminal) {
#ifdef _WIN32
  if (!terminal) return false;
  const HANDLE console = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return ::GetConsoleMode(console, &mode) != 0 &&
         ::SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  static_cast<void>(stream);
  return terminal;
#endif
}

// `vantrel-cli station --hash-pin`: the supervisor PIN, read from standard
// input, as the station file's SupervisorPin takes it.
int print_pin_hash() {
  const bool asked = stdin_is_terminal();
  if (asked) {
    std::fprintf(stderr, "supervisor PIN: ");
    std::fflush(stderr);
    hide_typing(true);
  }
  std::string pin;
  for (int c; (c = std::getchar()) != EOF && c != '\n';) pin += static_cast<char>(c);
  if (asked) {
    hide_typing(false);
    std::fprintf(stderr, "\n");
  }
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.empty()) {
    std::fprintf(stderr, "error: no PIN given\n");
    return kExitUsage;
  }
  std::printf("SupervisorPin=%s\n", station::hash_pin(pin).c_str());
  return kExitOk;
}

int report(const station::SetupProblem& problem) {
  std::fprintf(stderr, "%s\n", problem.text.c_str());
  if (problem.exit_code == kExitUsage) std::fprintf(stderr, "\n%s", usage().c_str());
  return problem.exit_code;
}

}  // namespace

int station(const std::vector<std::string>& args) {
  CommandLine command_line;
  CLI::App& app = command_line.app();
  std::vector<std::string> slot_args;
  std::optional<std::string> station_file;
  bool json = false;
  // The command line's values stay text until the set-up weighs them
  // against the station file's, whose values it reads with the same rules.
  struct Given {
    const char* name;
    std::optional<CLI::Validator> check;
    std::optional<std::string> value;
  };
  Given given[] = {
      {"--watch", {}, {}},
      {"--presence",
       accepted([](const std::string& name) { return station::presence_from_name(name).has_value(); },
                "'port' or 'answer'"),
       {}},
      {"--settle", u32_number("a number of milliseconds"), {}},
      {"--retries", u32_number(), {}},
      {"--record", {}, {}},
      {"--boards", u32_number(), {}},
      {"--lock-after", u32_number("a number of failed boards (0: never)"), {}},
      {"--operator", {}, {}},
      {"--work-order", {}, {}},
      {"--ask",
       accepted([](const std::string& list) { return station::ask_list_from_text(list).has_value(); },
                "'operator', 'work-order' or both, separated by a comma"),
       {}},
      {"--serial", accepted([](const std::string& v) { return v == "scan" || v == "none"; }, "'scan' or 'none'"), {}},
      {"--serial-pattern", {}, {}},
      {"--allow-repeat", accepted([](const std::string& v) { return v == "yes" || v == "no"; }, "'yes' or 'no'"), {}},
      {"--publish", {}, {}},
      {"--publish-alarm", u32_number("a number of minutes"), {}},
      {"--when-store-away",
       accepted([](const std::string& v) { return v == "allow" || v == "refuse"; }, "'allow' or 'refuse'"), {}},
  };
  command_line.repeatable("--slot", slot_args)->check(accepted(
      [](const std::string& text) {
        const std::size_t eq = text.find('=');
        return eq != std::string::npos && eq != 0 && eq + 1 != text.size();
      },
      "NAME=PORT"));
  app.add_option("--station-file", station_file);
  for (Given& option : given) {
    CLI::Option* added = app.add_option(option.name, option.value);
    if (option.check) added->check(*option.check);
  }
  InstallationOptions installation_options;
  add_installation_options(command_line, installation_options);
  app.add_flag("--json", json);
  bool hash_pin = false;
  app.add_flag("--hash-pin", hash_pin);
  if (const auto end = command_line.parse(args)) return *end;
  if (hash_pin) return print_pin_hash();

  station::StationArguments arguments;
  arguments.station_file = station_file;
  arguments.slot_args = slot_args;
  for (const Given& option : given) {
    if (option.value) arguments.options.emplace_back(option.name, *option.value);
  }
  const std::pair<const char*, const std::optional<std::string>*> chosen[] = {
      {"--program-dir", &installation_options.program_dir},
      {"--hex", &installation_options.hex},
      {"--part", &installation_options.part},
      {"--pace", &installation_options.pace},
  };
  for (const auto& [name, value] : chosen) {
    if (*value) arguments.options.emplace_back(name, **value);
  }
  station::StationSetup setup;
  if (const auto problem = station::read_station_setup(arguments, system_port_identity, setup)) {
    return report(*problem);
  }

  // The image and the expected part number, as the installer finds them.
  const std::optional<Installation> installation =
      load_upload_installation(setup.program_dir.value_or(executable_dir()), setup.hex);
  if (!installation) return kExitLoadFailed;

  // The loop goes first: everything below uses it until it is destroyed.
  const std::unique_ptr<MainLoop> loop = make_main_loop();
  SystemClock clock;
  StationViewOptions view_options;
  view_options.out = json ? stderr : stdout;
  const bool terminal = json ? stderr_is_terminal() : stdout_is_terminal();
  view_options.table = table_wanted(terminal, std::getenv("TERM")) && table_possible(view_options.out, terminal);
  view_options.columns = [out = view_options.out] { return terminal_columns(out); };
  view_options.colour = view_options.table && !no_color_requested();
  view_options.json = json ? stdout : nullptr;
  view_options.now_ms = station::wall_clock_ms;
  view_options.on_finished = [&loop] { loop->quit(); };
  StationView view(view_options, clock);
  station::SetupProblem problem;
  const std::unique_ptr<station::StationSession> session =
      station::StationSession::start(setup, *installation, *loop, view, &problem);
  if (!session) return report(problem);
  station::Station& station = session->station();
  // What the operator types: unlocks, reruns, a new shift, scans, the
  // start's answers.
  station::StationInput input(
      station, user_name(), [&view](const std::string& text) { view.note(text); }, hide_typing);
  const std::unique_ptr<LineReader> typed = read_lines(*loop, [&input](const std::string& line) { input.line(line); });

  if (!station.done()) {
    loop->run([&] {
      view.note("stopping: uploads in progress are cancelled");
      station.stop();
    });
  }
  view.close();

  const station::Totals& totals = station.totals();
  std::FILE* out = view_options.out;
  for (const station::SlotInfo& slot : station.slot_list()) {
    std::fprintf(out, "slot %s: boards %u, PASS %u, FAIL %u\n", slot.name.c_str(), slot.passed + slot.failed,
                 slot.passed, slot.failed);
  }
  std::fprintf(out, "total: boards %u, PASS %u, FAIL %u, yield %s, attempts %u\n", totals.boards, totals.passed,
               totals.failed, station::yield_text(totals.passed, totals.boards).c_str(), totals.attempts);
  std::fprintf(out, "record: %s\n", session->record_path().c_str());
  std::fflush(out);
  if (station.record_broken()) return kExitLoadFailed;
  return station.cancelled_any() ? kExitCancelled : kExitOk;
}

}  // namespace vantrel::cli
