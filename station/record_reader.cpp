#include "station/record_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <rapidjson/reader.h>

#include "core/file_path.h"
#include "core/install_config.h"
#include "core/upload_outcome.h"
#include "station/figures.h"
#include "station/record.h"

namespace vantrel::station {
namespace {

using Json = nlohmann::json;

// A record line is read with a JSON parser's events (SAX): its fields go
// straight into the row as they come, and no object is built for the line
// (building each line's object was most of the reading's time). The
// parser is rapidjson's reader, and for a line it refuses nlohmann's, the
// one the line's object was built with (LineParser::parse says why), so
// that what reads, what is cut short and where a line goes wrong are the
// same as they were; what the line's object would have given is kept too:
// - a field given twice counts by its last value, "usb" and "image" by
//   their last object as a whole, and null is a field that is not there;
// - only the top level's fields are fields of the record: a key of the top
//   level inside "usb", "image" or any other object or array is not one;
// - the problems are looked for in the fields' order below, not in the
//   line's, and the first is the line's error.

// The fields a record's reader looks at: the top level's, then those
// inside "usb" and "image".
enum class Field : std::uint8_t {
  kNone,  // a key the reader does not look at
  kId, kOperator, kWorkOrder, kBoardSerial, kSerialCheck, kTime, kStation, kSlot, kPort, kUsb, kImage,
  kPartExpected, kPartReported, kResult, kReason, kFailKind, kDiagnosis, kExitCode, kBlock, kBytesSent,
  kDurationMs, kPace, kAttempt, kFinal, kVersion, kEvent, kBy,
  kUsbVid, kUsbPid, kUsbSerial, kUsbLocation,
  kImagePath, kImageSha256, kImageExtent,
  kCount
};

struct FieldName {
  std::string_view name;
  Field field;
};

constexpr FieldName kTopFields[] = {
    {"time", Field::kTime}, {"id", Field::kId}, {"operator", Field::kOperator}, {"work_order", Field::kWorkOrder},
    {"board_serial", Field::kBoardSerial}, {"serial_check", Field::kSerialCheck}, {"station", Field::kStation},
    {"slot", Field::kSlot}, {"port", Field::kPort}, {"usb", Field::kUsb}, {"image", Field::kImage},
    {"part_expected", Field::kPartExpected}, {"part_reported", Field::kPartReported}, {"result", Field::kResult},
    {"reason", Field::kReason}, {"fail_kind", Field::kFailKind}, {"diagnosis", Field::kDiagnosis},
    {"exit_code", Field::kExitCode}, {"block", Field::kBlock}, {"bytes_sent", Field::kBytesSent},
    {"duration_ms", Field::kDurationMs}, {"pace", Field::kPace}, {"attempt", Field::kAttempt},
    {"final", Field::kFinal}, {"version", Field::kVersion}, {"event", Field::kEvent}, {"by", Field::kBy},
};
constexpr FieldName kUsbFields[] = {
    {"vid", Field::kUsbVid}, {"pid", Field::kUsbPid}, {"serial", Field::kUsbSerial},
    {"location", Field::kUsbLocation},
};
constexpr FieldName kImageFields[] = {
    {"path", Field::kImagePath}, {"sha256", Field::kImageSha256}, {"extent", Field::kImageExtent},
};

// The field a key names. The search starts after the last key found:
// a station writes its fields in the order above, so that nearly every key
// is the first one tried.
template <std::size_t N>
Field field_named(const FieldName (&fields)[N], std::string_view name, std::size_t& next) {
  std::size_t at = next < N ? next : 0;
  for (std::size_t tried = 0; tried < N; ++tried) {
    if (fields[at].name == name) {
      next = at + 1;
      return fields[at].field;
    }
    if (++at == N) at = 0;
  }
  return Field::kNone;
}

// What a field's last value is: a JSON null is kept apart from a field that
// is not there only because an event is told from an attempt by the keys
// the line has ("event", and no "result", null or not).
enum class Kind : std::uint8_t { kAbsent, kNull, kText, kUnsigned, kBool, kObject, kArray, kOther };

// How a line read, as far as the JSON goes.
enum class Parsed { kObject, kNotObject, kSyntax, kOutOfRange };

// The parser's events for one line, turned into the fields' kinds and
// values. Texts go into the row's own strings (and a few of the parser's),
// which keep their room from line to line.
class LineParser {
 public:
  Parsed parse(std::string_view line, RecordRow& row) {
    // rapidjson's reader first, several times as fast as nlohmann's
    // parser, whose lexer copies each character twice; a line it refuses
    // (a cut one, one with a fault, or one rapidjson would take that
    // nlohmann's does not: see String and Double) is read again by
    // nlohmann's parser, whose answer it is. What reads, what is cut short
    // and where a line goes wrong are nlohmann's, as they always were.
    //
    // rapidjson takes a text's bytes as they are: the line's UTF-8 is
    // checked here instead, the whole line at once (a byte from 0x80 up
    // outside a text is a fault to either parser) and as strictly as
    // nlohmann's parser checks it, several times as fast as rapidjson's
    // own check of each byte. A line that is not UTF-8 goes to nlohmann's
    // parser, for where it goes wrong.
    //
    // rapidjson reads a copy of the line in place (its texts decoded where
    // they are; the copy ends in a NUL, which a line has none of), and
    // calls itself for an object or array inside another: its iterative
    // reader and its copies of texts would use its own stack, whose first
    // use adds to a null pointer in this version of rapidjson (the
    // sanitizer build stops there). A line with more objects and arrays
    // than a record ever holds goes to nlohmann's parser, which keeps a
    // stack of its own (a line of a million '[' would use up the
    // program's). rapidjson's SSE2 scans are left off: they read past the
    // copy's end, up to the next 16 bytes.
    if (nesting(line) <= kMostNested && is_valid_utf8(line)) {
      start(row);
      escapes_ = line.find('\\') != std::string_view::npos;
      copy_.assign(line);
      rapidjson::InsituStringStream in(copy_.data());
      if (fast_.Parse<rapidjson::kParseInsituFlag>(in, *this)) return object_ ? Parsed::kObject : Parsed::kNotObject;
    }
    start(row);
    if (!Json::sax_parse(line.begin(), line.end(), this)) return out_of_range_ ? Parsed::kOutOfRange : Parsed::kSyntax;
    return object_ ? Parsed::kObject : Parsed::kNotObject;
  }
  // Where the JSON went wrong (kSyntax), as the parser counts: 1 for the
  // first character, past the end when the text ends before the JSON does.
  std::size_t error_byte() const { return error_byte_; }

