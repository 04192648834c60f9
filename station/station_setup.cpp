/*
 * Builds a StationSetup from the station file and the command line. The file's [Slots] and
 * [Station] sections are read into Settings, where each value keeps a note of where it came from.
 * Command-line options then overwrite the file's values through the kStationKeys table, and --slot
 * arguments are added after the file's slots. The fixed slots are turned into port paths and
 * checked pair by pair for conflicts, and then every setting is parsed into the config or the
 * setup; the first bad value stops the reading with a problem. Problems from the file say "error:"
 * and exit kExitLoadFailed; problems from options use the program's prefix and exit kExitUsage.
 */
#include "station/station_setup.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string_view>

#include "core/install_config.h"
#include "core/upload_outcome.h"

namespace vantrel::station {
namespace {

#ifndef _WIN32
bool is_folder(const std::string& path) {
  struct stat info {};
  // True only when stat succeeds and the path is a directory: a missing path and a plain file both
  // give false.
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}
#endif

// A value of the command line or of the station file, with where it came
// from for the problem that names it.
struct Setting {
  std::string value;
  // Used as the start of each problem message that names this setting.
  std::string where;  // "--settle" or "line.ini:4: Settle"
  // Decides whether a bad value is reported as a file problem or as an options problem.
  bool from_file = false;
};

struct Settings {
  std::vector<SlotSetup> fixed_slots;
  std::optional<Setting> watch, presence, settle, retries, record, boards, program_dir, hex, part, pace, lock_after,
      supervisor_pin, operator_name, work_order, ask, serial, serial_pattern, allow_repeat, sound, publish,
      publish_alarm, when_store_away;
};

// The station file's [Station] keys, the option each stands for, and what it sets.
struct StationKey {
  const char* name;
  const char* option;
  std::optional<Setting> Settings::*target;
};
// One table serves both sources: file keys are matched by name through same_name(), options by
// their exact text. A null option means the key can only come from the file.
constexpr StationKey kStationKeys[] = {
    {"Watch", "--watch", &Settings::watch},
    {"Presence", "--presence", &Settings::presence},
    {"Settle", "--settle", &Settings::settle},
    {"Retries", "--retries", &Settings::retries},
    {"Record", "--record", &Settings::record},
    {"Boards", "--boards", &Settings::boards},
    {"ProgramDir", "--program-dir", &Settings::program_dir},
    {"Hex", "--hex", &Settings::hex},
    {"Part", "--part", &Settings::part},
    {"Pace", "--pace", &Settings::pace},
    {"LockAfter", "--lock-after", &Settings::lock_after},
    {"SupervisorPin", nullptr, &Settings::supervisor_pin},  // in the file only: a hash, made by --hash-pin
    {"Operator", "--operator", &Settings::operator_name},
    {"WorkOrder", "--work-order", &Settings::work_order},
    {"Ask", "--ask", &Settings::ask},
    {"Serial", "--serial", &Settings::serial},
    {"SerialPattern", "--serial-pattern", &Settings::serial_pattern},
    {"AllowRepeat", "--allow-repeat", &Settings::allow_repeat},
    {"Sound", "--sound", &Settings::sound},
    {"Publish", "--publish", &Settings::publish},
    {"PublishAlarm", "--publish-alarm", &Settings::publish_alarm},
    {"WhenStoreAway", "--when-store-away", &Settings::when_store_away},
};

SetupProblem in_file(const std::string& text) { return {"error: " + text, kExitLoadFailed}; }
SetupProblem in_options(const std::string& text) { return {"vantrel-cli: " + text, kExitUsage}; }

std::optional<SetupProblem> read_station_file(const std::string& path, Settings& settings) {
  bool found = false;
  const SettingsFile file = SettingsFile::read(path, &found);
  if (!found) return in_file(path + ": the station file cannot be read");
  for (const SettingsLine& line : file.section_lines("Slots")) {
    const std::string where = path + ":" + std::to_string(line.line);
    // A slot line must be an assignment NAME=PORT with neither side empty.
    if (!line.assignment || line.key.empty() || line.value.empty()) {
      return in_file(where + ": not a slot (NAME=PORT): '" + line.key + "'");
    }
    settings.fixed_slots.push_back({line.key, line.value, where, true});
  }
  for (const SettingsLine& line : file.section_lines("Station")) {
    const std::string where = path + ":" + std::to_string(line.line);
    const StationKey* key = nullptr;
    for (const StationKey& k : kStationKeys) {
      // Lines that are not assignments never match a key, so they are reported as unknown
      // settings.
      if (line.assignment && same_name(line.key, k.name)) key = &k;
    }
    if (!key) {
      std::string known;
      // The known names are listed in the table's order, separated by commas.
      for (const StationKey& k : kStationKeys) known += std::string(known.empty() ? "" : ", ") + k.name;
      return in_file(where + ": unknown setting '" + line.key + "' (known: " + known + ")");
    }
    // A key given twice in the file keeps its later value.
    settings.*(key->target) = Setting{line.value, where + ": " + key->name, true};
  }
  return std::nullopt;
}

SetupProblem bad_value(const Setting& setting, const std::string& wants) {
  const std::string text = setting.where + " needs " + wants + ", not '" + setting.value + "'";
  // For example: "line.ini:4: Settle needs a number of milliseconds, not 'x'" becomes a file
  // problem.
  return setting.from_file ? in_file(text) : in_options(text);
}

}  // namespace

std::string port_path(const std::string& port) {
#ifdef _WIN32
  return port;
#else
  // A bare name such as "ttyUSB0" becomes "/dev/ttyUSB0"; a relative path such as "links/a"
  // becomes absolute and normalized.
  if (port.find('/') == std::string::npos) return "/dev/" + port;
  // The port provider takes a relative name for one in /dev.
  return port.front() == '/' ? port : std::filesystem::absolute(port).lexically_normal().string();
#endif
}

std::optional<SetupProblem> read_station_setup(const StationArguments& arguments, const PortIdentity& identity,
                                               StationSetup& setup) {
  // The station file first; the command line wins over it.
  Settings settings;
  if (arguments.station_file) {
    if (auto problem = read_station_file(*arguments.station_file, settings)) return problem;
  }
  // Options are applied after the file, so an option overrides the same key from the file.
  for (const auto& [option, value] : arguments.options) {
    for (const StationKey& k : kStationKeys) {
      if (k.option && option == k.option) settings.*(k.target) = Setting{value, option, false};
    }
  }
  for (const std::string& text : arguments.slot_args) {
    const std::size_t eq = text.find('=');
    // Refuses "=COM3", "A1=" and text with no '='; the split is at the first '=', so "A=B=C" gives
    // name "A" and port "B=C".
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
      return in_options("--slot needs NAME=PORT, not '" + text + "'");
    }
    settings.fixed_slots.push_back({text.substr(0, eq), text.substr(eq + 1), "--slot", false});
  }
  // At least one fixed slot or a watched folder is required, from either source.
  if (settings.fixed_slots.empty() && !settings.watch) {
    return in_options("station needs --slot NAME=PORT, --watch DIR or a station file with [Slots]");
  }

