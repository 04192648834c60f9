/*
 * Checks the station's attempt record from writing to summary. record_line and JsonLinesRecord
 * turn Attempt values into one JSON object per line, and open_append_file opens the file they go
 * to. read_records and read_record_file read that text back into RecordRow values, warnings and an
 * error text. The rows then feed summarize, summarize_by_shift, Summarizer, format_summary and the
 * CSV and JSON exports, so most cases build lines with the helpers below and assert on what comes
 * back. Every helper shares one RecordContext, whose clock is fixed and whose USB lookup knows a
 * single port; a last case checks the tenths that ProgressTenths reports.
 */
#include "station/record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "station/attempt_id.h"
#include "station/events.h"
#include "station/record_reader.h"
#include "tests/support/temp_dir.h"

namespace vantrel::station {
namespace {

// Reads in binary and whole, so CR, NUL bytes and a missing last newline reach the assertions
// exactly as written.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using TempDir = test::TempDir;

// The context behind every line written here. Because the usb lookup answers only for
// /dev/ttyUSB0, an attempt on any other port is written without a usb object.
RecordContext context() {
  RecordContext c;
  c.station = "line-3";
  c.image_path = "/media/cd/Data/fw.hex";
  c.image_sha256 = "ab12";
  c.image_extent = 2048;
  c.version = "1.0";
  c.usb = [](const std::string& port) -> std::optional<UsbDevice> {
    if (port != "/dev/ttyUSB0") return std::nullopt;
    // The record takes no manufacturer or product.
    return UsbDevice{"0403", "6001", "", "FTDI", "FT232R USB UART", "1-1.4"};
  };
  // Attempts get their time from the end_ms argument of record_line, but append_event takes it
  // from this clock, so an event line always carries the same time.
  c.now_ms = [] { return std::int64_t{1772348709042}; };
  return c;
}

// Every attempt is on /dev/ttyUSB0 at fast pace, with the expected and reported part equal. final
// keeps the Attempt default, which the first line case shows is written as true.
Attempt attempt(std::string slot, bool pass, FailKind kind = FailKind::Unexpected,
                std::optional<std::uint32_t> block = std::nullopt, std::uint32_t number = 1,
                std::uint32_t duration_ms = 20000) {
  Attempt a;
  a.slot = std::move(slot);
  a.port = "/dev/ttyUSB0";
  a.attempt = number;
  a.outcome.pass = pass;
  a.outcome.kind = kind;
  a.outcome.block = block;
  a.part_expected = 123456;
  a.outcome.part_reported = 123456;
  // A pass sends the image's whole 2048-byte extent; a failure stops part way, at 768 bytes.
  a.bytes_sent = pass ? 2048 : 768;
  a.duration_ms = duration_ms;
  a.pace = UploadPace::Fast;
  return a;
}

// Each case is checked both ways: formatting the milliseconds gives the text, and parsing the text
// gives back the same milliseconds.
TEST(Record, TimesAreUtcWithMilliseconds) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1772348709042, "2026-03-01T07:05:09.042Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  // The -1 case shows that formatting rounds toward the earlier instant and not toward zero: one
  // millisecond before the epoch is the last millisecond of the second before it, written as .999.
  for (const auto& c : cases) {
    EXPECT_EQ(utc_iso8601(c.ms), c.text);
    EXPECT_EQ(parse_utc_iso8601(c.text), c.ms) << c.text;
  }
  // Parsing returns an empty optional when the milliseconds are missing, when a space stands for
  // T, when the month is 13, when an offset replaces Z, and when the text is empty.
  for (const char* bad : {"2026-03-01T07:05:09Z", "2026-03-01 07:05:09.042Z", "2026-13-01T07:05:09.042Z",
                          "2026-03-01T07:05:09.042+01:00", ""}) {
    EXPECT_FALSE(parse_utc_iso8601(bad)) << bad;
  }
}

// The passing line is compared as exact text, so the field order is part of the format. A pass
// writes no reason, fail_kind, block or diagnosis, and its usb object has only vid, pid and
// location.
TEST(Record, ALineHoldsTheFieldsInTheirOrderAndLeavesOutWhatIsNotThere) {
  const RecordContext c = context();
  Attempt passed = attempt("A", true);
  passed.id = "0b6c7a2e-5f4d-4c1a-9e3b-2f8d1c6a7b90";
  const std::string pass = record_line(passed, c, 1772348709042);
  EXPECT_EQ(pass,
            "{\"time\":\"2026-03-01T07:05:09.042Z\",\"id\":\"0b6c7a2e-5f4d-4c1a-9e3b-2f8d1c6a7b90\","
            "\"station\":\"line-3\",\"slot\":\"A\",\"port\":\"/dev/ttyUSB0\","
            "\"usb\":{\"vid\":\"0403\",\"pid\":\"6001\",\"location\":\"1-1.4\"},"
            "\"image\":{\"path\":\"/media/cd/Data/fw.hex\",\"sha256\":\"ab12\",\"extent\":2048},"
            "\"part_expected\":123456,\"part_reported\":123456,\"result\":\"pass\",\"exit_code\":0,"
            "\"bytes_sent\":2048,\"duration_ms\":20000,\"pace\":\"fast\",\"attempt\":1,\"final\":true,"
            "\"version\":\"1.0\"}");

  // A refused attempt at block 3, its second, that another attempt follows.
  Attempt refused = attempt("B", false, FailKind::Refused, 3u, 2);
  refused.final = false;
  refused.outcome.diagnosis = {"held by minicom (pid 4242)"};
  // The lookup does not know this port, so the line has no usb field.
  refused.port = "/dev/pts/4";  // no USB details
  refused.outcome.part_reported.reset();
  // Parsed as JSON from here on, because these checks are about which fields are present and their
  // values, not their order.
  const auto json = nlohmann::json::parse(record_line(refused, c, 0));
  EXPECT_FALSE(json.contains("usb"));
  EXPECT_FALSE(json.contains("part_reported"));
  EXPECT_FALSE(json.contains("id")) << "no id, no field";
  EXPECT_EQ(json["result"], "fail");
  // The reason is made from the kind's words, then "at block N", then the diagnosis lines after ";
  // ". The diagnosis is also kept as its own array.
  EXPECT_EQ(json["reason"], "refused at block 3; held by minicom (pid 4242)");
  EXPECT_EQ(json["fail_kind"], "refused");
  EXPECT_EQ(json["diagnosis"], nlohmann::json::array({"held by minicom (pid 4242)"}));
  EXPECT_EQ(json["final"], false);
  // Each fail kind has its own exit code: 5 for refused here, and 4 for a port that could not be
  // opened below.
  EXPECT_EQ(json["exit_code"], 5);
  EXPECT_EQ(json["block"], 3);
  EXPECT_EQ(json["attempt"], 2);
  EXPECT_EQ(json["time"], "1970-01-01T00:00:00.000Z");

  // The system's message follows "port could not be opened: ". No block is written because this
  // attempt has none.
  Attempt not_opened = attempt("C", false, FailKind::PortUnavailable);
  not_opened.outcome.system_reason = "Permission denied";
  const auto opened = nlohmann::json::parse(record_line(not_opened, c, 0));
  EXPECT_EQ(opened["reason"], "port could not be opened: Permission denied");
  EXPECT_EQ(opened["exit_code"], 4);
  EXPECT_EQ(opened["fail_kind"], "port_unavailable");
  EXPECT_FALSE(opened.contains("block"));
  EXPECT_FALSE(opened.contains("diagnosis")) << "none, no field";
}

// The first scope writes two attempts; the file is closed when the JsonLinesRecord goes out of
// scope, so both lines are on disk before the read. The ofstream then leaves a line with no
// newline, as a station stopped mid-write would.
TEST(Record, AFileIsAppendedWholeLinesAndACutLastLineIsEndedFirst) {
  TempDir dir;
  const std::string path = dir / "records.jsonl";
  {
    std::string error;
    auto file = open_append_file(path, &error);
    ASSERT_TRUE(file) << error;
    JsonLinesRecord record(std::move(file), context());
    EXPECT_EQ(record.append(attempt("A", true)), "");
    EXPECT_EQ(record.append(attempt("A", false, FailKind::NoResponse, 2u)), "");
  }
  std::string text = read_file(path);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // A station that stopped in the middle of a line.
  std::ofstream(path, std::ios::app | std::ios::binary) << "{\"time\":\"2026-03";
  {
    std::string error;
    auto file = open_append_file(path, &error);
    ASSERT_TRUE(file) << error;
    JsonLinesRecord record(std::move(file), context());
    EXPECT_EQ(record.append(attempt("B", true)), "");
  }
  text = read_file(path);
  // The second argument only names the source in messages, as in "r.jsonl:3: ...".
  const RecordRead read = read_records(text, "r.jsonl");
  EXPECT_EQ(read.error, "");
  ASSERT_EQ(read.rows.size(), 3u);
  EXPECT_EQ(read.rows[2].slot, "B");
  // Line numbers count the skipped line, so B's row reports 4 and not 3.
  EXPECT_EQ(read.rows[2].line, 4u);
  EXPECT_EQ(read.warnings,
            std::vector<std::string>{"r.jsonl:3: a record cut short (the station stopped while writing it); skipped"});
}

// Each error is the path, a colon, and the system's message for the failed open.
TEST(Record, AFileThatCannotBeAppendedToSaysWhy) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "folder", dir / "folder" + ": Is a directory"},
      {dir / "missing/r.jsonl", dir / "missing/r.jsonl" + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(open_append_file(c.path, &error));
    EXPECT_EQ(error, c.error);
  }
  // A full disk: the file opens, the write fails.
  std::string error;
  // /dev/full opens, but every write to it fails with no space. The failure therefore shows only
  // at append, which returns the system's message instead of an empty text.
  auto full = open_append_file("/dev/full", &error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->append("{}\n"), "No space left on device");
}

