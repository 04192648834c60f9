// vantrel-cli station --watch against vantrel-cli simulate --bench: a line
// without hardware, end to end, and the record read back with `records`.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

using test::Child;
using test::Installation;

// The part number passed to Installation for every test here.
constexpr std::uint32_t kPart = 0x00B00417;
// With Installation's 16-byte records from address 6, 3000 bytes come to 188 data records.
constexpr std::size_t kImage = 3000;  // bytes: 12 data blocks and the all-0xFF one

using TempDir = test::TempDir;

// One board as the bench printed it; block stays 0 when the line gives no number, and is 0-based
// (expected_reason adds 1).
struct BenchBoard {
  std::string fault;  // "none", "nak-block", ...
  std::uint32_t block = 0;
  bool completed = false;
};

// The bench's lines "slot-K board B: fault F [k]; ..., completed yes|no", per slot in order.
std::map<std::string, std::vector<BenchBoard>> bench_boards(const std::string& out) {
  std::map<std::string, std::vector<BenchBoard>> boards;
  // Groups: 1 the slot, 2 the fault, 3 an optional block number, 4 completed; "slot-2 board 3:
  // fault nak-block 4; ..., completed no" gives slot-2, nak-block, 4, false.
  const std::regex line(R"((slot-\d+) board \d+: fault ([a-z-]+)(?: (\d+))?; .*, completed (yes|no))");
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    // regex_match needs the whole line to fit, so every other line of the bench's output is passed
    // over.
    if (!std::regex_match(text, m, line)) continue;
    BenchBoard b;
    b.fault = m[2];
    if (m[3].matched) b.block = static_cast<std::uint32_t>(std::stoul(m[3]));
    b.completed = m[4] == "yes";
    // Boards keep their order within a slot; the map orders slots as strings, so "slot-10" would
    // come before "slot-2".
    boards[m[1]].push_back(b);
  }
  return boards;
}

struct RecordBoard {
  // One board's attempts in record order.
  std::vector<std::string> reasons;  // of each attempt; "" for a pass
};

// Each line must be JSON, since nlohmann::json::parse throws otherwise; a line with attempt 1
// starts a new board in its slot and later attempts join the last board.
std::map<std::string, std::vector<RecordBoard>> record_boards(const std::string& path) {
  std::map<std::string, std::vector<RecordBoard>> boards;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    const auto json = nlohmann::json::parse(text);
    auto& slot = boards[json["slot"].get<std::string>()];
    if (json["attempt"] == 1) slot.emplace_back();
    EXPECT_FALSE(slot.empty()) << "an attempt after the first with no first: " << text;
    // A slot that has had no attempt 1 yet has no board to add to; this skip keeps back() off an
    // empty vector.
    if (slot.empty()) continue;
    // Attempts within a board must be numbered 1, 2, ... with no gap or repeat.
    EXPECT_EQ(json["attempt"], slot.back().reasons.size() + 1) << text;
    // The reason as the fault makes it; the port diagnosis after "; " is the system's.
    const std::string reason = json["result"] == "pass" ? "" : json["reason"].get<std::string>();
    // With no "; " in the reason, find gives npos and the whole reason is kept; a pass stays "".
    slot.back().reasons.push_back(reason.substr(0, reason.find("; ")));
  }
  return boards;
}

// The reason the station must give for a board's fault (blocks 1-based).
std::string expected_reason(const BenchBoard& b) {
  // Blocks are 1-based in reasons: a bench block 4 gives " at block 5".
  const std::string at = " at block " + std::to_string(b.block + 1);
  if (b.fault == "none") return "";
  if (b.fault == "wrong-part") return "wrong controller";
  if (b.fault == "nak-upload-request") return "refused";
  if (b.fault == "nak-block") return "refused" + at;
  if (b.fault == "never-answer") return "no response";
  if (b.fault == "silent-at-block") return "no response" + at;
  if (b.fault == "hang-up-at-block") return "port lost" + at;
  // A fault not listed here gives "?", which a record reason matches only if it is literally "?".
  return "?";
}

std::string line_with(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return {};
  // When no newline follows, find gives npos and substr takes the rest of the text.
  return text.substr(at, text.find('\n', at) - at);
}