  Kind kind(Field f) const { return kinds_[static_cast<std::size_t>(f)]; }
  std::uint64_t number(Field f) const { return numbers_[static_cast<std::size_t>(f)]; }
  bool flag() const { return final_; }
  // The text of a field that was a text; what else is there otherwise.
  std::string& text(Field f) {
    switch (f) {
      case Field::kId: return row_->id;
      case Field::kOperator: return row_->operator_name;
      case Field::kWorkOrder: return row_->work_order;
      case Field::kBoardSerial: return row_->board_serial;
      case Field::kSerialCheck: return row_->serial_check;
      case Field::kTime: return row_->time;
      case Field::kStation: return row_->station;
      case Field::kSlot: return row_->slot;
      case Field::kPort: return row_->port;
      case Field::kReason: return row_->reason;
      case Field::kFailKind: return row_->fail_kind;
      case Field::kPace: return row_->pace;
      case Field::kVersion: return row_->version;
      case Field::kUsbVid: return row_->usb_vid;
      case Field::kUsbPid: return row_->usb_pid;
      case Field::kUsbSerial: return row_->usb_serial;
      case Field::kUsbLocation: return row_->usb_location;
      case Field::kImagePath: return row_->image_path;
      case Field::kImageSha256: return row_->image_sha256;
      case Field::kResult: return result_;
      case Field::kEvent: return event_;
      case Field::kBy: return by_;
      default: return unused_;
    }
  }

  // nlohmann's SAX interface.
  bool null() { return value(Kind::kNull); }
  bool boolean(bool b) { return bool_value(b); }
  bool number_integer(Json::number_integer_t) { return value(Kind::kOther); }  // below 0
  bool number_unsigned(Json::number_unsigned_t n) { return unsigned_number(n); }
  bool number_float(Json::number_float_t, const std::string&) { return value(Kind::kOther); }
  bool string(std::string& s) { return text_value(s); }
  bool binary(Json::binary_t&) { return value(Kind::kOther); }
  bool key(std::string& k) { return key_named(k); }
  bool start_object(std::size_t) { return object_start(); }
  bool end_object() { return end(); }
  bool start_array(std::size_t) { return array_start(); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&e)) {
      error_byte_ = syntax->byte;
    } else {
      out_of_range_ = true;  // well formed, but e.g. a number too large for a double
    }
    return false;
  }