  // Slots given twice are refused before anything is opened or created, by
  // the rule the station itself applies.
  std::vector<SlotPort> ports;
  for (SlotSetup& slot : settings.fixed_slots) {
    slot.port = port_path(slot.port);
    // `ports[i]` belongs to `fixed_slots[i]`; the conflict check below depends on that.
    ports.push_back(slot_port(slot.name, slot.port, identity));
  }
  for (std::size_t i = 0; i < settings.fixed_slots.size(); ++i) {
    const SlotSetup& slot = settings.fixed_slots[i];
    // Each pair is compared once, and the problem is reported against the later slot's `where`.
    for (std::size_t j = 0; j < i; ++j) {
      const std::string why = slot_conflict(ports[i], ports[j]);
      if (why.empty()) continue;
      return slot.from_file ? in_file(slot.where + ": " + why) : in_options("--slot: " + why);
    }
  }
  // Copied only after normalization, so the setup holds full port paths.
  setup.fixed_slots = settings.fixed_slots;

  StationConfig& config = setup.config;
  config.port_identity = identity;
  if (settings.presence) {
    const auto presence = presence_from_name(settings.presence->value);
    if (!presence) return bad_value(*settings.presence, "'port' or 'answer'");
    config.presence = *presence;
  }
  struct NumberSetting {
    const std::optional<Setting>* setting;
    std::uint32_t* target;
    const char* wants;
  };
  // Each entry pairs an optional setting with its config field and the words for a bad value.
  const NumberSetting numbers[] = {
      {&settings.settle, &config.settle_ms, "a number of milliseconds"},
      {&settings.retries, &config.retries, "a number"},
      {&settings.boards, &config.boards, "a number"},
      {&settings.lock_after, &config.lock_after, "a number of failed boards (0: never)"},
  };
  for (const NumberSetting& n : numbers) {
    if (!*n.setting) continue;
    const auto value = parse_u32((*n.setting)->value);
    // Values checked before this one are already written into `config` when this returns a
    // problem.
    if (!value) return bad_value(**n.setting, n.wants);
    *n.target = *value;
  }
  if (settings.part) {
    // On failure `setup.part` stays empty, and the problem text accepts decimal or 0x hex.
    setup.part = parse_u32(settings.part->value);
    if (!setup.part) return bad_value(*settings.part, "a number (decimal or 0x hex)");
  }
  if (settings.pace) {
    setup.pace = pace_from_name(settings.pace->value);
    if (!setup.pace) return bad_value(*settings.pace, "'fast' or 'faithful'");
  }
  if (settings.watch) {
#ifdef _WIN32
    // No links on Windows: the serial-port map is the one thing to watch.
    if (!same_name(settings.watch->value, "COM")) {
      return bad_value(*settings.watch, "COM (every port of the serial-port map) on Windows");
    }
    setup.watch_every_com_port = true;
#else
    // Trailing slashes are removed, but "/" alone is kept because the loop stops at size 1.
    std::string folder = settings.watch->value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A relative folder is resolved against the current directory.
    if (folder.front() != '/') folder = std::filesystem::absolute(folder).lexically_normal().string();
    // udev makes and removes folders such as /dev/serial/by-path itself:
    // such a folder is waited for; any other must be there.
    setup.watch_folder_missing = !is_folder(folder);
    // A missing folder is accepted only under /dev/: /dev/serial/by-path is waited for, while a
    // missing /tmp/links is refused.
    if (setup.watch_folder_missing && folder.rfind("/dev/", 0) != 0) {
      const std::string text = settings.watch->where + ": " + folder + " is no folder";
      // A bad folder from options is still reported with "error:", but it exits with kExitUsage.
      return settings.watch->from_file ? in_file(text) : SetupProblem{"error: " + text, kExitUsage};
    }
    setup.watch_folder = folder;
#endif
  }
  if (settings.supervisor_pin) {
    // Never the PIN itself: a station file is copied and read by many.
    // What is there is not echoed: it may be the PIN.
    if (settings.supervisor_pin->value.rfind("sha256-", 0) != 0) {
      return in_file(settings.supervisor_pin->where +
                     " needs the PIN's hash as `vantrel-cli station --hash-pin` makes it, never the PIN itself");
    }
    config.pin_hash = settings.supervisor_pin->value;
  }
  if (settings.serial) {
    if (same_name(settings.serial->value, "scan")) {
      config.scan_serial = true;
    } else if (!same_name(settings.serial->value, "none")) {
      return bad_value(*settings.serial, "'scan' or 'none'");
    }
  }
  if (settings.serial_pattern) {
    try {
      // The pattern is compiled only to test it; the config keeps the text.
      std::regex check(settings.serial_pattern->value);
    } catch (const std::regex_error&) {
      return bad_value(*settings.serial_pattern, "a regular expression");
    }
    config.serial_pattern = settings.serial_pattern->value;
  }
  if (settings.allow_repeat) {
    // "yes" and "no" are both matched through same_name(); any other value is refused, and leaving
    // the key out keeps the default.
    if (same_name(settings.allow_repeat->value, "yes")) {
      config.allow_repeat = true;
    } else if (!same_name(settings.allow_repeat->value, "no")) {
      return bad_value(*settings.allow_repeat, "'yes' or 'no'");
    }
  }
  if (settings.ask) {
    const auto asks = ask_list_from_text(settings.ask->value);
    if (!asks) return bad_value(*settings.ask, "'operator', 'work-order' or both, separated by a comma");
    config.ask = *asks;
  }
  if (settings.sound) {
    if (same_name(settings.sound->value, "off")) {
      // Only "off" changes the setup; "on" leaves its default as it is.
      setup.sound = false;
    } else if (!same_name(settings.sound->value, "on")) {
      return bad_value(*settings.sound, "'on' or 'off'");
    }
  }
  if (settings.publish) {
    std::string why;
    // On failure, `why` gives the reason without the value.
    setup.publish = store::parse_store_target(settings.publish->value, store::default_odbc_driver(), &why);
    if (!setup.publish) {
      // Never the value itself: it may hold a secret.
      const std::string text = settings.publish->where + ": " + why;
      return settings.publish->from_file ? in_file(text) : in_options(text);
    }
  }
  if (settings.publish_alarm) {
    const auto minutes = parse_u32(settings.publish_alarm->value);
    if (!minutes) return bad_value(*settings.publish_alarm, "a number of minutes");
    setup.publish_alarm_minutes = *minutes;
  }
  if (settings.when_store_away) {
    if (same_name(settings.when_store_away->value, "refuse")) {
      // The session uses this only when it publishes, scans serials and refuses repeats, because
      // the plant check exists only in that case.
      setup.refuse_when_store_away = true;
    } else if (!same_name(settings.when_store_away->value, "allow")) {
      return bad_value(*settings.when_store_away, "'allow' or 'refuse'");
    }
  }
  // These plain strings are taken as given, with no check.
  if (settings.operator_name) config.operator_name = settings.operator_name->value;
  if (settings.work_order) config.work_order = settings.work_order->value;
  if (settings.record) setup.record_path = settings.record->value;
  if (settings.program_dir) setup.program_dir = settings.program_dir->value;
  if (settings.hex) setup.hex = settings.hex->value;
  return std::nullopt;
}

}  // namespace vantrel::station
