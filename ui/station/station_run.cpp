/*
 * Turns the station window's command line into a StationCommandLine and then builds a running
 * station from it. read_station_command_line only checks and collects: each value option is handed
 * on unchanged as a name/value pair for the station's own setup reader. StationRun::start then
 * goes step by step: it makes the optional simulated bench's folder, reads the setup, loads and
 * checks the image, words the header's facts, starts the bench, and creates the presenter before
 * the session that reports to it, attaching it once the session runs. Parts holds all of it and
 * tears it down in a fixed order.
 */
#include "ui/station/station_run.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>

#include "core/hex_file.h"
#include "core/install_config.h"
#include "core/installation.h"
#include "core/sha256.h"
#include "core/upload_outcome.h"
#include "platform/port_details.h"
#include "station/station_session.h"

#ifndef _WIN32
#include <unistd.h>

#include "sim/simulated_bench.h"
#endif

namespace vantrel::ui {
namespace {

// The options of `vantrel-cli station` that take a value, by name.
constexpr const char* kValueOptions[] = {
    "--watch",    "--presence",   "--settle",   "--retries",        "--record",       "--boards",
    "--lock-after", "--operator", "--work-order", "--serial",       "--serial-pattern", "--allow-repeat",
    "--program-dir", "--hex",     "--part",     "--pace",           "--sound",
};

// The program's name goes first, and kExitUsage is the exit code, for every complaint about the
// command line.
station::SetupProblem bad_argument(const std::string& text) {
  return {std::string(kStationProgram) + ": " + text, kExitUsage};
}

// Who works the station, for the record's events, where none is named.
std::string user_name() {
  // Takes the first of these environment variables that is set and not empty; "operator" when none
  // is.
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "operator";
}

}  // namespace

std::string station_window_usage() {
  return std::string("usage: ") + kStationProgram +
         " [STATION-FILE] [--station-file FILE] [--slot NAME=PORT ...] [--watch DIR]\n"
         "       [--presence port|answer] [--settle MS] [--retries N] [--record FILE] [--boards N]\n"
         "       [--lock-after N] [--operator NAME] [--work-order TEXT] [--serial scan|none]\n"
         "       [--serial-pattern REGEX] [--allow-repeat yes|no] [--sound on|off]\n"
         "       [--program-dir DIR] [--hex FILE] [--part N] [--pace fast|faithful]\n"
         "       [--simulate N [--simulate-fail K ...] [--fault-rate P]]\n"
         "The station's options and station file are vantrel-cli station's. --simulate N runs a\n"
         "simulated bench of N slots inside the program (Linux); every board of slot K fails with\n"
         "--simulate-fail K, a fraction P of all boards with --fault-rate P.\n";
}

// Fills `command_line` only when every check passes; on any problem it returns that problem and
// leaves `command_line` as it was.
std::optional<station::SetupProblem> read_station_command_line(const std::vector<std::string>& args,
                                                                StationCommandLine& command_line) {
  CLI::App app;
  app.set_help_flag();
  app.allow_windows_style_options(false);
  std::vector<std::string> positional;
  std::optional<std::string> station_file;
  std::vector<std::string> slots;
  // One optional per entry of kValueOptions, at the same index. Only the given ones are passed on,
  // in the array's order rather than the command line's.
  std::optional<std::string> values[std::size(kValueOptions)];
  bool help = false;
  int simulate = 0;
  std::vector<int> failing;
  double fault_rate = 0.0;
  std::optional<std::uint32_t> removal_ms;
  app.add_option("FILE", positional);
  app.add_option("--station-file", station_file);
  // --slot may be repeated, each time with one value, and every occurrence is kept.
  app.add_option("--slot", slots)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1);
  for (std::size_t i = 0; i < std::size(kValueOptions); ++i) app.add_option(kValueOptions[i], values[i]);
  app.add_flag("--help,-h", help);
  // When the option is absent it stays 0, and 0 means no simulated bench; an explicit value must
  // be between 1 and 64.
  app.add_option("--simulate", simulate)->check(CLI::Range(1, 64));
  app.add_option("--simulate-fail", failing)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1);
  app.add_option("--fault-rate", fault_rate)->check(CLI::Range(0.0, 1.0));
  app.add_option("--simulate-removal-ms", removal_ms);
  // CLI11's vector overload of parse() takes its arguments last-first, so the list is reversed
  // before it is handed over.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    return bad_argument(error.what());
  }
  // With "a.station b.station", for example, the complaint names b.station.
  if (positional.size() > 1) return bad_argument("one station file, not '" + positional[1] + "' as well");
  if (!positional.empty() && station_file) return bad_argument("a station file and --station-file: one of them");
  // A fault rate of 0.0 counts as not given, so "--fault-rate 0" alone is accepted without
  // --simulate.
  if ((!failing.empty() || fault_rate > 0.0) && simulate == 0) {
    return bad_argument("--simulate-fail and --fault-rate need --simulate N");
  }
  command_line.help = help;
  command_line.simulate = simulate;
  command_line.simulate_failing = failing;
  command_line.simulate_fault_rate = fault_rate;
  command_line.simulate_removal_ms = removal_ms;
  station::StationArguments& arguments = command_line.arguments;
  // At most one of the two is set (checked above), so the positional file is used when given and
  // --station-file otherwise.
  arguments.station_file = !positional.empty() ? std::optional(positional.front()) : station_file;
  arguments.slot_args = slots;
  for (std::size_t i = 0; i < std::size(kValueOptions); ++i) {
    if (values[i]) arguments.options.emplace_back(kValueOptions[i], *values[i]);
  }
  return std::nullopt;
}