  // rapidjson's. A false ends its reading, and nlohmann's parser reads the
  // line: where rapidjson takes what nlohmann's does not, a number beyond a
  // double (rapidjson's is infinite) and a lone surrogate escape such as
  // "\udc00" (which rapidjson writes as the three bytes of no UTF-8 text).
  bool Null() { return value(Kind::kNull); }
  bool Bool(bool b) { return bool_value(b); }
  bool Int(int) { return value(Kind::kOther); }  // below 0: rapidjson gives the numbers from 0 up as Uint
  bool Uint(unsigned n) { return unsigned_number(n); }
  bool Int64(std::int64_t) { return value(Kind::kOther); }
  bool Uint64(std::uint64_t n) { return unsigned_number(n); }
  bool Double(double d) { return std::isfinite(d) && value(Kind::kOther); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // not asked for
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return !(escapes_ && has_surrogate({s, n})) && text_value({s, n});
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    return !(escapes_ && has_surrogate({s, n})) && key_named({s, n});
  }
  bool StartObject() { return object_start(); }
  bool EndObject(rapidjson::SizeType) { return end(); }
  bool StartArray() { return array_start(); }
  bool EndArray(rapidjson::SizeType) { return end(); }

 private:
  void start(RecordRow& row) {
    row_ = &row;
    kinds_.fill(Kind::kAbsent);
    depth_ = 0;
    skip_ = 0;
    container_ = Field::kNone;
    key_ = Field::kNone;
    object_ = false;
    out_of_range_ = false;
    error_byte_ = 0;
  }
  // A record's line has four objects and arrays (the line's object, "usb",
  // "image", "diagnosis").
  static constexpr std::size_t kMostNested = 32;
  // How many objects and arrays a line may hold, at most: its '{' and '['
  // (looked for with memchr, which skips the rest many bytes at a time),
  // counted up to one more than kMostNested.
  static std::size_t nesting(std::string_view line) {
    std::size_t opened = 0;
    for (const char open : {'{', '['}) {
      for (std::size_t at = line.find(open); at != std::string_view::npos && opened <= kMostNested;
           at = line.find(open, at + 1)) {
        ++opened;
      }
    }
    return opened;
  }
  // Whether rapidjson wrote a surrogate escape into a text (only an
  // escape can put one there: the line is UTF-8).
  static bool has_surrogate(std::string_view text) {
    for (std::size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1)) {
      if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0) return true;
    }
    return false;
  }
  bool bool_value(bool b) {
    if (reading() && target() == Field::kFinal) final_ = b;
    return value(Kind::kBool);
  }
  bool unsigned_number(std::uint64_t n) {
    if (reading()) numbers_[static_cast<std::size_t>(target())] = n;
    return value(Kind::kUnsigned);
  }
  bool text_value(std::string_view s) {
    if (reading()) {
      if (container_ == Field::kDiagnosis) {
        if (kind(Field::kDiagnosis) == Kind::kArray) row_->diagnosis.emplace_back(s);
        return true;
      }
      text(key_).assign(s);
    }
    return value(Kind::kText);
  }
  bool key_named(std::string_view k) {
    if (skip_ == 0) {
      key_ = depth_ == 1 ? field_named(kTopFields, k, next_top_)
             : container_ == Field::kUsb ? field_named(kUsbFields, k, next_inner_)
                                         : field_named(kImageFields, k, next_inner_);
    }
    return true;
  }
  bool object_start() {
    if (skip_ == 0 && depth_ == 0) {
      object_ = true;
      depth_ = 1;
      return true;
    }
    if (skip_ == 0 && depth_ == 1 && (key_ == Field::kUsb || key_ == Field::kImage)) {
      // A later "usb" or "image" replaces the earlier one whole.
      set(key_, Kind::kObject);
      const auto [first, last] = key_ == Field::kUsb ? std::pair(Field::kUsbVid, Field::kUsbLocation)
                                                     : std::pair(Field::kImagePath, Field::kImageExtent);
      for (auto f = static_cast<std::size_t>(first); f <= static_cast<std::size_t>(last); ++f) {
        kinds_[f] = Kind::kAbsent;
      }
      container_ = key_;
      depth_ = 2;
      return true;
    }
    return start_skipped();
  }
  bool array_start() {
    if (skip_ == 0 && depth_ == 1 && key_ == Field::kDiagnosis) {
      set(key_, Kind::kArray);
      row_->diagnosis.clear();
      container_ = Field::kDiagnosis;
      depth_ = 2;
      return true;
    }
    return start_skipped();
  }
  // Whether a value here is one the reader keeps: not inside an object or
  // array it passes over, and not the line's own value.
  bool reading() const { return skip_ == 0 && depth_ > 0; }
  // The field a value here is for; in "diagnosis", its elements are.
  Field target() const { return container_ == Field::kDiagnosis ? Field::kDiagnosis : key_; }
  void set(Field f, Kind kind) { kinds_[static_cast<std::size_t>(f)] = kind; }
  bool value(Kind kind) {
    if (!reading()) return true;  // a line that is a text, a number, ... is no object: object_ stays false
    if (container_ == Field::kDiagnosis) {
      if (kind != Kind::kText) set(Field::kDiagnosis, Kind::kOther);
    } else {
      set(key_, kind);
    }
    return true;
  }
  // An object or an array the reader does not look into, or the line's own
  // array: for the field it is the value of, it is neither a text nor a
  // number.
  bool start_skipped() {
    if (reading()) value(Kind::kOther);
    ++skip_;
    return true;
  }
  bool end() {
    if (skip_ > 0) {
      --skip_;
    } else if (--depth_ == 1) {
      container_ = Field::kNone;
    }
    return true;
  }

  RecordRow* row_ = nullptr;
  std::array<Kind, static_cast<std::size_t>(Field::kCount)> kinds_{};
  std::array<std::uint64_t, static_cast<std::size_t>(Field::kCount)> numbers_{};
  bool final_ = false;
  std::string result_, event_, by_, unused_;
  rapidjson::Reader fast_;
  std::string copy_;  // the line, which rapidjson reads in place
  int depth_ = 0;  // 1 in the line's object, 2 in its "usb", "image" or "diagnosis"
  int skip_ = 0;   // how deep in an object or array that is passed over
  Field container_ = Field::kNone;
  Field key_ = Field::kNone;
  std::size_t next_top_ = 0, next_inner_ = 0;  // where field_named starts
  bool escapes_ = false;  // whether the line has a backslash
  bool object_ = false;
  bool out_of_range_ = false;
  std::size_t error_byte_ = 0;
};