// A full record line with its newline, built with the shared context; read_records splits on that
// newline.
std::string line(const Attempt& a, std::int64_t end_ms) { return record_line(a, context(), end_ms) + "\n"; }

TEST(RecordReader, SkipsACutLineAndStopsAtAnyOtherMalformedOneWithItsNumber) {
  const std::string good = line(attempt("A", true), 1772348709042);
  // Each case gives the text, the rows expected when there is no error, the warnings, and the
  // error. Rows are checked only when no error is expected.
  const struct {
    const char* name;
    std::string text;
    std::size_t rows;
    std::vector<std::string> warnings;
    // In the first case, good already ends in a newline, so the added CR LF makes a blank line
    // holding only CR. The second record then ends in CR LF. Both read, and the blank line is
    // neither a row nor a warning.
    std::string error;
  } cases[] = {
      {"two records, CR LF and a blank line", good + "\r\n" + good.substr(0, good.size() - 1) + "\r\n", 2, {}, ""},
      {"cut last line", good + good + good.substr(0, 40), 2,
       {"f:3: a record cut short (the station stopped while writing it); skipped"}, ""},
      {"last line whole but without its newline", good + good.substr(0, good.size() - 1), 2, {}, ""},
      {"zeroed by a power failure", good + good.substr(0, 30) + std::string(50, '\0') + "\n" + good, 2,
       {"f:2: a record cut short or zeroed (the power went while it was written); skipped"}, ""},
      {"a whole record followed by NUL bytes", good.substr(0, good.size() - 1) + std::string(3, '\0') + "\n", 0,
       {"f:1: a record cut short or zeroed (the power went while it was written); skipped"}, ""},
      {"garbage", good + "hello\n" + good, 0, {}, "f:2: not a JSON record (at character 1)"},
      {"JSON that is not a record", good + "[1,2]\n", 0, {}, "f:2: not a JSON object"},
      {"a number beyond a double", "{\"a\":1E1111}\n", 0, {}, "f:1: not a JSON record (a value out of range)"},
      {"no slot", "{\"time\":\"2026-03-01T07:05:09.042Z\",\"result\":\"pass\",\"exit_code\":0,\"duration_ms\":1,"
                  "\"attempt\":1}\n", 0, {}, "f:1: no \"slot\""},
      {"bad time", "{\"time\":\"yesterday\",\"slot\":\"A\",\"result\":\"pass\",\"exit_code\":0,\"duration_ms\":1,"
                   "\"attempt\":1}\n", 0, {}, "f:1: \"time\" is not a UTC time such as 2026-03-01T07:05:09.042Z"},
      {"bad result", "{\"time\":\"2026-03-01T07:05:09.042Z\",\"slot\":\"A\",\"result\":\"ok\",\"exit_code\":0,"
                     "\"duration_ms\":1,\"attempt\":1}\n", 0, {}, "f:1: \"result\" is neither \"pass\" nor \"fail\""},
      {"fail without reason", "{\"time\":\"2026-03-01T07:05:09.042Z\",\"slot\":\"A\",\"result\":\"fail\","
                              "\"exit_code\":6,\"duration_ms\":1,\"attempt\":1}\n", 0, {},
       "f:1: a failed attempt without \"reason\""},
      {"negative duration", "{\"time\":\"2026-03-01T07:05:09.042Z\",\"slot\":\"A\",\"result\":\"pass\","
                            "\"exit_code\":0,\"duration_ms\":-5,\"attempt\":1}\n", 0, {},
       "f:1: \"duration_ms\" is not a number of 0 or more"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name "f" becomes the prefix of every warning and error.
    const RecordRead read = read_records(c.text, "f");
    EXPECT_EQ(read.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(read.rows.size(), c.rows);
    }
    EXPECT_EQ(read.warnings, c.warnings);
    // Read from a file as it goes, the same, attempt for attempt.
    const std::string path = dir / "f";
    std::ofstream(path, std::ios::binary) << c.text;
    // read_records gets the file path as its name, so its messages carry the same prefix as
    // read_record_file's and can be compared as they are.
    const RecordRead whole = read_records(c.text, path);
    std::vector<std::string> streamed;
    // The callback gets each row as it is read, instead of a filled rows vector; only its raw text
    // is kept, for comparison with the whole read.
    const RecordRead file = read_record_file(path, [&](RecordRow&& row) { streamed.push_back(row.raw); });
    EXPECT_EQ(file.error, whole.error);
    EXPECT_EQ(file.warnings, whole.warnings);
    std::vector<std::string> kept;
    for (const RecordRow& row : whole.rows) kept.push_back(row.raw);
    // When there is an error, the rows passed before it are not compared.
    if (whole.error.empty()) EXPECT_EQ(streamed, kept);
  }
}

// A line reads as its JSON object does, however the parser's events come:
// a field given twice counts by its last value ("usb" by its last object
// whole), null is a field that is not there, a key of the top level inside
// another object or array is no field, texts are decoded (escapes,
// surrogate pairs), and what is no record or no JSON says so where the
// JSON parser finds it, a number beyond a double included. The file read
// as it goes reads each line alike.
TEST(RecordReader, ALineReadsAsItsJsonObject) {
  // A complete failed record without its braces. The lambdas below add an extra field after it or
  // before it, or replace a field.
  const std::string fields =
      R"("time":"2026-03-01T07:05:09.042Z","station":"line-3","slot":"A","port":"/dev/ttyUSB0",)"
      R"("usb":{"vid":"0403","pid":"6001","location":"1-1.4"},"image":{"path":"/fw.hex","sha256":"ab12","extent":2048},)"
      R"("part_expected":2000,"result":"fail","reason":"refused at block 3","fail_kind":"refused",)"
      R"("diagnosis":["held"],"exit_code":5,"block":3,"bytes_sent":512,"duration_ms":5000,"pace":"fast",)"
      R"("attempt":1,"final":true,"version":"1.0")";
  // The record's fields with `extra` after them (before them).
  const auto after = [&](const std::string& extra) { return "{" + fields + "," + extra + "}"; };
  const auto before = [&](const std::string& extra) { return "{" + extra + "," + fields + "}"; };
  // Erases from the field's key up to and including the next comma. This works only for a value
  // that holds no comma, as the slot and result used below do.
  const auto without = [&](const std::string& field, const std::string& extra) {
    std::string text = fields;
    const std::size_t at = text.find("\"" + field + "\":");
    text.erase(at, text.find(',', at) + 1 - at);
    return "{" + text + "," + extra + "}";
  };
  using Show = std::string (*)(const RecordRead&);
  const Show slot = [](const RecordRead& r) { return r.rows.at(0).slot; };
  const Show usb = [](const RecordRead& r) { return r.rows.at(0).usb_vid + "/" + r.rows.at(0).usb_pid; };
  const Show reason = [](const RecordRead& r) { return r.rows.at(0).reason; };
  // A missing block shows as 0.
  const Show block = [](const RecordRead& r) { return std::to_string(r.rows.at(0).block.value_or(0)); };
  const Show final = [](const RecordRead& r) {
    const auto& f = r.rows.at(0).final;
    return std::string(f ? (*f ? "true" : "false") : "none");
  };
  const Show diagnosis = [](const RecordRead& r) {
    std::string out;
    for (const std::string& line : r.rows.at(0).diagnosis) out += line + "|";
    return out;
  };
  const Show kept = [](const RecordRead& r) {
    std::string out = std::to_string(r.rows.size()) + " attempts, " + std::to_string(r.events.size()) + " events";
    for (const ShiftStart& s : r.shifts) out += ", shift " + std::to_string(s.number) + " by '" + s.by + "' at '" + s.time + "'";
    return out;
  };
  // Error texts from the JSON parser end with the position where it stopped, counted from 1 within
  // the line. A form feed as the first character gives 1, and a byte order mark after a space
  // gives 2.
  const std::string cut = "not a JSON record (at character ";
  const struct {
    const char* name;
    std::string line;
    // show reads one value from the first row, and shown is its expected text. show is null where
    // an error is expected.
    std::string error;  // without "f:1: "
    Show show;
    // "a field twice, the first no text" passes because only the last value is checked. "usb
    // twice" shows that the last object replaces the first whole, so the first object's vid is
    // gone. In "the first problem in the fields' order", the later usb inside fields replaces the
    // bad one. That leaves a bad image path and a bad id, and id is reported because it comes
    // first in field order. Minus zero, a fraction and an exponent are rejected even where their
    // value is a whole number of 0 or more.
    std::string shown;
  } cases[] = {
      {"a field twice: the last counts", after(R"("slot":"B")"), "", slot, "B"},
      {"a field twice, the first no text", before(R"("slot":5)"), "", slot, "A"},
      {"a field twice, the last no text", after(R"("slot":5)"), "\"slot\" is not a text", nullptr, ""},
      {"usb twice: the last object whole", after(R"("usb":{"pid":"7777"})"), "", usb, "/7777"},
      {"usb and then null", after(R"("usb":null)"), "", usb, "/"},
      {"usb and then a text", after(R"("usb":"x")"), "\"usb\" is not an object", nullptr, ""},
      {"diagnosis twice", after(R"("diagnosis":["a","b"])"), "", diagnosis, "a|b|"},
      {"diagnosis and then null", after(R"("diagnosis":null)"), "", diagnosis, ""},
      {"an object for a text", after(R"("slot":{"name":"A"})"), "\"slot\" is not a text", nullptr, ""},
      {"an object for a number", after(R"("block":{"n":3})"), "\"block\" is not a number of 0 or more", nullptr, ""},
      {"an array for true or false", after(R"("final":[true])"), "\"final\" is not true or false", nullptr, ""},
      {"an object in usb for a text", after(R"("usb":{"vid":{"a":"b"}})"), "usb: \"vid\" is not a text", nullptr, ""},
      {"an array in image for a number", after(R"("image":{"extent":[1]})"),
       "image: \"extent\" is not a number of 0 or more", nullptr, ""},
      {"a mixed diagnosis", after(R"("diagnosis":["a",1,"b"])"), "\"diagnosis\" is not an array of texts", nullptr, ""},
      {"a nested diagnosis", after(R"("diagnosis":["a",["b"]])"), "\"diagnosis\" is not an array of texts", nullptr, ""},
      {"the slot only inside usb", without("slot", R"("usb":{"slot":"Z"})"), "no \"slot\"", nullptr, ""},
      {"the result only inside image", without("result", R"("image":{"result":"pass"})"), "no \"result\"", nullptr, ""},
      {"the top level's keys inside another object", after(R"("extra":{"slot":"Z","usb":{"vid":"9"}})"), "", usb,
       "0403/6001"},
      {"the top level's keys inside an array", after(R"("extra":[{"slot":"Z"},["slot","Z"]])"), "", slot, "A"},
      {"usb's keys deeper inside usb", after(R"("usb":{"vid":"1","x":{"vid":"2"}})"), "", usb, "1/"},
      {"a key with an escape", after(R"("sl\u006ft":"K")"), "", slot, "K"},
      {"escapes", after(R"("reason":"d\u00e9j\u00e0 vu \ud83d\ude00 \"q\" \\ \/ \t")"), "", reason,
       "d\xC3\xA9j\xC3\xA0 vu \xF0\x9F\x98\x80 \"q\" \\ / \t"},
      {"UTF-8 as it is", after("\"reason\":\"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80\""), "", reason,
       "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80"},
      {"a lone high surrogate", after(R"("reason":"\ud800")"), cut + "439)", nullptr, ""},
      {"a lone low surrogate", after(R"("reason":"\udc00")"), cut + "438)", nullptr, ""},
      {"a lone low surrogate in a key", after(R"("\udc00":1)"), cut + "429)", nullptr, ""},
      {"a byte that is no UTF-8", after("\"reason\":\"\xFF\""), cut + "433)", nullptr, ""},
      {"an overlong UTF-8 form", after("\"reason\":\"\xC0\xAF\""), cut + "433)", nullptr, ""},
      {"a surrogate in UTF-8", after("\"reason\":\"\xED\xA0\x80\""), cut + "434)", nullptr, ""},
      {"a control character in a text", after("\"reason\":\"a\x01" "b\""), cut + "434)", nullptr, ""},
      {"the largest number", after(R"("block":18446744073709551615)"), "", block, "18446744073709551615"},
      {"a number beyond 64 bits", after(R"("block":18446744073709551616)"), "\"block\" is not a number of 0 or more",
       nullptr, ""},
      {"a number beyond a double", after(R"("block":1e400)"), "not a JSON record (a value out of range)", nullptr, ""},
      {"a number just beyond a double", after(R"("other":1.8e308)"), "not a JSON record (a value out of range)",
       nullptr, ""},
      {"a negative number beyond a double", after(R"("other":-1e400)"), "not a JSON record (a value out of range)",
       nullptr, ""},
      {"a number below a double's least", after(R"("other":1e-400)"), "", slot, "A"},
      {"a negative number", after(R"("attempt":-1)"), "\"attempt\" is not a number of 0 or more", nullptr, ""},
      {"minus zero", after(R"("exit_code":-0)"), "\"exit_code\" is not a number of 0 or more", nullptr, ""},
      {"a fraction", after(R"("duration_ms":20000.0)"), "\"duration_ms\" is not a number of 0 or more", nullptr, ""},
      {"an exponent", after(R"("attempt":1e0)"), "\"attempt\" is not a number of 0 or more", nullptr, ""},
      {"a leading zero", after(R"("attempt":01)"), cut + "434)", nullptr, ""},
      {"a null reason", after(R"("reason":null)"), "a failed attempt without \"reason\"", nullptr, ""},
      {"a null slot", after(R"("slot":null)"), "no \"slot\"", nullptr, ""},
      {"a null final", after(R"("final":null)"), "", final, "none"},
      {"a null result", after(R"("result":null)"), "no \"result\"", nullptr, ""},
      {"an event with a result is an attempt", after(R"("event":"unlock")"), "", kept, "1 attempts, 0 events"},
      {"an event with a null result", after(R"("event":"unlock","result":null)"), "no \"result\"", nullptr, ""},
      {"a null event", R"({"time":"2026-03-01T07:05:09.042Z","event":null})", "", kept, "0 attempts, 1 events"},
      {"a new shift by no text", R"({"time":"2026-03-01T07:05:09.042Z","event":"new_shift","by":7})", "", kept,
       "0 attempts, 1 events, shift 2 by '' at '2026-03-01T07:05:09.042Z'"},
      {"a new shift's keys inside an object", R"({"time":{"a":1},"event":"new_shift","usb":{"by":"x","time":"t"}})",
       "", kept, "0 attempts, 1 events, shift 2 by '' at ''"},
      {"the fields' order, not the line's", "{\"version\":5," + fields + ",\"slot\":5}", "\"slot\" is not a text",
       nullptr, ""},
      {"the first problem in the fields' order",
       "{\"usb\":{\"pid\":1}," + fields + ",\"image\":{\"path\":2},\"id\":3}", "\"id\" is not a text", nullptr, ""},
      {"a text", "\"x\"", "not a JSON object", nullptr, ""},
      {"null", "null", "not a JSON object", nullptr, ""},
      {"an array", R"([{"slot":"A"}])", "not a JSON object", nullptr, ""},
      {"a byte order mark", "\xEF\xBB\xBF" + after("\"x\":1"), "", slot, "A"},
      {"a byte order mark later", " \xEF\xBB\xBF" + after("\"x\":1"), cut + "2)", nullptr, ""},
      {"something after the object", after("\"x\":1") + " x", cut + "430)", nullptr, ""},
      {"two objects", after("\"x\":1") + after("\"x\":1"), cut + "429)", nullptr, ""},
      {"NaN", after(R"("other":NaN)"), cut + "431)", nullptr, ""},
      {"a comment", after(R"("other":1 /* c */)"), cut + "433)", nullptr, ""},
      {"a comma at the end", after("\"x\":1,"), cut + "429)", nullptr, ""},
      {"a form feed", "\f" + after("\"x\":1"), cut + "1)", nullptr, ""},
      {"deep arrays", after("\"extra\":" + std::string(100000, '[') + std::string(100000, ']')), "", slot, "A"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordRead read = read_records(c.line + "\n", "f");
    EXPECT_EQ(read.error, c.error.empty() ? "" : "f:1: " + c.error);
    if (c.error.empty() && c.show) {
      EXPECT_EQ(c.show(read), c.shown);
    }
    const std::string path = dir / "f";
    std::ofstream(path, std::ios::binary) << c.line << "\n" << c.line << "\n";
    std::size_t rows = 0;
    const RecordRead file = read_record_file(path, [&](RecordRow&& row) {
      ++rows;
      if (c.show == slot) {
        EXPECT_EQ(row.slot, c.shown);
      }
    });
    EXPECT_EQ(file.error, c.error.empty() ? "" : path + ":1: " + c.error);
    if (c.error.empty()) {
      // "deep arrays" sets 100000 levels of nesting in a field the record does not use, and the
      // line must still read without error.
      EXPECT_EQ(rows, 2 * read.rows.size());
    }
  }
}

// A record far longer than the blocks it is read in, with its lines across
// the blocks' ends and a last line cut short, reads as its text does; a
// record that is not there or is a folder says so.
TEST(RecordReader, AFileReadAsItGoesReadsAsItsWholeText) {
  // The loop runs until the text exceeds 3.5 million characters. Slot B takes every third attempt,
  // every seventh attempt fails, and durations and end times differ per line, so rows reaching the
  // summary in the wrong order or twice would change it.
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 3'500'000; ++i) {
    text += line(attempt(i % 3 ? "A" : "B", i % 7 != 0, FailKind::Refused, 2u, 1, 1000 + i), 1772348709042 + i);
  }
  // The first 77 characters of the text are added as a cut last line, which must give exactly one
  // warning.
  text += text.substr(0, 77);
  const std::string path = dir / "r.jsonl";
  std::ofstream(path, std::ios::binary) << text;
  const RecordRead whole = read_records(text, path);
  ASSERT_TRUE(whole.error.empty()) << whole.error;
  // The Summarizer takes the streamed rows one at a time. Its formatted summary must equal the one
  // summarize builds from all rows at once.
  Summarizer summarizer(false);
  std::size_t count = 0;
  const RecordRead file = read_record_file(path, [&](RecordRow&& row) {
    EXPECT_EQ(row.raw, whole.rows[count].raw);
    EXPECT_EQ(row.line, whole.rows[count].line);
    ++count;
    summarizer.add(row);
  });
  EXPECT_EQ(file.error, "");
  EXPECT_EQ(count, whole.rows.size());
  ASSERT_EQ(file.warnings.size(), 1u);
  EXPECT_EQ(file.warnings, whole.warnings);
  EXPECT_EQ(format_summary(summarizer.summary()), format_summary(summarize(whole.rows)));

  // A missing file gives the system's message; a folder gives a message of its own, because
  // opening it does not fail the way a missing file does.
  EXPECT_EQ(read_record_file(dir / "none.jsonl", [](RecordRow&&) {}).error,
            dir / "none.jsonl" + ": No such file or directory");
  EXPECT_EQ(read_record_file(dir.path().string(), [](RecordRow&&) {}).error,
            dir.path().string() + ": cannot be read (a folder, or a read error)");
}

// The port diagnosis after the reason is counted under the reason alone.
Attempt with_diagnosis(Attempt a) {
  // Replaces any diagnosis, so with_diagnosis({}) later yields exactly these lines for comparison.
  a.outcome.diagnosis = {"also open in screen (pid 77): it may take the controller's answers"};
  return a;
}

// An attempt that another attempt of the same board follows.
Attempt retried(Attempt a) {
  // final false marks an attempt as not its board's last, so the summary joins the slot's next
  // attempt to the same board.
  a.final = false;
  return a;
}

// The text has seven attempts, which make five boards.
TEST(RecordReader, SummarisesBoardsPerSlotAndInTotal) {
  // Slot A: a pass; a board that passed at its second attempt; a board that
  // failed twice. Slot B: a pass and a wrong controller. One hour from the
  // first start to the last end.
  const std::int64_t t0 = 1772348709042;
  // Each line's time is its end; its start is that end minus the duration. The first start is then
  // t0 and the last end t0 + 3600000.
  const std::string text =
      line(attempt("A", true, FailKind::Unexpected, {}, 1, 20000), t0 + 20000) +
      line(attempt("B", true, FailKind::Unexpected, {}, 1, 30000), t0 + 40000) +
      line(retried(attempt("A", false, FailKind::Refused, 3u, 1, 5000)), t0 + 600000) +
      line(attempt("A", true, FailKind::Unexpected, {}, 2, 20000), t0 + 620000) +
      line(attempt("B", false, FailKind::WrongController, {}, 1, 1000), t0 + 700000) +
      line(retried(attempt("A", false, FailKind::NoResponse, 2u, 1, 10000)), t0 + 1800000) +
      line(with_diagnosis(attempt("A", false, FailKind::NoResponse, 4u, 2, 10000)), t0 + 3600000);
  const RecordRead read = read_records(text, "f");
  ASSERT_EQ(read.error, "");
  const RecordSummary s = summarize(read.rows);
  ASSERT_EQ(s.slots.size(), 2u);
  EXPECT_EQ(s.slots[0].slot, "A");
  EXPECT_EQ(s.slots[0].boards, 3u);
  EXPECT_EQ(s.slots[0].passed, 2u);
  EXPECT_EQ(s.slots[0].attempts, 5u);
  // Failures are counted once per failed board, by its last attempt, with the diagnosis cut off.
  // The refused attempt whose board later passed counts for nothing.
  EXPECT_EQ(s.slots[0].fail_reasons, (std::map<std::string, std::uint32_t>{{"no response", 1}}));
  EXPECT_EQ(s.slots[1].boards, 2u);
  EXPECT_EQ(s.total.boards, 5u);
  EXPECT_EQ(s.total.passed, 3u);
  EXPECT_EQ(s.total.failed, 2u);
  // Board durations 20, 30, 25, 1, 20 s: median (nearest rank) 20 s, p95 30 s.
  EXPECT_EQ(s.total.median_ms, 20000u);
  EXPECT_EQ(s.total.p95_ms, 30000u);
  ASSERT_TRUE(s.total.boards_per_hour);
  // 5 boards from t0 to t0 + one hour gives 5.0 boards per hour.
  EXPECT_DOUBLE_EQ(*s.total.boards_per_hour, 5.0);
  const std::string text_summary = format_summary(s);
  // The total's failure list holds both failed boards: no response from slot A and the wrong
  // controller from slot B.
  EXPECT_NE(text_summary.find("total: boards 5, PASS 3, FAIL 2, yield 60.0 %, median 20.0 s, p95 30.0 s, "
                              "boards per hour 5.0, attempts 7\n"
                              "  FAIL no response: 1\n"
                              "  FAIL wrong controller: 1\n"),
            std::string::npos)
      << text_summary;
  // Slot A passed 2 of 3 boards, so its yield is 66.7 %.
  EXPECT_EQ(text_summary.rfind("slot A: boards 3, PASS 2, FAIL 1, yield 66.7 %", 0), 0u) << text_summary;
  // With no rows, yield and boards per hour show as "-" instead of a division by zero. The median
  // and p95 show as 0.0 s.
  EXPECT_EQ(format_summary(summarize({})), "total: boards 0, PASS 0, FAIL 0, yield -, median 0.0 s, p95 0.0 s, "
                                           "boards per hour -, attempts 0\n");
}

// The median and p95 (nearest rank) count every board, boards of the same
// duration each, a board's attempts summed; its slot's next board ends it.
TEST(RecordReader, MediansCountEveryBoardOfADuration) {
  struct Try {
    const char* slot;
    std::uint32_t attempt;
    std::uint32_t duration_ms;
  };
  const struct {
    const char* name;
    std::vector<Try> tries;
    std::uint32_t boards;
    std::uint64_t median_ms, p95_ms;
  } cases[] = {
      {"three alike", {{"A", 1, 1000}, {"A", 1, 1000}, {"A", 1, 1000}, {"A", 1, 2000}, {"A", 1, 9000}}, 5, 1000, 9000},
      {"two and two", {{"A", 1, 3000}, {"A", 1, 1000}, {"A", 1, 3000}, {"A", 1, 1000}}, 4, 1000, 3000},
      {"retries summed, slots between",
       {{"A", 1, 1000}, {"B", 1, 3000}, {"A", 2, 2000}, {"A", 1, 500}, {"B", 2, 1}, {"A", 1, 3000}}, 4, 3000, 3001},
      {"19 of 20 alike", std::vector<Try>(19, {"A", 1, 1000}), 19, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::int64_t end_ms = 1772348709042;
    // End times step 60000 ms per line only to stay in order; the durations come from the tries.
    for (const Try& t : c.tries) text += line(attempt(t.slot, true, FailKind::Unexpected, {}, t.attempt, t.duration_ms), end_ms += 60000);
    const RecordRead read = read_records(text, "f");
    ASSERT_EQ(read.error, "");
    // With no shift events, summarize_by_shift puts every row in one shift. Its first entry must
    // agree with the total of summarize.
    for (const SlotSummary& s : {summarize(read.rows).total, summarize_by_shift(read.rows, {}).slots.at(0)}) {
      EXPECT_EQ(s.boards, c.boards);
      EXPECT_EQ(s.passed, c.boards);
      EXPECT_EQ(s.median_ms, c.median_ms);
      EXPECT_EQ(s.p95_ms, c.p95_ms);
    }
  }
  // One more board of 5 s: the 20th of 21 by duration is the p95.
  std::string text;
  // All end times are 0 here, since only durations matter. With 19 boards of 1000 ms and 2 of 5000
  // ms, p95 is rank ceil(0.95 × 21) = 20, which falls on a 5000 ms board.
  for (int i = 0; i < 21; ++i) text += line(attempt("A", true, FailKind::Unexpected, {}, 1, i < 19 ? 1000 : 5000), 0);
  const SlotSummary s = summarize(read_records(text, "f").rows).total;
  EXPECT_EQ(s.median_ms, 1000u);
  EXPECT_EQ(s.p95_ms, 5000u);
}

// A record file that a station of an older version began and a newer one
// went on with: lines without id, fail_kind, diagnosis and final read as
// before (attempt 1 starts a board, the reason's words name the failure),
// and both kinds of line make the same boards.
TEST(RecordReader, OlderLinesWithoutTheNewFieldsReadAndSummariseAlike) {
  const std::int64_t t0 = 1772348709042;
  // ordered_json keeps the written field order while the four fields are erased.
  const auto old_line = [](const Attempt& a, std::int64_t end_ms) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(record_line(a, context(), end_ms));
    for (const char* field : {"id", "fail_kind", "diagnosis", "final"}) json.erase(field);
    return json.dump() + "\n";
  };
  const auto new_line = [](Attempt a, std::int64_t end_ms) {
    // Each new line gets a fresh id, so ids can be checked as distinct below.
    a.id = new_attempt_id();
    return line(a, end_ms);
  };
  // One board each way: refused, then passed at the second attempt; then a
  // board that did not answer, with its diagnosis.
  Attempt first = retried(attempt("A", false, FailKind::Refused, 3u, 1, 5000));
  Attempt second = attempt("A", true, FailKind::Unexpected, {}, 2, 20000);
  Attempt silent = with_diagnosis(attempt("A", false, FailKind::NoResponse, 2u, 1, 10000));
  const std::string old_text = old_line(first, t0) + old_line(second, t0 + 20000) + old_line(silent, t0 + 40000);
  const std::string new_text = new_line(first, t0) + new_line(second, t0 + 20000) + new_line(silent, t0 + 40000);
  const std::string mixed = old_line(first, t0) + new_line(second, t0 + 20000) + new_line(silent, t0 + 40000);
  // Each text must give the same summary. The refused attempt and the pass make one board that
  // passed, the silent attempt is a second board that failed, and there are three attempts in all.
  for (const std::string* text : {&old_text, &new_text, &mixed}) {
    const RecordRead read = read_records(*text, "f");
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.rows.size(), 3u);
    const SlotSummary s = summarize(read.rows).total;
    EXPECT_EQ(s.boards, 2u);
    EXPECT_EQ(s.passed, 1u);
    EXPECT_EQ(s.attempts, 3u);
    // In old lines there is no fail_kind, so "no response" is taken from the reason's words. The
    // diagnosis after them does not enter the count.
    EXPECT_EQ(s.fail_reasons, (std::map<std::string, std::uint32_t>{{"no response", 1}}));
  }
  const RecordRead read = read_records(new_text, "f");
  EXPECT_TRUE(is_attempt_id(read.rows[0].id)) << read.rows[0].id;
  EXPECT_NE(read.rows[0].id, read.rows[1].id);
  // A new line carries final false for the retried attempt. The old line reads as no value at all,
  // which the last check confirms.
  EXPECT_EQ(read.rows[0].final, std::optional<bool>(false));
  EXPECT_EQ(read.rows[2].fail_kind, "no_response");
  EXPECT_EQ(read.rows[2].diagnosis, with_diagnosis({}).outcome.diagnosis);
  EXPECT_FALSE(read_records(old_text, "f").rows[0].final.has_value());

  // A board run again after its final attempt (the operator's rerun) stays
  // one board, and its last attempt decides.
  Attempt failed = attempt("A", false, FailKind::Refused, 1u, 1, 1000);
  Attempt rerun = attempt("A", true, FailKind::Unexpected, {}, 2, 20000);
  const SlotSummary again = summarize(read_records(new_line(failed, t0) + new_line(rerun, t0 + 30000), "f").rows).total;
  EXPECT_EQ(again.boards, 1u);
  EXPECT_EQ(again.passed, 1u);
}