struct StationRun::Parts {
  std::string bench_folder;
  station::StationSetup setup;
  Installation installation;
  std::unique_ptr<StationPresenter> presenter;
#ifndef _WIN32
  std::unique_ptr<sim::SimulatedBench> bench;
#endif
  std::unique_ptr<station::StationSession> session;

  // Resets the session, then the bench, before removing the folder, so the session's ports close
  // before the boards behind them go. Errors from removing the folder are ignored.
  ~Parts() {
    // The session's ports first, then the boards behind them.
    session.reset();
#ifndef _WIN32
    bench.reset();
#endif
    if (!bench_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(bench_folder, ignored);
    }
  }
};

std::unique_ptr<StationRun> StationRun::start(const StationCommandLine& command_line, MainLoop& loop,
                                              StationWindowView& view, Clock& clock,
                                              station::SetupProblem* problem) {
  // Stores the problem only when the caller passed somewhere to put it; start returns null on
  // every failure either way.
  const auto fail = [problem](station::SetupProblem p) -> std::unique_ptr<StationRun> {
    if (problem) *problem = std::move(p);
    return nullptr;
  };
  auto parts = std::make_unique<Parts>();
  station::StationArguments arguments = command_line.arguments;
  if (command_line.simulate > 0) {
#ifdef _WIN32
    return fail(bad_argument("--simulate needs pseudo-terminals, which Windows does not have"));
#else
    // The bench's slots replace the file's: its links appear in a folder of its own.
    std::string folder = (std::filesystem::temp_directory_path() / "vantrel-station-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in `folder` in place and creates the folder. An appended --watch
    // then makes the setup watch that folder.
    if (::mkdtemp(folder.data()) == nullptr) return fail({"error: no folder for the simulated bench", kExitUnexpected});
    parts->bench_folder = folder;
    arguments.options.emplace_back("--watch", folder);
#endif
  }
  if (auto setup_problem = station::read_station_setup(arguments, system_port_identity, parts->setup)) {
    std::string& text = setup_problem->text;
    // "vantrel-cli" is 11 characters, so for example "vantrel-cli: bad --settle" becomes
    // kStationProgram followed by ": bad --settle".
    if (text.rfind("vantrel-cli: ", 0) == 0) text = std::string(kStationProgram) + text.substr(11);
    return fail(*setup_problem);
  }
  station::StationSetup& setup = parts->setup;
  // The simulated bench's slots replace any fixed slots from the file or the command line.
  if (command_line.simulate > 0) setup.fixed_slots.clear();

  // The image and the expected part number, as the console finds them.
  parts->installation = load_installation(setup.program_dir.value_or(executable_dir()), setup.hex);
  Installation& installation = parts->installation;
  if (!installation.load) {
    return fail({"error: " + hex_file_message(installation.hex_path, installation.load).line_text(),
                 kExitLoadFailed});
  }
  // An image with an extent of 0 is treated as having no end block. This is a load failure, even
  // though the file itself was read.
  if (installation.image->extent == 0) {
    return fail({"error: " + hex_no_end_block_message(installation.hex_path).line_text(), kExitLoadFailed});
  }

  StationFacts facts;
  facts.image_path = installation.hex_path;
  // The hash covers the image's bytes up to its extent only.
  facts.image_sha256 = sha256_hex(installation.image->bytes.data(), installation.image->extent);
  // A part number or pace from the setup wins over the installation's own.
  facts.part_number = setup.part.value_or(installation.expected_part_number);
  facts.pace = setup.pace.value_or(installation.config.upload_pace);
  facts.operator_name = setup.config.operator_name;
  facts.work_order = setup.config.work_order;
  facts.record_path = setup.record_path;
  facts.sound = setup.sound;
  // Names the operator in the record's events; when the setup gives no operator name, the user's
  // login name is used instead.
  facts.by = setup.config.operator_name.empty() ? user_name() : setup.config.operator_name;

#ifndef _WIN32
  if (command_line.simulate > 0) {
    sim::BenchOptions options;
    options.dir = parts->bench_folder;
    options.slots = command_line.simulate;
    options.fault_rate = command_line.simulate_fault_rate;
    options.part = facts.part_number;
    // Integer division drops a partial last block, and std::max keeps an image smaller than one
    // block at 1.
    options.blocks = std::max<std::uint32_t>(installation.image->extent / static_cast<std::uint32_t>(kBlockSize), 1);
    options.failing_slots = command_line.simulate_failing;
    if (command_line.simulate_removal_ms) options.removal_ms = *command_line.simulate_removal_ms;
    parts->bench = std::make_unique<sim::SimulatedBench>(options, nullptr);
    std::string error;
    if (!parts->bench->start(&error)) return fail({"error: " + error, kExitUnexpected});
  }
#endif

  // The presenter has to exist before the session, because the session is started with the
  // presenter as its observer. It is attached to the station only after the session has started.
  parts->presenter = std::make_unique<StationPresenter>(view, facts, clock);
  parts->presenter->set_trace(StationTrace::from_environment());
  station::SetupProblem session_problem;
  parts->session = station::StationSession::start(setup, installation, loop, *parts->presenter, &session_problem);
  if (!parts->session) return fail(session_problem);
  parts->presenter->attach(parts->session->station());
#ifndef _WIN32
  // The bench's boards start running only after the presenter has been attached to the station.
  if (parts->bench) parts->bench->run_in_background();
#endif
  // A plain new is used here because make_unique cannot call StationRun's constructor, which takes
  // Parts.
  return std::unique_ptr<StationRun>(new StationRun(std::move(parts)));
}

StationRun::StationRun(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
StationRun::~StationRun() = default;

// Valid as long as the StationRun lives: start returns a run only after both the presenter and the
// session exist.
StationPresenter& StationRun::presenter() { return *parts_->presenter; }
station::Station& StationRun::station() { return parts_->session->station(); }
const station::StationSetup& StationRun::setup() const { return parts_->setup; }
const std::string& StationRun::bench_folder() const { return parts_->bench_folder; }

}  // namespace vantrel::ui
