// vantrel-cli station: a production line's station. Slots (fixed, from a
// station file, or every port link in a watched folder) are watched; each
// board that arrives is uploaded once, every attempt goes to the record, and
// the operator sees a table (or one line per event). The station itself is
// station/; this file reads the options, puts the parts together and runs
// the console's loop until the station stops.
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/console_loop.h"
#include "cli/port_watch.h"
#include "cli/sha256.h"
#include "cli/station_view.h"
#include "cli/system_ports.h"
#include "core/hex_file.h"
#include "core/hex_image.h"
#include "core/install_config.h"
#include "core/installation.h"
#include "platform/port_details.h"
#include "platform/port_support.h"
#include "station/record.h"
#include "station/station.h"

namespace vantrel::cli {
namespace {

constexpr const char* kDefaultRecord = "vantrel-records.jsonl";
constexpr std::uint32_t kClosingPollMs = 5;  // milliseconds between looks for ports still closing at the end

// The station on the console's loop.
class LoopTimers final : public station::StationLoop {
 public:
  explicit LoopTimers(ConsoleLoop& loop) : loop_(loop) {}
  int add_timer(std::uint32_t period_ms, Task on_tick) override { return loop_.add_timer(period_ms, std::move(on_tick)); }
  void start_timer(int id) override { loop_.start_timer(id); }
  void stop_timer(int id) override { loop_.stop_timer(id); }
  void post(Task task) override { loop_.post(std::move(task)); }