TEST(RecordReader, SummarisesPerShiftFromTheNewShiftEvents) {
  TempDir dir;
  const std::string path = dir / "records.jsonl";
  const std::int64_t t0 = 1772348709042;
  std::string text = line(attempt("A", true), t0 + 20000) + line(attempt("B", false, FailKind::Refused, 2u), t0 + 40000);
  {
    // The event as the station writes it: no slot, who began the shift.
    std::string error;
    auto file = open_append_file(path, &error);
    ASSERT_TRUE(file) << error;
    JsonLinesRecord record(std::move(file), context());
    // The arguments are the event name, an empty slot, and who began the shift. An empty return
    // means the line was written.
    ASSERT_EQ(record.append_event("new_shift", "", "Ana"), "");
  }
  const std::string event = read_file(path);
  // The time comes from the context's fixed clock, and no slot field is written for an empty slot.
  EXPECT_EQ(event, "{\"time\":\"2026-03-01T07:05:09.042Z\",\"event\":\"new_shift\",\"station\":\"line-3\",\"by\":\"Ana\"}\n");
  // Shift 2: the failed board of shift 1 run again (it passes), and a new board.
  text += event + line(attempt("B", true, FailKind::Unexpected, {}, 2), t0 + 90000) +
          line(attempt("A", true), t0 + 120000) + event;  // shift 3 has nothing yet
  const RecordRead read = read_records(text, "f");
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.rows.size(), 4u);
  EXPECT_EQ(read.events.size(), 2u);
  // Shifts are numbered from 2, because rows before the first event belong to shift 1. Two events
  // give shifts 2 and 3.
  ASSERT_EQ(read.shifts.size(), 2u);
  EXPECT_EQ(read.shifts[0].number, 2u);
  EXPECT_EQ(read.shifts[0].by, "Ana");
  EXPECT_EQ(read.rows[1].shift, 1u);
  EXPECT_EQ(read.rows[2].shift, 2u);

  // summarize_by_shift returns one entry per shift in slots. Shift 1 is named by its number alone;
  // later shifts also give the time the shift began and who began it. A shift with no rows is
  // still listed.
  const RecordSummary s = summarize_by_shift(read.rows, read.shifts);
  ASSERT_EQ(s.slots.size(), 3u);
  const struct {
    const char* name;
    std::uint32_t boards, passed, failed;
  } expected[] = {{"1", 2, 1, 1}, {"2 from 2026-03-01T07:05:09.042Z by Ana", 2, 2, 0},
                  {"3 from 2026-03-01T07:05:09.042Z by Ana", 0, 0, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.slots[i].slot, expected[i].name);
    EXPECT_EQ(s.slots[i].boards, expected[i].boards);
    EXPECT_EQ(s.slots[i].passed, expected[i].passed);
    EXPECT_EQ(s.slots[i].failed, expected[i].failed);
  }
  // In total the rerun board is one board, which passed.
  EXPECT_EQ(s.total.boards, 3u);
  EXPECT_EQ(s.total.passed, 3u);
  const std::string summary = format_summary(s);
  EXPECT_EQ(summary.rfind("shift 1: boards 2, PASS 1, FAIL 1, yield 50.0 %", 0), 0u) << summary;
  EXPECT_NE(summary.find("\nshift 2 from 2026-03-01T07:05:09.042Z by Ana: boards 2, PASS 2"), std::string::npos)
      << summary;
  EXPECT_EQ(summarize(read.rows).slots.size(), 2u) << "per slot as before";
}

