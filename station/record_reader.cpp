#include "station/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/file_path.h"
#include "core/upload_outcome.h"
#include "station/figures.h"
#include "station/record.h"

namespace vantrel::station {
namespace {

using Json = nlohmann::json;

// A field's value, or why the line is not a record.
struct FieldReader {
  const Json& object;
  std::string problem;

  const Json* find(const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
      if (required && problem.empty()) problem = std::string("no \"") + key + "\"";
      return nullptr;
    }
    return &*it;
  }
  void wrong(const char* key, const char* what) {
    if (problem.empty()) problem = std::string("\"") + key + "\" is not " + what;
  }
  std::string text(const char* key, bool required = false) {
    const Json* v = find(key, required);
    if (!v) return {};
    if (!v->is_string()) {
      wrong(key, "a text");
      return {};
    }
    return v->get<std::string>();
  }
  std::optional<std::uint64_t> number(const char* key, bool required = false) {
    const Json* v = find(key, required);
    if (!v) return std::nullopt;
    if (!v->is_number_unsigned()) {
      wrong(key, "a number of 0 or more");
      return std::nullopt;
    }
    return v->get<std::uint64_t>();
  }
};

bool parse_row(const Json& json, RecordRow& row, std::string& problem) {
  if (!json.is_object()) {
    problem = "not a JSON object";
    return false;
  }
  FieldReader f{json, {}};
  row.id = f.text("id");
  row.operator_name = f.text("operator");
  row.work_order = f.text("work_order");
  row.board_serial = f.text("board_serial");
  row.serial_check = f.text("serial_check");
  row.time = f.text("time", true);
  row.station = f.text("station");
  row.slot = f.text("slot", true);
  row.port = f.text("port");
  if (const Json* usb = f.find("usb", false)) {
    if (!usb->is_object()) {
      f.wrong("usb", "an object");
    } else {
      FieldReader u{*usb, {}};
      row.usb_vid = u.text("vid");
      row.usb_pid = u.text("pid");
      row.usb_serial = u.text("serial");
      row.usb_location = u.text("location");
      if (!u.problem.empty() && f.problem.empty()) f.problem = "usb: " + u.problem;
    }
  }
  if (const Json* image = f.find("image", false)) {
    if (!image->is_object()) {
      f.wrong("image", "an object");
    } else {
      FieldReader i{*image, {}};
      row.image_path = i.text("path");
      row.image_sha256 = i.text("sha256");
      row.image_extent = i.number("extent");
      if (!i.problem.empty() && f.problem.empty()) f.problem = "image: " + i.problem;
    }
  }
  row.part_expected = f.number("part_expected");
  row.part_reported = f.number("part_reported");
  const std::string result = f.text("result", true);
  row.reason = f.text("reason");
  row.fail_kind = f.text("fail_kind");
  if (const Json* diagnosis = f.find("diagnosis", false)) {
    if (!diagnosis->is_array()) {
      f.wrong("diagnosis", "an array of texts");
    } else {
      for (const Json& line : *diagnosis) {
        if (!line.is_string()) {
          f.wrong("diagnosis", "an array of texts");
          break;
        }
        row.diagnosis.push_back(line.get<std::string>());
      }
    }
  }
  const std::optional<std::uint64_t> exit_code = f.number("exit_code", true);
  row.block = f.number("block");
  row.bytes_sent = f.number("bytes_sent");
  row.duration_ms = f.number("duration_ms", true).value_or(0);
  row.pace = f.text("pace");
  row.attempt = f.number("attempt", true).value_or(1);
  if (const Json* final = f.find("final", false)) {
    if (final->is_boolean()) {
      row.final = final->get<bool>();
    } else {
      f.wrong("final", "true or false");
    }
  }
  row.version = f.text("version");
  if (f.problem.empty()) {
    if (const auto ms = parse_utc_iso8601(row.time)) {
      row.time_ms = *ms;
    } else {
      f.problem = "\"time\" is not a UTC time such as 2026-03-01T07:05:09.042Z";
    }
  }
  if (f.problem.empty() && result != "pass" && result != "fail") f.problem = "\"result\" is neither \"pass\" nor \"fail\"";
  if (f.problem.empty() && result == "fail" && row.reason.empty()) f.problem = "a failed attempt without \"reason\"";
  if (f.problem.empty() && row.attempt == 0) f.problem = "\"attempt\" is 0 (the first is 1)";
  if (f.problem.empty() && exit_code && *exit_code > 255) f.problem = "\"exit_code\" is beyond 255";
  if (!f.problem.empty()) {
    problem = f.problem;
    return false;
  }
  row.pass = result == "pass";
  row.exit_code = static_cast<int>(exit_code.value_or(0));
  return true;
}

// The words of a failure's kind: from its key where the record has one,
// otherwise from the reason ("refused at block 3" -> "refused": boards fail
// for the same cause at many blocks).
std::string reason_kind(const std::string& key, const std::string& full_reason) {
  if (const auto kind = fail_kind_from_key(key)) {
    UploadOutcome outcome;
    outcome.kind = *kind;
    return outcome.kind_reason();
  }
  // The port diagnosis follows the reason after "; " and names a process or a
  // remedy: the summary counts by the reason alone.
  const std::string reason = full_reason.substr(0, full_reason.find("; "));
  const std::size_t at = reason.rfind(" at block ");
  return at == std::string::npos ? reason : reason.substr(0, at);
}

std::uint64_t nearest_rank(std::vector<std::uint64_t> values, unsigned percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t rank = (values.size() * percent + 99) / 100;  // ceil(p/100 * n)
  return values[std::max<std::size_t>(rank, 1) - 1];
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_number(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

// What a record's line is, read on its own: nothing (blank, or skipped with
// a warning), an event or a shift's start (kept in `read`), an attempt (in
// `row`), or an error that ends the reading (in `read.error`).
enum class LineRead { Nothing, Attempt, Error };

LineRead read_line(std::string_view line, std::size_t line_number, const std::string& name, RecordRead& read,
                   RecordRow& row) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return LineRead::Nothing;
  const std::string where = name + ":" + std::to_string(line_number) + ": ";
  if (line.find('\0') != std::string_view::npos) {
    // What a power failure leaves where the file had grown but its data
    // never reached the disk.
    read.warnings.push_back(where + "a record cut short or zeroed (the power went while it was written); skipped");
    return LineRead::Nothing;
  }
  Json json;
  try {
    json = Json::parse(line);
  } catch (const Json::parse_error& e) {
    if (e.byte > line.size()) {
      // The text ends before the JSON does: a record cut short while it was written.
      read.warnings.push_back(where + "a record cut short (the station stopped while writing it); skipped");
      return LineRead::Nothing;
    }
    read.error = where + "not a JSON record (at character " + std::to_string(e.byte) + ")";
    return LineRead::Error;
  } catch (const Json::exception&) {
    // Well formed but beyond what a record holds, e.g. a number too large for a double.
    read.error = where + "not a JSON record (a value out of range)";
    return LineRead::Error;
  }
  // A station's event (an unlock, a new shift) is no attempt: kept apart.
  if (json.is_object() && json.contains("event") && !json.contains("result")) {
    read.events.push_back(std::string(line));
    const auto event = json.find("event");
    if (event->is_string() && event->get<std::string>() == "new_shift") {
      FieldReader f{json, {}};
      ShiftStart start;
      start.number = static_cast<std::uint32_t>(read.shifts.size() + 2);
      start.time = f.text("time");
      start.by = f.text("by");
      read.shifts.push_back(std::move(start));
    }
    return LineRead::Nothing;
  }
  row = RecordRow();
  std::string problem;
  if (!parse_row(json, row, problem)) {
    read.error = where + problem;
    return LineRead::Error;
  }
  row.line = line_number;
  row.raw = std::string(line);
  row.shift = static_cast<std::uint32_t>(read.shifts.size() + 1);
  return LineRead::Attempt;
}

}  // namespace

RecordRead read_records(std::string_view text, const std::string& name) {
  RecordRead read;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  RecordRow row;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    switch (read_line(line, ++line_number, name, read, row)) {
      case LineRead::Nothing:
        break;
      case LineRead::Attempt:
        read.rows.push_back(std::move(row));
        break;
      case LineRead::Error:
        return read;
    }
  }
  return read;
}

