// A station's set-up: the station file and a program's options, merged and
// checked once for every front end (`vantrel-cli station`, a window). The
// options win over the file. Nothing is opened or created here; the session
// (station_session.h) does that.
//
// The station file has the format of the installation's settings: a
// [Slots] section of NAME=PORT lines and a [Station] section whose keys
// stand for the options (kStationKeys). Every problem names where it comes
// from: the file and line ("line3.ini:4: Settle needs a number of
// milliseconds, not 'x'", exit 3) or the option ("--settle needs ...",
// exit 2, bad arguments).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/upload_pace.h"
#include "station/publish_status.h"
#include "station/station.h"
#include "store/store_target.h"

namespace vantrel::station {

inline constexpr const char* kDefaultRecord = "vantrel-records.jsonl";

// What a program's command line gave, as text, before it is checked.
struct StationArguments {
  std::optional<std::string> station_file;
  std::vector<std::string> slot_args;  // "NAME=PORT", in the order given
  // Each by the option's name ("--watch", "--presence", "--settle",
  // "--retries", "--record", "--boards", "--program-dir", "--hex", "--part",
  // "--pace"): the value given.
  std::vector<std::pair<std::string, std::string>> options;
};

struct SlotSetup {
  std::string name;
  std::string port;   // as the port provider and the watch take it (Linux: a path)
  std::string where;  // "line3.ini:7" or "--slot"
  bool from_file = false;
};

struct StationSetup {
  StationConfig config;  // part_number and pace as given; see part and pace
  std::vector<SlotSetup> fixed_slots;
  // Linux: every serial-port link in this folder becomes a slot. A folder
  // under /dev (udev makes and removes it) may not exist yet.
  std::optional<std::string> watch_folder;
  bool watch_folder_missing = false;  // it does not exist yet: it is waited for
  // Windows: every port of the serial-port map becomes a slot.
  bool watch_every_com_port = false;
  std::string record_path = kDefaultRecord;
  std::optional<std::string> program_dir;  // the program's own folder when not given
  std::optional<std::string> hex;
  std::optional<std::uint32_t> part;  // instead of the installation's part number
  std::optional<UploadPace> pace;     // instead of the installation's UploadPace
  // A window's PASS and FAIL sounds (Sound=on|off, --sound); the console
  // makes none.
  bool sound = true;
  // The plant's store the record is published to (Publish=, --publish);
  // nothing: the record stays on this station.
  std::optional<store::StoreTarget> publish;
  std::uint32_t publish_alarm_minutes = kDefaultPublishAlarmMinutes;  // PublishAlarm=, --publish-alarm
  // With Serial=scan and a store: whether a serial is refused when the
  // store cannot say within 1 s that it never passed (WhenStoreAway=refuse).
  bool refuse_when_store_away = false;
};

struct SetupProblem {
  std::string text;  // the whole line as shown, "error: line3.ini:4: ..." or "vantrel-cli: --settle ..."
  int exit_code = 0;  // 3 for the station file, 2 for bad arguments
};

// A port as `upload` takes it, as the watch sees it: on Linux a bare name
// is a device in /dev, and a relative path is made absolute.
std::string port_path(const std::string& port);

// Reads `arguments` (and the station file they name) into `setup`. Ports
// are compared by `identity` (a link and its device are one port); nothing
// for the text itself.
std::optional<SetupProblem> read_station_setup(const StationArguments& arguments, const PortIdentity& identity,
                                               StationSetup& setup);

}  // namespace vantrel::station