TEST(RecordReader, ExportsCsvAndJson) {
  RecordContext c = context();
  // The backslashes, the quotes and the comma force the CSV field into quotes, with each inner
  // quote doubled.
  c.image_path = "C:\\Line \"3\", station\\fw.hex";
  const std::string text = record_line(attempt("A", true), c, 0) + "\n" +
                           record_line(attempt("A", false, FailKind::Refused, 3u), c, 1000) + "\n";
  const RecordRead read = read_records(text, "f");
  ASSERT_EQ(read.error, "");
  const std::string csv = records_csv(read.rows);
  std::vector<std::string> lines;
  // Lines end in CR LF, and the split keeps only the text before each one.
  for (std::size_t pos = 0, end; (end = csv.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    lines.push_back(csv.substr(pos, end - pos));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "time,station,slot,port,usb_vid,usb_pid,usb_serial,usb_location,image_path,image_sha256,image_extent,"
            "part_expected,part_reported,result,reason,exit_code,block,bytes_sent,duration_ms,pace,attempt,version,id,"
            "fail_kind,final,operator,work_order,board_serial,serial_check");
  // Fields the record lacks, such as usb serial, id and the last four columns, are written as
  // empty columns. final is written as true.
  EXPECT_EQ(lines[2],
            "1970-01-01T00:00:01.000Z,line-3,A,/dev/ttyUSB0,0403,6001,,1-1.4,\"C:\\Line \"\"3\"\", station\\fw.hex\","
            "ab12,2048,123456,123456,fail,refused at block 3,5,3,768,20000,fast,1,1.0,,refused,true,,,,");

  const auto json = nlohmann::json::parse(records_json(read.rows));
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[1]["reason"], "refused at block 3");
  // With no rows, the JSON export is an empty array and not empty text.
  EXPECT_EQ(nlohmann::json::parse(records_json({})), nlohmann::json::array());
}

