// vantrel-cli records, run as the real program on record files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "station/record.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

// A record file with `text` in a folder of its own.
class RecordFile {
 public:
  // Writes `text` exactly as given, so a test can hand the program cut or malformed lines as
  // easily as good ones.
  explicit RecordFile(const std::string& text) { dir_.write("records.jsonl", text); }
  std::string path() const { return dir_ / "records.jsonl"; }

 private:
  // Built before the constructor body runs, so the folder exists when the file is written into it.
  TempDir dir_{"vantrel-records-test"};
};

// Builds one line through the station's own record writer, so the tests read what a station
// writes. Every attempt lasts 19000 ms and carries a no-response failure at block 4, even when it
// passes, so the median and p95 are both 19.0 s.
std::string line(const std::string& slot, bool pass, std::int64_t end_ms) {
  station::Attempt a;
  a.slot = slot;
  a.port = "/dev/serial/by-path/" + slot;
  a.outcome.pass = pass;
  a.outcome.kind = station::FailKind::NoResponse;
  a.outcome.block = 4;
  a.duration_ms = 19000;
  station::RecordContext context;
  context.station = "bench";
  return station::record_line(a, context, end_ms) + "\n";
}

TEST(Records, SummaryCsvAndJson) {
  const std::int64_t t0 = 1772348709042;
  // Slot-1 passes twice and slot-2 fails once, so the total yield is 2 of 3, printed as 66.7 %.
  RecordFile file(line("slot-1", true, t0) + line("slot-2", false, t0 + 1000) + line("slot-1", true, t0 + 30000));
  {
    Child child({"records", file.path()});
    ASSERT_EQ(child.wait(), 0) << child.err();
    const std::string out = child.out();
    // rfind at position 0 is a starts-with test: the summary opens with the record path, then
    // slot-1.
    EXPECT_EQ(out.rfind("record: " + file.path() + "\nslot slot-1: boards 2, PASS 2, FAIL 0, yield 100.0 %", 0), 0u)
        << out;
    // 220.4 fits 3 boards over 49 s: the first attempt began 19 s before t0, the last ended at t0
    // + 30 s, and 3 × 3600 / 49 ≈ 220.4.
    EXPECT_NE(out.find("\ntotal: boards 3, PASS 2, FAIL 1, yield 66.7 %, median 19.0 s, p95 19.0 s, "
                       "boards per hour 220.4, attempts 3\n  FAIL no response: 1\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(child.err(), "");
  }
  {
    Child child({"records", file.path(), "--format", "csv"});
    ASSERT_EQ(child.wait(), 0) << child.err();
    const std::string out = child.out();
    EXPECT_EQ(out.rfind("time,station,slot,port,", 0), 0u) << out;
    // A header line plus one line per record gives 4 newlines.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    EXPECT_NE(out.find(",fail,no response at block 4,6,4,"), std::string::npos) << out;
  }
  {
    // The --format=VALUE form, given before the file, must work as well as the separate form given
    // after it.
    Child child({"records", "--format=json", file.path()});
    ASSERT_EQ(child.wait(), 0) << child.err();
    const std::string out = child.out();
    EXPECT_EQ(out.front(), '[');
    EXPECT_EQ(std::count(out.begin(), out.end(), '{'), 3 * 2);  // a record and its image
  }
}

TEST(Records, ACutLastLineIsAWarningAnyOtherBadLineAnError) {
  // One complete line with its newline; cut to its first 30 characters, it leaves a third line
  // with no end.
  const std::string good = line("slot-1", true, 1772348709042);
  const struct {
    const char* name;
    std::string text;
    int exit_code;
    std::string err;  // after the file's path
  } cases[] = {
      {"cut last line", good + good + good.substr(0, 30), 0,
       ":3: a record cut short (the station stopped while writing it); skipped"},
      {"a bad line", good + "{\"time\": 3}\n" + good, 3, ":2: \"time\" is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordFile file(c.text);
    Child child({"records", file.path()});
    EXPECT_EQ(child.wait(), c.exit_code);
    // The prefix follows the exit code: 0 means the cut line only drew a warning, and 3 means the
    // bad line stopped the run.
    EXPECT_EQ(child.err(), std::string(c.exit_code == 0 ? "warning: " : "error: ") + file.path() + c.err + "\n");
  }
}

TEST(Records, BadArgumentsAndFiles) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  } cases[] = {
      {{"records"}, 2, "vantrel-cli: records needs one record FILE\n"},
      {{"records", "a", "b"}, 2, "vantrel-cli: records needs one record FILE\n"},
      {{"records", "a", "--format", "xml"}, 2, "vantrel-cli: --format needs 'summary', 'csv' or 'json', not 'xml'\n"},
      {{"records", "a", "--colour"}, 2, "vantrel-cli: unexpected argument '--colour'\n"},
      {{"records", "/nonexistent/records.jsonl"}, 3, "error: /nonexistent/records.jsonl: No such file or directory\n"},
      {{"records", "/tmp"}, 3, "error: /tmp: cannot be read (a folder, or a read error)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Child child(c.args);
    EXPECT_EQ(child.wait(), c.exit_code);
    EXPECT_EQ(child.err().rfind(c.err_start, 0), 0u) << child.err();
  }
}

}  // namespace
}  // namespace vantrel::test
