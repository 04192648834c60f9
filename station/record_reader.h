// Reading a station's record back (see record.h for its fields): the
// summary per slot and in total, and the export as CSV or as one JSON array.
//
// A board is a run of attempts of one slot: attempt 1 starts it, the
// following attempts of the same slot belong to it (retries, and an
// operator's rerun of a failed board after its final attempt), and its last
// attempt decides its result.
// Durations of a board are the sum of its attempts'. Failed boards are
// counted by their kind: "fail_kind" where the record has it, otherwise the
// kind the reason's words name.
//
// A line cut short (the station stopped, or the power went, while it was
// being written: its JSON ends before it is complete) is skipped with a
// warning naming its line, and so is a line with NUL bytes in it (what a
// power failure leaves where the file had grown but its data never reached
// the disk). Any other line that is not a record is an error with its line
// number. Blank lines are skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::station {

// One record line, as read.
struct RecordRow {
  std::size_t line = 0;  // 1 for the first line of the file
  std::string raw;       // the line itself (a JSON object)
  std::string id;        // empty in records from before attempt ids
  std::string time;
  std::int64_t time_ms = 0;
  std::string station;
  std::string slot;
  std::string port;
  std::string usb_vid, usb_pid, usb_serial, usb_location;
  std::string image_path;
  std::string image_sha256;
  std::optional<std::uint64_t> image_extent;
  std::optional<std::uint64_t> part_expected;
  std::optional<std::uint64_t> part_reported;
  bool pass = false;
  std::string reason;  // empty on a pass
  std::string fail_kind;  // the stable key; empty on a pass and in older records
  std::vector<std::string> diagnosis;
  int exit_code = 0;
  std::optional<std::uint64_t> block;
  std::optional<std::uint64_t> bytes_sent;
  std::uint64_t duration_ms = 0;
  std::string pace;
  std::uint64_t attempt = 1;
  std::optional<bool> final;  // nothing in older records
  std::string version;
  std::string operator_name;  // empty when not recorded
  std::string work_order;
  std::string board_serial;
  // The shift it belongs to: 1 before the first "new_shift" event, then one
  // more at each.
  std::uint32_t shift = 1;
  std::string serial_check;  // why the plant-wide check of the serial could not be made; empty when it was
};

// Where a shift began: a "new_shift" event.
struct ShiftStart {
  std::uint32_t number = 2;
  std::string time;
  std::string by;
};

struct RecordRead {
  std::vector<RecordRow> rows;
  std::vector<std::string> events;  // lines of the station's events (unlocks, new shifts), as written
  std::vector<ShiftStart> shifts;   // every "new_shift" event, in order
  std::vector<std::string> warnings;  // "<name>:<line>: ..."
  std::string error;                  // "<name>:<line>: ..."; empty when the record reads
};

// Reads the text of a record file; `name` goes in front of every message.
RecordRead read_records(std::string_view text, const std::string& name);
// Reads a record file a block at a time: each attempt goes to `attempt` as
// it is read and is not kept, so that a file of any length reads in the
// memory of a block. What comes back is read_records' answer without its
// rows (the events, shift starts and warnings are few); `error` also says
// when the file cannot be opened or read.
RecordRead read_record_file(const std::string& path, const std::function<void(RecordRow&&)>& attempt);

struct SlotSummary {
  std::string slot;  // "total" for the whole record
  std::uint32_t boards = 0;
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t attempts = 0;
  // Failed boards by the kind of their last attempt's failure, in words
  // ("refused", "no response").
  std::map<std::string, std::uint32_t> fail_reasons;
  std::uint64_t median_ms = 0;  // of the boards' durations (nearest rank)
  std::uint64_t p95_ms = 0;
  // Boards per hour from the first attempt's start to the last one's end;
  // nothing when that span is empty.
  std::optional<double> boards_per_hour;
};

struct RecordSummary {
  // What the entries of `slots` are, in front of each one's name: "slot" or
  // "shift"; the plant's store groups by "station" or "day" too.
  std::string group = "slot";
  std::vector<SlotSummary> slots;  // in the order the slots first appear
  SlotSummary total;
};

// The words a failed attempt is counted by in a summary ("refused", "no
// response"): its fail_kind's, or for older records the reason's words
// without the block and the diagnosis.
std::string failure_words(const RecordRow& row);

// The summary built an attempt at a time, for a record read as it goes
// (read_record_file): per slot, or per shift. It keeps each slot's last
// board and a count of the boards of each duration (for the medians),
// nothing of a line: its memory follows the slots and the distinct
// durations, not the length of the record.
class Summarizer {
 public:
  explicit Summarizer(bool by_shift);
  ~Summarizer();
  Summarizer(const Summarizer&) = delete;
  Summarizer& operator=(const Summarizer&) = delete;

  void add(const RecordRow& row);
  // By shift, `shifts` names the shifts (read.shifts).
  RecordSummary summary(const std::vector<ShiftStart>& shifts = {}) const;

 private:
  struct Tally;
  struct Tallies;
  std::unique_ptr<Tallies> tallies_;
};

RecordSummary summarize(const std::vector<RecordRow>& rows);
// The summary per shift (`records --by shift`): one line per shift, named
// by its number and, past the first, when it began and who began it
// ("2 from 2026-03-01T14:00:00.000Z by Ana"); a shift without attempts is
// shown too. A board rerun after a new shift counts in the new one.
RecordSummary summarize_by_shift(const std::vector<RecordRow>& rows, const std::vector<ShiftStart>& shifts);
// The summary as text, one line per slot and one for the total, each
// followed by its failures by reason.
std::string format_summary(const RecordSummary& summary);
// A header line and one line per record, fields in the record's order
// (usb and image flattened as usb_vid, ..., image_path, ...).
std::string records_csv(const std::vector<RecordRow>& rows);
// The same a line at a time.
std::string records_csv_header();
std::string records_csv_line(const RecordRow& row);
// All records as one JSON array, each as it was written.
std::string records_json(const std::vector<RecordRow>& rows);

// An export written as the records come (`records_csv` or `records_json`
// a piece at a time), each piece handed to `put`: the CSV header or the
// array's opening first, then each record, and the array's end with
// finish().
class RecordExport {
 public:
  enum class Format { Csv, Json };
  RecordExport(Format format, std::function<void(const std::string&)> put);
  void add(const RecordRow& row);
  void finish();

 private:
  Format format_;
  std::function<void(const std::string&)> put_;
  std::uint64_t written_ = 0;
};

}  // namespace vantrel::station