TEST(ProgressEvents, OneForEachNewTenthOfAnAttemptAndNoneForItsStart) {
  // ProgressTenths remembers, for each slot, the tenths already reported for that slot's attempt.
  // reached gives a value only when progress / 10 passes that mark.
  ProgressTenths tenths;
  SlotInfo a;
  a.name = "A";
  SlotInfo b;
  b.name = "B";
  const struct {
    SlotInfo* slot;
    const char* attempt;
    int progress;
    std::optional<int> reached;
  } steps[] = {
      {&a, "1", 0, std::nullopt},  {&a, "1", 9, std::nullopt},  {&a, "1", 10, 1},
      {&a, "1", 19, std::nullopt}, {&b, "9", 35, 3},            {&a, "1", 57, 5},
      {&a, "1", 57, std::nullopt}, {&a, "1", 100, 10},          {&a, "1", 140, std::nullopt},
      {&a, "2", 0, std::nullopt},  {&a, "2", 12, 1},  // the next attempt starts again
      {&b, "9", 30, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.slot->name + " " + step.attempt + " " + std::to_string(step.progress));
    // The attempt id and progress are set on the SlotInfo before each call, since reached reads
    // both from the slot it is given.
    step.slot->attempt_id = step.attempt;
    step.slot->progress = step.progress;
    EXPECT_EQ(tenths.reached(*step.slot), step.reached);
  }
}

}  // namespace
}  // namespace vantrel::station