// A field's value, or why the line is not a record: the first problem, in
// the order the fields are asked for.
struct FieldReader {
  LineParser& fields;
  std::string problem;

  bool there(Field f, std::string_view key, bool required) {
    const Kind kind = fields.kind(f);
    if (kind != Kind::kAbsent && kind != Kind::kNull) return true;
    if (required && problem.empty()) problem = "no \"" + std::string(key) + "\"";
    return false;
  }
  void wrong(std::string_view key, const char* what) {
    if (problem.empty()) problem = "\"" + std::string(key) + "\" is not " + what;
  }
  // Leaves the field's text where it is, or empties it.
  void text(Field f, std::string_view key, bool required = false) {
    std::string& text = fields.text(f);
    if (there(f, key, required) && fields.kind(f) != Kind::kText) wrong(key, "a text");
    if (fields.kind(f) != Kind::kText) text.clear();
  }
  std::optional<std::uint64_t> number(Field f, std::string_view key, bool required = false) {
    if (!there(f, key, required)) return std::nullopt;
    if (fields.kind(f) != Kind::kUnsigned) {
      wrong(key, "a number of 0 or more");
      return std::nullopt;
    }
    return fields.number(f);
  }
  // "usb" and "image": their fields are read when the field is an object,
  // and are empty otherwise.
  template <std::size_t N>
  void object(Field f, std::string_view key, const FieldName (&inner)[N], RecordRow& row) {
    const bool object = fields.kind(f) == Kind::kObject;
    if (there(f, key, false) && !object) wrong(key, "an object");
    FieldReader in{fields, {}};
    for (const FieldName& field : inner) {
      if (field.field == Field::kImageExtent) {
        row.image_extent = object ? in.number(field.field, field.name) : std::nullopt;
      } else if (object) {
        in.text(field.field, field.name);
      } else {
        fields.text(field.field).clear();
      }
    }
    if (!in.problem.empty() && problem.empty()) problem = std::string(key) + ": " + in.problem;
  }
};