TEST(Bench, EveryBoardIsRecordedOncePerAttemptAndTheThreeCountsAgree) {
  Installation installation(kPart, kImage);
  TempDir dir;
  const std::string program = installation.dir().string();
  // The fixed seed makes the faults repeatable, which the check on kinds of fault below relies on.
  Child bench({"simulate", "--bench", dir / "bench", "--slots", "4", "--boards", "16", "--fault-rate", "0.5",
               "--seed", "5", "--program-dir", program});
  ASSERT_TRUE(bench.started());
  // A bench that prints no first line stops the test before the station is started.
  ASSERT_FALSE(bench.first_line().empty());
  Child station({"station", "--watch", dir / "bench", "--boards", "16", "--retries", "1", "--pace", "fast",
                 "--record", dir / "r.jsonl", "--program-dir", program});
  // The station is waited for first, then the bench, each with its own time limit.
  ASSERT_EQ(station.wait(std::chrono::seconds(120)), 0) << station.err();
  ASSERT_EQ(bench.wait(std::chrono::seconds(30)), 0) << bench.err();

  const auto from_bench = bench_boards(bench.out());
  const auto from_record = record_boards(dir / "r.jsonl");
  ASSERT_EQ(from_bench.size(), 4u) << bench.out();
  std::set<std::string> faults_seen;
  int boards = 0;
  int passed = 0;
  for (const auto& [slot, list] : from_bench) {
    SCOPED_TRACE(slot);
    ASSERT_EQ(from_record.count(slot), 1u);
    const auto& recorded = from_record.at(slot);
    // Boards are matched by position within the slot, bench order against record order.
    ASSERT_EQ(recorded.size(), list.size()) << "one board in the record for every board the bench had";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const BenchBoard& b = list[i];
      faults_seen.insert(b.fault);
      ++boards;
      const std::string reason = expected_reason(b);
      // Another attempt mends nothing here, and is made except after a wrong
      // controller or a lost port.
      const std::size_t attempts =
          reason.empty() || b.fault == "wrong-part" || b.fault == "hang-up-at-block" ? 1 : 2;
      EXPECT_EQ(recorded[i].reasons, std::vector<std::string>(attempts, reason)) << "board " << i + 1 << " " << b.fault;
      EXPECT_EQ(b.completed, reason.empty()) << "no faulted board completes, every good one does";
      passed += reason.empty() ? 1 : 0;
    }
  }
  EXPECT_EQ(boards, 16);
  // The count includes "none", so at least three kinds of real fault must appear.
  EXPECT_GE(faults_seen.size(), 4u) << "the seed gives several kinds of fault";

  // With 9 boards passed this reads "boards 16, PASS 9, FAIL 7".
  const std::string totals = "boards 16, PASS " + std::to_string(passed) + ", FAIL " + std::to_string(16 - passed);
  // The total line must begin with the totals and a comma; what follows is not checked.
  EXPECT_EQ(line_with(station.out(), "total: ").rfind("total: " + totals + ",", 0), 0u) << station.out();
  Child records({"records", dir / "r.jsonl"});
  ASSERT_EQ(records.wait(), 0) << records.err();
  // Reading the record back must give the same totals the station printed live.
  EXPECT_EQ(line_with(records.out(), "total: ").rfind("total: " + totals + ",", 0), 0u) << records.out();
  // The bench's own count must agree with the record: each board without fault completed and none
  // with one did.
  EXPECT_EQ(line_with(bench.out(), "bench: boards"),
            "bench: boards 16, without fault " + std::to_string(passed) + ", with fault " + std::to_string(16 - passed) +
                ", completed " + std::to_string(passed) + ", completed with fault 0");
}

TEST(Bench, ARecordCutByAKillReadsBackWithOnlyItsLastLineSkipped) {
  Installation installation(kPart, kImage);
  TempDir dir;
  const std::string program = installation.dir().string();
  const std::string record = dir / "r.jsonl";
  // No --boards is given, so the bench keeps going until the SIGTERM at the end of the test.
  Child bench({"simulate", "--bench", dir / "bench", "--slots", "2", "--program-dir", program});
  ASSERT_FALSE(bench.first_line().empty());
  {
    // The block ends the station's Child right after the kill.
    Child station({"station", "--watch", dir / "bench", "--pace", "fast", "--record", record, "--program-dir", program});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until &&
           std::count(std::istreambuf_iterator<char>(std::ifstream(record).rdbuf()), {}, '\n') < 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(station.pid(), SIGKILL);
    // -1 is what this Child's wait gives for a process ended by a signal.
    EXPECT_EQ(station.wait(), -1);
  }
  // What the kill left: whole lines only (each is one write).
  const std::string text = test::read_text(record);
  const auto lines = std::count(text.begin(), text.end(), '\n');
  ASSERT_GE(lines, 5);
  // A whole record ends with a newline, so the kill left no part of a line.
  ASSERT_EQ(text.back(), '\n');
  {
    Child records({"records", record, "--format", "json"});
    ASSERT_EQ(records.wait(), 0);
    EXPECT_EQ(records.err(), "");
    // The JSON output is an array with one element per line of the record.
    EXPECT_EQ(nlohmann::json::parse(records.out()).size(), static_cast<std::size_t>(lines));
  }
  // The power goes in the middle of the next line.
  std::filesystem::resize_file(record, text.size() - 25);
  const std::string warning =
      "warning: " + record + ":" + std::to_string(lines) + ": a record cut short (the station stopped while writing it); skipped\n";
  {
    Child records({"records", record, "--format", "json"});
    ASSERT_EQ(records.wait(), 0);
    // The warning is the only thing on standard error, and the exit code stays 0.
    EXPECT_EQ(records.err(), warning);
    EXPECT_EQ(nlohmann::json::parse(records.out()).size(), static_cast<std::size_t>(lines - 1));
  }
  // The station starts again on the same record: the cut line stays a line of its own.
  {
    // --boards 2 makes this station end by itself after two boards, appending to the same record.
    Child station({"station", "--watch", dir / "bench", "--pace", "fast", "--boards", "2", "--record", record,
                   "--program-dir", program});
    ASSERT_EQ(station.wait(std::chrono::seconds(60)), 0) << station.err();
  }
  Child records({"records", record, "--format", "json"});
  ASSERT_EQ(records.wait(), 0);
  EXPECT_EQ(records.err(), warning);
  // The old whole lines plus one per new board: with lines = 5 this is 4 + 2 = 6 records, the cut
  // line still skipped.
  EXPECT_EQ(nlohmann::json::parse(records.out()).size(), static_cast<std::size_t>(lines - 1 + 2));
  ::kill(bench.pid(), SIGTERM);
  // The bench ends on SIGTERM with exit code 0.
  EXPECT_EQ(bench.wait(), 0);
  EXPECT_NE(bench.out().find("completed with fault 0\n"), std::string::npos);
}