RecordRead read_record_file(const std::string& path, const std::function<void(RecordRow&&)>& attempt) {
  RecordRead read;
  std::FILE* in = open_file_utf8(path, "rb");
  if (!in) {
    read.error = path + ": " + std::strerror(errno);
    return read;
  }
  std::size_t line_number = 0;
  std::string pending;
  std::vector<char> block(1 << 20);
  RecordRow row;
  bool ended = false;
  while (!ended) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) {
      if (std::ferror(in)) read.error = path + ": cannot be read (a folder, or a read error)";
      ended = true;  // the last line, if it has no line end, is read below
      if (pending.empty() || !read.error.empty()) break;
      pending += '\n';
    } else {
      pending.append(block.data(), n);
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const LineRead what =
          read_line(std::string_view(pending).substr(start, nl - start), ++line_number, path, read, row);
      if (what == LineRead::Error) {
        std::fclose(in);
        return read;
      }
      if (what == LineRead::Attempt) attempt(std::move(row));
    }
    pending.erase(0, start);
  }
  std::fclose(in);
  return read;
}

std::string failure_words(const RecordRow& row) { return reason_kind(row.fail_kind, row.reason); }

// One group's attempts as they come: per board its summed duration and how
// it ended, 16 bytes a board (the median needs every board's duration).
struct Summarizer::Tally {
  struct Board {
    std::uint64_t duration_ms = 0;
    std::uint32_t failure = 0;  // 0: passed; otherwise 1 + the index of its failure's words
  };
  std::uint32_t attempts = 0;
  std::vector<Board> boards;
  std::map<std::string, std::size_t> open_board;  // slot -> its current board in `boards`
  std::int64_t first_start = 0;
  std::int64_t last_end = 0;