// Every field of `row` from the line's fields (what is not there empty);
// false with the first problem when the line is not a record.
bool parse_row(LineParser& fields, RecordRow& row, std::string& problem) {
  FieldReader f{fields, {}};
  f.text(Field::kId, "id");
  f.text(Field::kOperator, "operator");
  f.text(Field::kWorkOrder, "work_order");
  f.text(Field::kBoardSerial, "board_serial");
  f.text(Field::kSerialCheck, "serial_check");
  f.text(Field::kTime, "time", true);
  f.text(Field::kStation, "station");
  f.text(Field::kSlot, "slot", true);
  f.text(Field::kPort, "port");
  f.object(Field::kUsb, "usb", kUsbFields, row);
  f.object(Field::kImage, "image", kImageFields, row);
  row.part_expected = f.number(Field::kPartExpected, "part_expected");
  row.part_reported = f.number(Field::kPartReported, "part_reported");
  f.text(Field::kResult, "result", true);
  const std::string& result = fields.text(Field::kResult);
  f.text(Field::kReason, "reason");
  f.text(Field::kFailKind, "fail_kind");
  if (f.there(Field::kDiagnosis, "diagnosis", false) && fields.kind(Field::kDiagnosis) != Kind::kArray) {
    f.wrong("diagnosis", "an array of texts");
  }
  if (fields.kind(Field::kDiagnosis) != Kind::kArray) row.diagnosis.clear();
  const std::optional<std::uint64_t> exit_code = f.number(Field::kExitCode, "exit_code", true);
  row.block = f.number(Field::kBlock, "block");
  row.bytes_sent = f.number(Field::kBytesSent, "bytes_sent");
  row.duration_ms = f.number(Field::kDurationMs, "duration_ms", true).value_or(0);
  f.text(Field::kPace, "pace");
  row.attempt = f.number(Field::kAttempt, "attempt", true).value_or(1);
  row.final.reset();
  if (f.there(Field::kFinal, "final", false)) {
    if (fields.kind(Field::kFinal) == Kind::kBool) {
      row.final = fields.flag();
    } else {
      f.wrong("final", "true or false");
    }
  }
  f.text(Field::kVersion, "version");
  row.time_ms = 0;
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

// The nearest rank's value (ceil(p/100 * n)) of `n` values, counted by
// value.
std::uint64_t nearest_rank(const std::map<std::uint64_t, std::uint32_t>& counts, std::uint64_t n, unsigned percent) {
  const std::uint64_t rank = std::max<std::uint64_t>((n * percent + 99) / 100, 1);
  std::uint64_t seen = 0;
  for (const auto& [value, count] : counts) {
    seen += count;
    if (seen >= rank) return value;
  }
  return 0;  // no values
}

// A field of a CSV line, quoted when it holds a comma, a quote or a line
// end, and the comma after it.
void add_csv_field(std::string& out, std::string_view text) {
  // (A test of each character: find_first_of looks for each one in the set.)
  const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  if (std::none_of(text.begin(), text.end(), special)) {
    out += text;
  } else {
    out += '"';
    for (char c : text) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += ',';
}

template <typename Integer>
void add_csv_number(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  out += ',';
}

void add_csv_number(std::string& out, std::optional<std::uint64_t> value) {
  if (value) {
    add_csv_number(out, *value);
  } else {
    out += ',';
  }
}

// What a record's line is, read on its own: nothing (blank, or skipped with
// a warning), an event or a shift's start (kept in `read`), an attempt (in
// `row`), or an error that ends the reading (in `read.error`).
enum class LineRead { Nothing, Attempt, Error };

LineRead read_line(std::string_view line, std::size_t line_number, const std::string& name, RecordRead& read,
                   LineParser& parser, RecordRow& row) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return LineRead::Nothing;
  // Built only for a message: most lines have none.
  const auto where = [&] { return name + ":" + std::to_string(line_number) + ": "; };
  if (line.find('\0') != std::string_view::npos) {
    // What a power failure leaves where the file had grown but its data
    // never reached the disk.
    read.warnings.push_back(where() + "a record cut short or zeroed (the power went while it was written); skipped");
    return LineRead::Nothing;
  }
  switch (parser.parse(line, row)) {
    case Parsed::kSyntax:
      if (parser.error_byte() > line.size()) {
        // The text ends before the JSON does: a record cut short while it was written.
        read.warnings.push_back(where() + "a record cut short (the station stopped while writing it); skipped");
        return LineRead::Nothing;
      }
      read.error = where() + "not a JSON record (at character " + std::to_string(parser.error_byte()) + ")";
      return LineRead::Error;
    case Parsed::kOutOfRange:
      // Well formed but beyond what a record holds, e.g. a number too large for a double.
      read.error = where() + "not a JSON record (a value out of range)";
      return LineRead::Error;
    case Parsed::kNotObject:
      read.error = where() + "not a JSON object";
      return LineRead::Error;
    case Parsed::kObject:
      break;
  }
  // A station's event (an unlock, a new shift) is no attempt: kept apart.
  if (parser.kind(Field::kEvent) != Kind::kAbsent && parser.kind(Field::kResult) == Kind::kAbsent) {
    read.events.push_back(std::string(line));
    if (parser.kind(Field::kEvent) == Kind::kText && parser.text(Field::kEvent) == "new_shift") {
      FieldReader f{parser, {}};
      f.text(Field::kTime, "time");
      f.text(Field::kBy, "by");
      ShiftStart start;
      start.number = static_cast<std::uint32_t>(read.shifts.size() + 2);
      start.time = parser.text(Field::kTime);
      start.by = parser.text(Field::kBy);
      read.shifts.push_back(std::move(start));
    }
    return LineRead::Nothing;
  }
  std::string problem;
  if (!parse_row(parser, row, problem)) {
    read.error = where() + problem;
    return LineRead::Error;
  }
  row.line = line_number;
  row.raw.assign(line);
  row.shift = static_cast<std::uint32_t>(read.shifts.size() + 1);
  return LineRead::Attempt;
}

}  // namespace

