// The station's record: one JSON object per attempt, one line each (JSON
// Lines), appended to a file that plant software reads.
//
// Fields, in this order: time (UTC, ISO 8601 with milliseconds, when the
// attempt ended), id (the attempt's UUID, station/attempt_id.h), station
// (host name), slot, port, usb {vid, pid, serial, location} (only what the
// system gives; absent when nothing), image {path, sha256, extent},
// part_expected, part_reported (absent when no reply came), result ("pass"
// or "fail"), reason (one line, with the diagnosis after "; "), fail_kind (a
// stable key, core/upload_outcome.h) and diagnosis (an array, absent when
// empty), all three absent on a pass, exit_code (as `vantrel-cli upload`
// would give it), block (the failing data block, 1 for the first; absent
// where there is none), bytes_sent, duration_ms, pace, attempt (1 for the
// first), final (true on the board's last attempt), version (the
// program's); operator, work_order and board_serial after id where they
// were given or scanned, and serial_check after board_serial where the
// plant-wide check of the serial could not be made (why).
// Records written before id, fail_kind, diagnosis and final existed lack
// them; the reader takes both.
//
// What happened at the station besides attempts is a line of its own: time,
// event, station, slot (where the event is a slot's), by. The events:
// "unlock" (an operator unlocked a locked slot) and "new_shift" (an operator
// began a new shift: the attempts after it are that shift's).
//
// Each record goes to disk with one write followed by fsync
// (FlushFileBuffers on Windows), before the station reports it: a result on
// screen is a result on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/port_details.h"
#include "station/station.h"

namespace vantrel::station {

// The program's version, as the record names it.
std::string_view program_version();

// Milliseconds since 1970-01-01 UTC as "2026-03-01T07:05:09.042Z", and back
// (nothing for any other text).
std::string utc_iso8601(std::int64_t ms_since_epoch);
std::optional<std::int64_t> parse_utc_iso8601(std::string_view text);

// The system's wall clock, milliseconds since 1970-01-01 UTC.
std::int64_t wall_clock_ms();

// What every record of a station's run shares.
struct RecordContext {
  std::string station;  // host name
  std::string image_path;
  std::string image_sha256;  // as `inspect` prints it
  std::uint32_t image_extent = 0;
  std::string version = std::string(program_version());
  // The USB device of a port; nothing where the system has none. The record
  // takes its vid, pid, serial and location.
  std::function<std::optional<UsbDevice>(const std::string& port)> usb;
  // The wall clock, milliseconds since 1970-01-01 UTC.
  std::function<std::int64_t()> now_ms;
};

// The record line of one attempt, without the newline.
std::string record_line(const Attempt& attempt, const RecordContext& context, std::int64_t time_ms);

// A file opened for appending whole lines. One write per line, then the
// system's flush to the disk.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes `text` with one call and flushes it to the disk; empty on
  // success, otherwise the system's reason.
  virtual std::string append(std::string_view text) = 0;
};

// Opens (creating it if need be) `path` for appending. Nothing, with the
// reason in `error` ("<path>: Is a directory"), when it cannot be. A file
// whose last line was cut short (the station stopped while writing it) gets
// that line ended first, so that the next record starts a line of its own.
std::unique_ptr<AppendFile> open_append_file(const std::string& path, std::string* error);

// The station's RecordSink on an AppendFile.
class JsonLinesRecord final : public RecordSink {
 public:
  JsonLinesRecord(std::unique_ptr<AppendFile> file, RecordContext context)
      : file_(std::move(file)), context_(std::move(context)) {}
  std::string append(const Attempt& attempt) override;
  std::string append_event(const std::string& event, const std::string& slot, const std::string& by) override;

 private:
  std::unique_ptr<AppendFile> file_;
  RecordContext context_;
};

}  // namespace vantrel::station