  void add(const RecordRow& row, std::uint32_t failure) {
    ++attempts;
    auto it = open_board.find(row.slot);
    if (row.attempt == 1 || it == open_board.end()) {
      boards.emplace_back();
      it = open_board.insert_or_assign(row.slot, boards.size() - 1).first;
    }
    Board& board = boards[it->second];
    board.failure = failure;
    board.duration_ms += row.duration_ms;
    const std::int64_t start = row.time_ms - static_cast<std::int64_t>(row.duration_ms);
    if (attempts == 1 || start < first_start) first_start = start;
    if (attempts == 1 || row.time_ms > last_end) last_end = row.time_ms;
  }

  SlotSummary summary(std::string name, const std::vector<std::string>& words) const {
    SlotSummary s;
    s.slot = std::move(name);
    s.attempts = attempts;
    std::vector<std::uint64_t> durations;
    durations.reserve(boards.size());
    for (const Board& board : boards) {
      ++s.boards;
      if (board.failure == 0) {
        ++s.passed;
      } else {
        ++s.failed;
        ++s.fail_reasons[words[board.failure - 1]];
      }
      durations.push_back(board.duration_ms);
    }
    s.median_ms = nearest_rank(durations, 50);
    s.p95_ms = nearest_rank(durations, 95);
    s.boards_per_hour = boards_per_hour(s.boards, last_end - first_start);
    return s;
  }
};

struct Summarizer::Tallies {
  bool by_shift = false;
  std::vector<std::string> words;             // the failures' words, each once
  std::map<std::string, std::uint32_t> word;  // -> 1 + its index in `words`
  std::vector<std::string> order;             // the slots, in the order they first appear
  std::map<std::string, Tally> slots;
  std::vector<Tally> shifts;  // shift n at n - 1
  Tally total;
};

Summarizer::Summarizer(bool by_shift) : tallies_(std::make_unique<Tallies>()) { tallies_->by_shift = by_shift; }
Summarizer::~Summarizer() = default;

void Summarizer::add(const RecordRow& row) {
  Tallies& t = *tallies_;
  std::uint32_t failure = 0;
  if (!row.pass) {
    auto [it, added] = t.word.try_emplace(failure_words(row), static_cast<std::uint32_t>(t.words.size() + 1));
    if (added) t.words.push_back(it->first);
    failure = it->second;
  }
  if (t.by_shift) {
    const std::size_t index = std::max<std::uint32_t>(row.shift, 1) - 1;
    if (t.shifts.size() <= index) t.shifts.resize(index + 1);
    t.shifts[index].add(row, failure);
  } else {
    auto [it, added] = t.slots.try_emplace(row.slot);
    if (added) t.order.push_back(row.slot);
    it->second.add(row, failure);
  }
  t.total.add(row, failure);
}