#ifdef VANTREL_STATION_WINDOW
// A record's attempts without what differs from run to run (time, id,
// duration), per slot in order, each as its JSON text.
std::map<std::string, std::vector<std::string>> record_outcomes(const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions turns a part-written line into a discarded value instead of a
    // throw.
    const auto j = nlohmann::json::parse(line, nullptr, false);  // a line still being written: not yet
    // Lines with an "event" key are left out, leaving only the attempts.
    if (j.is_discarded() || j.contains("event")) continue;
    auto kept = j;
    for (const char* key : {"time", "id", "duration_ms"}) kept.erase(key);
    // A line with no slot goes under "".
    out[j.value("slot", "")].push_back(kept.dump());
  }
  return out;
}

TEST(Bench, TheConsoleAndTheWindowKeepTheSameRecordForTheSameBoards) {
  Installation installation(kPart, kImage);
  TempDir dir;
  const std::string program = installation.dir().string();
  const std::string file = dir / "line3.ini";
  // Boards=6 makes the station take six boards; Retries=1 allows two attempts each.
  std::ofstream(file) << "[Station]\nWatch=" << dir / "bench"
                      << "\nPace=fast\nSettle=100\nRetries=1\nBoards=6\nOperator=Ana\nWorkOrder=WO-3\nSound=off\n";
  // Slot 2's fixture is bad: each of its boards fails, is tried again, and fails.
  const std::vector<std::string> bench_args = {"simulate", "--bench", dir / "bench", "--slots", "3", "--boards", "6",
                                               "--fail-slot", "2", "--program-dir", program};
  // Index 0 holds the console's outcomes, index 1 the window's.
  std::map<std::string, std::vector<std::string>> outcomes[2];
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "console" : "window");
    const std::string record = dir / (run == 0 ? "console.jsonl" : "window.jsonl");
    // Each run starts its own bench with the same arguments.
    Child bench(bench_args);
    ASSERT_FALSE(bench.first_line().empty()) << bench.err();
    if (run == 0) {
      // The station reads its settings from the file and ends by itself after its six boards.
      Child station({"station", "--station-file", file, "--record", record, "--program-dir", program});
      ASSERT_EQ(station.wait(std::chrono::seconds(120)), 0) << station.err();
    } else {
      // The window stays open once the station has taken its boards: the
      // operator closes it (SIGTERM stops it as the close box would, unasked).
      Child window(std::string(VANTREL_BIN_DIR) + "/VantrelStation",
                   {file, "--record", record, "--program-dir", program}, {"QT_QPA_PLATFORM=offscreen"});
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      // A board's last attempt carries "final":true, so this counts boards finished across every
      // slot.
      const auto boards_done = [&record] {
        std::size_t finals = 0;
        for (const auto& [slot, lines] : record_outcomes(record)) {
          for (const std::string& line : lines) finals += line.find("\"final\":true") != std::string::npos ? 1 : 0;
        }
        return finals;
      };
      // Polls every 100 ms until six boards are done or 120 seconds pass.
      while (boards_done() < 6 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::kill(window.pid(), SIGTERM);
      EXPECT_EQ(window.wait(std::chrono::seconds(30)), 0) << window.err();
    }
    ASSERT_EQ(bench.wait(std::chrono::seconds(60)), 0) << bench.err();
    outcomes[run] = record_outcomes(record);
  }
  ASSERT_EQ(outcomes[0].size(), 3u);
  // Six boards over three slots gives slot 2 two boards.
  ASSERT_EQ(outcomes[0].at("slot-2").size(), 4u) << "two boards, two attempts each";
  const auto first_failure = nlohmann::json::parse(outcomes[0].at("slot-2")[0]);
  EXPECT_EQ(first_failure["fail_kind"], "refused");
  // The first failure is not final, because the retry follows it.
  EXPECT_EQ(first_failure["final"], false);
  // The operator comes from the station file's Operator setting.
  EXPECT_EQ(first_failure["operator"], "Ana");
  EXPECT_EQ(nlohmann::json::parse(outcomes[0].at("slot-1")[0])["result"], "pass");
  // With time, id and duration removed, the window's record must equal the console's slot by slot.
  EXPECT_EQ(outcomes[1], outcomes[0]);
}
#endif

}  // namespace
}  // namespace vantrel