 private:
  ConsoleLoop& loop_;
};

std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string host_name() {
#ifdef _WIN32
  wchar_t name[256];
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), bytes, nullptr, nullptr);
  return text;
#else
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
  DWORD mode = 0;  // a console, not a pipe, a file or NUL
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

// A port as upload takes it, as the path the watch looks at: on Linux a bare
// name is a device in /dev.
std::string port_path(const std::string& port) {
#ifdef _WIN32
  return port;
#else
  if (port.find('/') == std::string::npos) return "/dev/" + port;
  // The port provider takes a relative name for one in /dev.
  return port.front() == '/' ? port : std::filesystem::absolute(port).lexically_normal().string();
#endif
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

#ifndef _WIN32
bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}
#endif

// Setting names compare without regard to case, as in the installation's settings.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A value of the command line or of the station file, with where it came
// from for the error that names it.
struct Setting {
  std::string value;
  std::string where;  // "--settle" or "line.ini:4: Settle"
  bool from_file = false;
};

struct SlotSetting {
  std::string name;
  std::string port;
  std::string where;
  bool from_file = false;
};

// Errors of the command line are bad arguments (2); those of the station
// file are a file that did not load (3).
struct Problem {
  std::string text;
  int exit_code = kExitUsage;
};

struct Settings {
  std::vector<SlotSetting> slot_settings;
  std::optional<Setting> watch, presence, settle, retries, record, boards, program_dir, hex, part, pace;
};

// The station file's [Station] keys and what they set.
struct StationKey {
  const char* name;
  std::optional<Setting> Settings::*target;
};
constexpr StationKey kStationKeys[] = {
    {"Watch", &Settings::watch},           {"Presence", &Settings::presence}, {"Settle", &Settings::settle},
    {"Retries", &Settings::retries},       {"Record", &Settings::record},     {"Boards", &Settings::boards},
    {"ProgramDir", &Settings::program_dir}, {"Hex", &Settings::hex},          {"Part", &Settings::part},
    {"Pace", &Settings::pace},
};

std::optional<Problem> read_station_file(const std::string& path, Settings& settings) {
  bool found = false;
  const SettingsFile file = SettingsFile::read(path, &found);
  if (!found) return Problem{"error: " + path + ": the station file cannot be read", kExitLoadFailed};
  for (const SettingsLine& line : file.section_lines("Slots")) {
    const std::string where = path + ":" + std::to_string(line.line);
    if (!line.assignment || line.key.empty() || line.value.empty()) {
      return Problem{"error: " + where + ": not a slot (NAME=PORT): '" + line.key + "'", kExitLoadFailed};
    }
    settings.slot_settings.push_back({line.key, line.value, where, true});
  }
  for (const SettingsLine& line : file.section_lines("Station")) {
    const std::string where = path + ":" + std::to_string(line.line);
    const StationKey* key = nullptr;
    for (const StationKey& k : kStationKeys) {
      if (line.assignment && same_name(line.key, k.name)) key = &k;
    }
    if (!key) {
      std::string known;
      for (const StationKey& k : kStationKeys) known += std::string(known.empty() ? "" : ", ") + k.name;
      return Problem{"error: " + where + ": unknown setting '" + line.key + "' (known: " + known + ")",
                     kExitLoadFailed};
    }
    settings.*(key->target) = Setting{line.value, where + ": " + key->name, true};
  }
  return std::nullopt;
}

Problem bad_value(const Setting& setting, const std::string& wants) {
  if (setting.from_file) {
    return {"error: " + setting.where + " needs " + wants + ", not '" + setting.value + "'", kExitLoadFailed};
  }
  return {"vantrel-cli: " + setting.where + " needs " + wants + ", not '" + setting.value + "'", kExitUsage};
}

int report(const Problem& problem) {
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
  // The command line's values stay text until they are weighed against the
  // station file's, whose values are read with the same rules below.
  struct Given {
    const char* name;
    std::optional<Setting> Settings::*target;
    std::optional<CLI::Validator> check;
    std::optional<std::string> value;
  };
  Given given[] = {
      {"--watch", &Settings::watch, {}, {}},
      {"--presence", &Settings::presence,
       accepted([](const std::string& name) { return station::presence_from_name(name).has_value(); },
                "'port' or 'answer'"),
       {}},
      {"--settle", &Settings::settle, u32_number("a number of milliseconds"), {}},
      {"--retries", &Settings::retries, u32_number(), {}},
      {"--record", &Settings::record, {}, {}},
      {"--boards", &Settings::boards, u32_number(), {}},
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
  if (const auto end = command_line.parse(args)) return *end;

  // The station file first; the command line wins over it.
  Settings settings;
  if (station_file) {
    if (auto problem = read_station_file(*station_file, settings)) return report(*problem);
  }
  for (const Given& option : given) {
    if (option.value) settings.*(option.target) = Setting{*option.value, option.name, false};
  }
  const struct {
    const char* name;
    const std::optional<std::string>* value;
    std::optional<Setting> Settings::*target;
  } chosen[] = {
      {"--program-dir", &installation_options.program_dir, &Settings::program_dir},
      {"--hex", &installation_options.hex, &Settings::hex},
      {"--part", &installation_options.part, &Settings::part},
      {"--pace", &installation_options.pace, &Settings::pace},
  };
  for (const auto& option : chosen) {
    if (*option.value) settings.*(option.target) = Setting{**option.value, option.name, false};
  }
  for (const std::string& text : slot_args) {
    const std::size_t eq = text.find('=');
    settings.slot_settings.push_back({text.substr(0, eq), text.substr(eq + 1), "--slot", false});
  }
  if (settings.slot_settings.empty() && !settings.watch) {
    return report({"vantrel-cli: station needs --slot NAME=PORT, --watch DIR or a station file with [Slots]",
                   kExitUsage});
  }

  // Slots given twice are refused before anything is opened or created.
  for (std::size_t i = 0; i < settings.slot_settings.size(); ++i) {
    const SlotSetting& slot = settings.slot_settings[i];
    for (std::size_t j = 0; j < i; ++j) {
      const SlotSetting& earlier = settings.slot_settings[j];
      std::string why;
      if (earlier.name == slot.name) why = "slot " + slot.name + " is given twice";
      // By device: ttyUSB0 and a link to it are one port.
      if (system_port_identity(port_path(earlier.port)) == system_port_identity(port_path(slot.port))) {
        why = "port " + port_path(slot.port) + " is given twice (slots " + earlier.name + " and " + slot.name + ")";
      }
      if (why.empty()) continue;
      return report({(slot.from_file ? "error: " + slot.where : std::string("vantrel-cli: --slot")) + ": " + why,
                     slot.from_file ? kExitLoadFailed : kExitUsage});
    }
  }

  station::StationConfig config;
  if (settings.presence) {
    const auto presence = station::presence_from_name(settings.presence->value);
    if (!presence) return report(bad_value(*settings.presence, "'port' or 'answer'"));
    config.presence = *presence;
  }
  struct NumberSetting {
    const std::optional<Setting>* setting;
    std::uint32_t* target;
    const char* wants;
  };
  const NumberSetting numbers[] = {
      {&settings.settle, &config.settle_ms, "a number of milliseconds"},
      {&settings.retries, &config.retries, "a number"},
      {&settings.boards, &config.boards, "a number"},
  };
  for (const NumberSetting& n : numbers) {
    if (!*n.setting) continue;
    const auto value = parse_u32((*n.setting)->value);
    if (!value) return report(bad_value(**n.setting, n.wants));
    *n.target = *value;
  }
  std::optional<std::uint32_t> part_override;
  if (settings.part) {
    part_override = parse_u32(settings.part->value);
    if (!part_override) return report(bad_value(*settings.part, "a number (decimal or 0x hex)"));
  }
  std::optional<UploadPace> pace;
  if (settings.pace) {
    pace = pace_from_name(settings.pace->value);
    if (!pace) return report(bad_value(*settings.pace, "'fast' or 'faithful'"));
  }
  std::optional<std::string> watch_folder;
#ifdef _WIN32
  // No links on Windows: the serial-port map is the one thing to watch.
  if (settings.watch) {
    if (!same_name(settings.watch->value, "COM")) {
      return report(bad_value(*settings.watch, "COM (every port of the serial-port map) on Windows"));
    }
    watch_folder = "COM";
  }
#else
  if (settings.watch) {
    watch_folder = settings.watch->value;
    while (watch_folder->size() > 1 && watch_folder->back() == '/') watch_folder->pop_back();
#ifndef _WIN32
    if (watch_folder->front() != '/') watch_folder = std::filesystem::absolute(*watch_folder).lexically_normal().string();
#endif
    // udev makes and removes folders such as /dev/serial/by-path itself:
    // such a folder is waited for; any other must be there.
    const bool udev_folder = watch_folder->rfind("/dev/", 0) == 0;
    if (!is_folder(*watch_folder) && !udev_folder) {
      return report({"error: " + settings.watch->where + ": " + *watch_folder + " is no folder", kExitUsage});
    }
  }
#endif

  // The image and the expected part number, as the installer finds them.
  const std::string program_dir = settings.program_dir ? settings.program_dir->value : executable_dir();
  const std::optional<Installation> loaded =
      load_upload_installation(program_dir, settings.hex ? std::optional(settings.hex->value) : std::nullopt);
  if (!loaded) return kExitLoadFailed;
  const Installation& installation = *loaded;
  const FirmwareImage& image = *installation.image;
  config.part_number = part_override.value_or(installation.expected_part_number);
  config.pace = pace.value_or(installation.config.upload_pace);
  config.port_identity = system_port_identity;

  // No board without its record: a record that cannot be appended to stops
  // the station before it starts.
  const std::string record_path = settings.record ? settings.record->value : kDefaultRecord;
  std::string error;
  std::unique_ptr<station::AppendFile> file = station::open_append_file(record_path, &error);
  if (!file) {
    std::fprintf(stderr, "error: the record cannot be opened for appending: %s\n", error.c_str());
    return kExitLoadFailed;
  }
  station::RecordContext context;
  context.station = host_name();
  context.image_path = installation.hex_path;
  context.image_sha256 = sha256_hex(image.bytes.data(), image.extent);
  context.image_extent = image.extent;
  context.usb = [](const std::string& port) { return system_port_details(port).usb; };
  context.now_ms = wall_clock_ms;
  station::JsonLinesRecord record(std::move(file), std::move(context));

  // The loop goes first: everything below uses it until it is destroyed.
  const std::unique_ptr<ConsoleLoop> loop = make_console_loop();
  LoopTimers timers(*loop);
  SystemClock clock;
  // As upload opens them: the live-lock check, ModemManager's stand-down
  // around each open port, and the diagnosis in a FAIL's reason. A port
  // closes in the background: while one slot's last block leaves the wire,
  // the other slots go on.
  PortSupport support(PortClosing::Background);
  PortProvider& ports = support.ports();
  StationViewOptions view_options;
  view_options.out = json ? stderr : stdout;
  const bool terminal = json ? stderr_is_terminal() : stdout_is_terminal();
  view_options.table = table_wanted(terminal, std::getenv("TERM")) && table_possible(view_options.out, terminal);
  view_options.columns = [out = view_options.out] { return terminal_columns(out); };
  view_options.colour = view_options.table && !no_color_requested();
  view_options.json = json ? stdout : nullptr;
  view_options.now_ms = wall_clock_ms;
  // Ends once the last port has closed.
  view_options.on_finished = [&] {
    if (support.closing_in_background() == 0) {
      loop->quit();
      return;
    }
    const int closing = loop->add_timer(kClosingPollMs, [&] {
      if (support.closing_in_background() == 0) loop->quit();
    });
    loop->start_timer(closing);
  };
  StationView view(view_options, clock);
  station::Station station(config, image, timers, clock, ports, record, view);

  view.note("record: " + record_path);
  PortWatchSpec spec;
  for (const SlotSetting& slot : settings.slot_settings) {
    const std::string port = port_path(slot.port);
    if (!station.add_slot(slot.name, port, &error)) {
      return report({(slot.from_file ? "error: " + slot.where : std::string("vantrel-cli: --slot")) + ": " + error,
                     slot.from_file ? kExitLoadFailed : kExitUsage});
    }
    spec.ports.push_back(port);
  }
  spec.folder = watch_folder;
#ifndef _WIN32
  if (watch_folder && !is_folder(*watch_folder)) view.note("waiting for " + *watch_folder + " to appear");
#endif

  PortWatchHandler handler;
  handler.appeared = [&](const std::string& port) {
    if (!station.has_port(port)) {
      // A new link in the watched folder is a new slot, named after it.
      std::string why;
      if (!station.add_slot(base_name(port), port, &why)) {
        view.note("warning: " + port + " is not watched: " + why);
        return;
      }
    }
    station.port_appeared(port);
  };
  handler.disappeared = [&](const std::string& port) { station.port_disappeared(port); };
  const std::unique_ptr<PortWatch> watch = make_port_watch(*loop, spec, handler, &error);
  if (!watch) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitUnexpected;
  }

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
  char yield[32] = "-";
  if (totals.boards > 0) std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * totals.passed / totals.boards);
  std::fprintf(out, "total: boards %u, PASS %u, FAIL %u, yield %s, attempts %u\n", totals.boards, totals.passed,
               totals.failed, yield, totals.attempts);
  std::fprintf(out, "record: %s\n", record_path.c_str());
  std::fflush(out);
  if (station.record_broken()) return kExitLoadFailed;
  return station.cancelled_any() ? kExitCancelled : kExitOk;
}

}  // namespace vantrel::cli