RecordSummary Summarizer::summary(const std::vector<ShiftStart>& shifts) const {
  const Tallies& t = *tallies_;
  RecordSummary summary;
  if (t.by_shift) {
    // Every shift is shown, with attempts or without.
    summary.group = "shift";
    const std::size_t last = std::max(shifts.size() + 1, t.shifts.size());
    const Tally none;
    for (std::size_t i = 0; i < last; ++i) {
      std::string name = std::to_string(i + 1);
      if (i >= 1 && i - 1 < shifts.size()) {
        const ShiftStart& start = shifts[i - 1];
        if (!start.time.empty()) name += " from " + start.time;
        if (!start.by.empty()) name += " by " + start.by;
      }
      summary.slots.push_back((i < t.shifts.size() ? t.shifts[i] : none).summary(std::move(name), t.words));
    }
  } else {
    for (const std::string& slot : t.order) summary.slots.push_back(t.slots.at(slot).summary(slot, t.words));
  }
  summary.total = t.total.summary("total", t.words);
  return summary;
}

RecordSummary summarize(const std::vector<RecordRow>& rows) {
  Summarizer summarizer(false);
  for (const RecordRow& row : rows) summarizer.add(row);
  return summarizer.summary();
}

RecordSummary summarize_by_shift(const std::vector<RecordRow>& rows, const std::vector<ShiftStart>& shifts) {
  Summarizer summarizer(true);
  for (const RecordRow& row : rows) summarizer.add(row);
  return summarizer.summary(shifts);
}

std::string format_summary(const RecordSummary& summary) {
  std::string out;
  auto line = [&out](const std::string& label, const SlotSummary& s) {
    char rate[32] = "-";
    if (s.boards_per_hour) std::snprintf(rate, sizeof rate, "%.1f", *s.boards_per_hour);
    out += label + ": boards " + std::to_string(s.boards) + ", PASS " + std::to_string(s.passed) + ", FAIL " +
           std::to_string(s.failed) + ", yield " + yield_text(s.passed, s.boards) + ", median " +
           seconds_text(s.median_ms) + ", p95 " + seconds_text(s.p95_ms) + ", boards per hour " + rate +
           ", attempts " + std::to_string(s.attempts) + "\n";
    for (const auto& [reason, count] : s.fail_reasons) out += "  FAIL " + reason + ": " + std::to_string(count) + "\n";
  };
  for (const SlotSummary& s : summary.slots) line(summary.group + " " + s.slot, s);
  line("total", summary.total);
  return out;
}

std::string records_csv_header() {
  return "time,station,slot,port,usb_vid,usb_pid,usb_serial,usb_location,image_path,image_sha256,image_extent,"
         "part_expected,part_reported,result,reason,exit_code,block,bytes_sent,duration_ms,pace,attempt,version,id,"
         "fail_kind,final,operator,work_order,board_serial,serial_check\r\n";
}

std::string records_csv_line(const RecordRow& r) {
  const std::string fields[] = {
      r.time, r.station, r.slot, r.port, r.usb_vid, r.usb_pid, r.usb_serial, r.usb_location, r.image_path,
      r.image_sha256, csv_number(r.image_extent), csv_number(r.part_expected), csv_number(r.part_reported),
      r.pass ? "pass" : "fail", r.reason, std::to_string(r.exit_code), csv_number(r.block),
      csv_number(r.bytes_sent), std::to_string(r.duration_ms), r.pace, std::to_string(r.attempt), r.version,
      r.id, r.fail_kind, r.final ? (*r.final ? "true" : "false") : "", r.operator_name, r.work_order, r.board_serial,
      r.serial_check};
  std::string out;
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out += ',';
    first = false;
    out += csv_field(field);
  }
  return out + "\r\n";
}

std::string records_csv(const std::vector<RecordRow>& rows) {
  std::string out = records_csv_header();
  for (const RecordRow& r : rows) out += records_csv_line(r);
  return out;
}

std::string records_json(const std::vector<RecordRow>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n" : "\n") + rows[i].raw;
  return out + (rows.empty() ? "]\n" : "\n]\n");
}

}  // namespace vantrel::station