RecordRead read_records(std::string_view text, const std::string& name) {
  RecordRead read;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  LineParser parser;
  RecordRow row;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    switch (read_line(line, ++line_number, name, read, parser, row)) {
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
  LineParser parser;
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
          read_line(std::string_view(pending).substr(start, nl - start), ++line_number, path, read, parser, row);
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

// One group's attempts as they come. A board stays open while its slot's
// next attempts may belong to it; once its slot starts another, it has
// ended and is counted: how it ended, and its duration in a count of the
// boards of each duration (the median and p95 are exact, and the memory is
// that of the distinct durations, not of the boards).
struct Summarizer::Tally {
  struct Board {
    std::uint64_t duration_ms = 0;
    std::uint32_t failure = 0;  // 0: passed; otherwise 1 + the index of its failure's words
    bool open = false;
  };
  std::uint32_t attempts = 0;
  std::vector<Board> open;  // each slot's last board, by the slot's number
  std::uint64_t boards = 0;  // that have ended
  std::map<std::uint64_t, std::uint32_t> durations;  // ended boards by duration
  std::vector<std::uint32_t> failures;  // ended boards by `failure`
  std::int64_t first_start = 0;
  std::int64_t last_end = 0;

  void end(const Board& board) {
    ++boards;
    ++durations[board.duration_ms];
    if (failures.size() <= board.failure) failures.resize(board.failure + 1);
    ++failures[board.failure];
  }

  void add(const RecordRow& row, std::size_t slot, std::uint32_t failure) {
    ++attempts;
    if (open.size() <= slot) open.resize(slot + 1);
    Board& board = open[slot];
    if (row.attempt == 1 || !board.open) {
      if (board.open) end(board);
      board = Board{0, 0, true};
    }
    board.failure = failure;
    board.duration_ms += row.duration_ms;
    const std::int64_t start = row.time_ms - static_cast<std::int64_t>(row.duration_ms);
    if (attempts == 1 || start < first_start) first_start = start;
    if (attempts == 1 || row.time_ms > last_end) last_end = row.time_ms;
  }

  SlotSummary summary(std::string name, const std::vector<std::string>& words) const {
    // The boards still open end here, in a copy: the summary may be asked
    // for again as more attempts come.
    Tally ended = *this;
    for (const Board& board : open) {
      if (board.open) ended.end(board);
    }
    SlotSummary s;
    s.slot = std::move(name);
    s.attempts = attempts;
    s.boards = static_cast<std::uint32_t>(ended.boards);
    for (std::size_t failure = 0; failure < ended.failures.size(); ++failure) {
      const std::uint32_t count = ended.failures[failure];
      if (failure == 0) {
        s.passed = count;
      } else if (count > 0) {
        s.failed += count;
        s.fail_reasons[words[failure - 1]] += count;
      }
    }
    s.median_ms = nearest_rank(ended.durations, ended.boards, 50);
    s.p95_ms = nearest_rank(ended.durations, ended.boards, 95);
    s.boards_per_hour = boards_per_hour(s.boards, last_end - first_start);
    return s;
  }
};

struct Summarizer::Tallies {
  bool by_shift = false;
  std::vector<std::string> words;             // the failures' words, each once
  std::map<std::string, std::uint32_t> word;  // -> 1 + its index in `words`
  std::unordered_map<std::string, std::uint32_t> slot_number;  // -> its index in `order`
  std::vector<std::string> order;  // the slots, in the order they first appear
  std::vector<Tally> slots;        // by the slot's number
  std::vector<Tally> shifts;       // shift n at n - 1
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
  const auto [it, added] = t.slot_number.try_emplace(row.slot, static_cast<std::uint32_t>(t.order.size()));
  const std::uint32_t slot = it->second;
  if (added) {
    t.order.push_back(row.slot);
    if (!t.by_shift) t.slots.emplace_back();
  }
  if (t.by_shift) {
    const std::size_t index = std::max<std::uint32_t>(row.shift, 1) - 1;
    if (t.shifts.size() <= index) t.shifts.resize(index + 1);
    t.shifts[index].add(row, slot, failure);
  } else {
    t.slots[slot].add(row, slot, failure);
  }
  t.total.add(row, slot, failure);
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
    for (std::size_t i = 0; i < t.order.size(); ++i) summary.slots.push_back(t.slots[i].summary(t.order[i], t.words));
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
  // Written into one string: an export writes a line for each of a
  // record's attempts.
  std::string out;
  out.reserve(r.raw.size());
  for (const std::string* text : {&r.time, &r.station, &r.slot, &r.port, &r.usb_vid, &r.usb_pid, &r.usb_serial,
                                  &r.usb_location, &r.image_path, &r.image_sha256}) {
    add_csv_field(out, *text);
  }
  add_csv_number(out, r.image_extent);
  add_csv_number(out, r.part_expected);
  add_csv_number(out, r.part_reported);
  add_csv_field(out, r.pass ? "pass" : "fail");
  add_csv_field(out, r.reason);
  add_csv_number(out, r.exit_code);
  add_csv_number(out, r.block);
  add_csv_number(out, r.bytes_sent);
  add_csv_number(out, r.duration_ms);
  add_csv_field(out, r.pace);
  add_csv_number(out, r.attempt);
  add_csv_field(out, r.version);
  add_csv_field(out, r.id);
  add_csv_field(out, r.fail_kind);
  add_csv_field(out, r.final ? (*r.final ? "true" : "false") : "");
  for (const std::string* text : {&r.operator_name, &r.work_order, &r.board_serial, &r.serial_check}) {
    add_csv_field(out, *text);
  }
  out.back() = '\r';  // the last field's comma
  return out += '\n';
}

RecordExport::RecordExport(Format format, std::function<void(const std::string&)> put)
    : format_(format), put_(std::move(put)) {
  put_(format_ == Format::Csv ? records_csv_header() : "[");
}

void RecordExport::add(const RecordRow& row) {
  put_(format_ == Format::Csv ? records_csv_line(row) : (written_ ? ",\n" : "\n") + row.raw);
  ++written_;
}

void RecordExport::finish() {
  if (format_ == Format::Json) put_(written_ ? "\n]\n" : "]\n");
}

namespace {

std::string export_of(RecordExport::Format format, const std::vector<RecordRow>& rows) {
  std::string out;
  RecordExport writer(format, [&out](const std::string& piece) { out += piece; });
  for (const RecordRow& row : rows) writer.add(row);
  writer.finish();
  return out;
}

}  // namespace

std::string records_csv(const std::vector<RecordRow>& rows) { return export_of(RecordExport::Format::Csv, rows); }

std::string records_json(const std::vector<RecordRow>& rows) { return export_of(RecordExport::Format::Json, rows); }

}  // namespace vantrel::station
