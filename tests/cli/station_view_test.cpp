// The station's console view: plain lines off a terminal, a table redrawn in
// place on one, cut to the terminal's width, colour only when asked for.
#include "cli/station_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sequence_fakes.h"

namespace vantrel::cli {
namespace {

using station::Attempt;
using station::SlotInfo;
using station::SlotState;

std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// One board through slot A: settling, uploading, 25 % steps, a failed
// attempt that is tried again, then a pass.
void play(StationView& view, testing::FakeClock& clock) {
  SlotInfo a;
  a.name = "A";
  a.port = "/dev/ttyUSB0";
  view.slot_added(a);
  a.state = SlotState::Settling;
  view.slot_changed(a);
  a.state = SlotState::Uploading;
  a.attempt = 1;
  a.started_ms = clock.now;
  view.slot_changed(a);
  for (int p : {5, 25, 50}) {
    clock.now += 1000;
    a.progress = p;
    a.bytes_sent = static_cast<std::uint32_t>(p * 10);
    view.progress(a);
  }
  Attempt failed;
  failed.slot = "A";
  failed.outcome.kind = station::FailKind::Refused;
  failed.outcome.block = 3;
  failed.final = false;
  failed.duration_ms = 3000;
  view.result(a, failed);
  a.attempt = 2;
  a.progress = 0;
  view.slot_changed(a);
  Attempt passed;
  passed.slot = "A";
  passed.attempt = 2;
  passed.outcome.pass = true;
  passed.duration_ms = 12345;
  a.state = SlotState::Pass;
  a.passed = 1;
  a.shift_passed = 1;  // the table shows the shift's counts
  a.elapsed_ms = 12345;
  a.bytes_sent = 1000;
  view.result(a, passed);
  station::Totals totals;
  totals.boards = 1;
  totals.passed = 1;
  totals.attempts = 2;
  totals.shift.boards = 1;
  totals.shift.passed = 1;
  view.totals(totals);
  view.slot_changed(a);
  view.close();
}

TEST(StationView, OffATerminalOneLinePerEvent) {
  testing::FakeClock clock;
  std::FILE* out = std::tmpfile();
  StationViewOptions options;
  options.out = out;
  StationView view(options, clock);
  play(view, clock);
  EXPECT_EQ(contents(out),
            "slot A: /dev/ttyUSB0\n"
            "A: board in, settling\n"
            "A: uploading\n"
            "A: 20 %\n"
            "A: 50 %\n"
            "A: FAIL refused at block 3 (3.0 s, attempt 1; trying again)\n"
            "A: uploading (attempt 2)\n"
            "A: PASS (12.3 s, attempt 2)\n");
  std::fclose(out);
}

TEST(StationView, OnATerminalATableRedrawnInPlaceColouredOnlyWhenAsked) {
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "NO_COLOR");
    testing::FakeClock clock;
    std::FILE* out = std::tmpfile();
    StationViewOptions options;
    options.out = out;
    options.table = true;
    options.colour = colour;
    StationView view(options, clock);
    play(view, clock);
    const std::string text = contents(out);
    // Each redraw goes back to the table's first line: header, row, footer.
    EXPECT_NE(text.find("\x1b[3F"), std::string::npos);
    EXPECT_NE(text.find("[##########----------]  50 %"), std::string::npos) << text;
    const std::string last = text.substr(text.rfind("\x1b[3F") + 4);
    EXPECT_NE(last.find("SLOT  PORT          STATE  RATE    TIME    PASS  FAIL\x1b[K\n"), std::string::npos) << last;
    const std::string row = "A     /dev/ttyUSB0  PASS   81 B/s  12.3 s  1     0";
    EXPECT_NE(last.find(colour ? "\x1b[32m" + row + "\x1b[0m" : row + "\x1b[K"), std::string::npos) << last;
    EXPECT_NE(last.find("boards 1  PASS 1  FAIL 0  yield 100.0 %"), std::string::npos) << last;
    EXPECT_EQ(text.find("\x1b[31m"), std::string::npos);
    std::fclose(out);
  }
}

TEST(StationView, ANewShiftShowsItsOwnCountsAndIsAJsonEvent) {
  testing::FakeClock clock;
  std::FILE* out = std::tmpfile();
  std::FILE* json = std::tmpfile();
  StationViewOptions options;
  options.out = out;
  options.table = true;
  options.json = json;
  options.now_ms = [] { return std::int64_t{1772348709042}; };
  StationView view(options, clock);
  play(view, clock);
  SlotInfo a;
  a.name = "A";
  a.port = "/dev/ttyUSB0";
  a.passed = 1;  // the run's count stays; the shift's starts again
  station::Totals totals;
  totals.boards = 1;
  totals.passed = 1;
  totals.shift.number = 2;
  totals.shift.started_ms = clock.now;
  view.shift_started({a}, totals, "Ana");
  view.close();
  const std::string text = contents(out);
  const std::string last = text.substr(text.rfind("\x1b[3F") + 4);
  EXPECT_NE(last.find("A     /dev/ttyUSB0  empty              0     0"), std::string::npos) << last;
  EXPECT_NE(last.find("shift 2  boards 0  PASS 0  FAIL 0  yield -\x1b[K"), std::string::npos) << last;
  EXPECT_NE(contents(json).find("{\"event\":\"shift\",\"time\":\"2026-03-01T07:05:09.042Z\",\"shift\":2,\"by\":\"Ana\"}\n"),
            std::string::npos);
  std::fclose(json);
  std::fclose(out);
}

// A station that publishes: the backlog below the table (red as an alarm),
// a publish event each time it changes, and plain lines only when the
// alarm or its cause changes.
TEST(StationView, ThePlantStoresBacklogIsShownAndItsAlarmInRed) {
  constexpr std::int64_t t0 = 1772348709042;  // 2026-03-01T07:05:09.042Z
  station::PublishStatus sending;
  sending.store = "postgresql://db/plant";
  sending.unsent = 1;
  sending.oldest_ms = t0;
  station::PublishStatus away = sending;
  away.unsent = 37;
  away.cause = "unreachable";
  away.problem = "the plant's store cannot be reached: Connection refused";
  station::PublishStatus alarm = away;
  alarm.alarm = true;
  for (const bool table : {false, true}) {
    SCOPED_TRACE(table ? "table" : "plain lines");
    testing::FakeClock clock;
    std::FILE* out = std::tmpfile();
    std::FILE* json = std::tmpfile();
    StationViewOptions options;
    options.out = out;
    options.json = json;
    options.table = table;
    options.colour = true;
    options.now_ms = [] { return t0 + 12 * 60000; };
    StationView view(options, clock);
    SlotInfo a;
    a.name = "A";
    a.port = "/dev/ttyUSB0";
    view.slot_added(a);
    for (const station::PublishStatus* status : {&sending, &away, &away, &alarm}) view.publishing(*status);
    const std::string text = contents(out);
    const std::string backlog =
        "not yet in the plant's store: 37 records, oldest 12 min: the plant's store cannot be reached: Connection "
        "refused";
    if (table) {
      const std::string last = text.substr(text.rfind("\x1b[4F") + 4);
      EXPECT_NE(last.find("\x1b[31mALARM: " + backlog.substr(0, 40)), std::string::npos) << last;
    } else {
      EXPECT_EQ(text, "slot A: /dev/ttyUSB0\n"
                      "not yet in the plant's store: 1 record, oldest 12 min\n" + backlog + "\n"
                      "ALARM: " + backlog + "\n");
    }
    const std::string events = contents(json);
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 4);
    EXPECT_NE(events.find(R"({"event":"publish","time":"2026-03-01T07:17:09.042Z","store":"postgresql://db/plant",)"
                          R"("unsent":37,"oldest":"2026-03-01T07:05:09.042Z","oldest_min":12,"alarm":true,)"
                          R"("cause":"unreachable",)"),
              std::string::npos)
        << events;
    std::fclose(out);
    std::fclose(json);
  }
}

TEST(StationView, ColumnsAreCountedByCharacterAndALongLineIsCutWithAnEllipsis) {
  const struct {
    std::string text;
    std::size_t columns;  // of `text` on a terminal
    std::size_t room;     // cut to this
    std::string fitted;
  } cases[] = {
      {"PASS", 4, 10, "PASS"},
      {"PASS", 4, 4, "PASS"},
      {"FAIL refused at block 3", 23, 12, "FAIL refu..."},
      {"Pr\u00fcfplatz S\u00fcd", 13, 13, "Pr\u00fcfplatz S\u00fcd"},
      {"Pr\u00fcfplatz S\u00fcd", 13, 8, "Pr\u00fcfp..."},
      {"\u8a66\u9a13\u53f0", 6, 6, "\u8a66\u9a13\u53f0"},  // wide characters take two columns
      {"\u8a66\u9a13\u53f0", 6, 5, "\u8a66..."},
      {"\u8a66\u9a13\u53f0", 6, 4, "..."},                  // half a character is none
      {"Cafe\u0301 1", 6, 6, "Cafe\u0301 1"},               // a combining accent takes none
      {"Cafe\u0301 1", 6, 5, "Ca..."},
      {"\x1b[32mPASS\x1b[0m", 4, 4, "\x1b[32mPASS\x1b[0m"},  // nor does colour
      {"\x1b[31mFAIL no response\x1b[0m", 16, 8, "\x1b[31mFAIL ...\x1b[0m"},  // still reset after a cut
      {"\xff\xfe", 2, 2, "\xff\xfe"},                       // stray bytes: one column each
      {"abcdef", 6, 2, ".."},
      {"abcdef", 6, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.room) + " columns");
    EXPECT_EQ(display_columns(c.text), c.columns);
    const std::string fitted = fit_columns(c.text, c.room);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(display_columns(fitted), c.room);
  }
}

// What a terminal would make of the table as the view writes it, look by
// look: every cursor-up ("ESC [ n F") must go back over exactly the lines
// drawn since the one before (the table's top, never less: no creeping
// down), and no line may reach the terminal's last column, where it would
// wrap (or, on some consoles, push the newline to the next line).
class TableScreen {
 public:
  explicit TableScreen(std::FILE* out) : out_(out) {}

  // Reads what was written since the last look, drawn on a terminal `width` columns wide.
  void look(int width) {
    std::fflush(out_);
    std::fseek(out_, static_cast<long>(read_), SEEK_SET);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, out_)) > 0) text.append(buffer, n);
    read_ += text.size();
    std::fseek(out_, 0, SEEK_END);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) ++end;
        ASSERT_LT(end, text.size()) << "a sequence cut in two";
        if (text[end] == 'F') {
          ++ups;
          EXPECT_EQ(std::stoul(text.substr(i + 2, end - i - 2)), current_.size())
              << "the redraw goes back over the lines drawn, no more, no less";
          last_table = current_;
          current_.clear();
        }
        i = end;  // colour and erasing take no room
      } else if (text[i] == '\n') {
        EXPECT_LT(columns(line_), static_cast<std::size_t>(width)) << line_;
        EXPECT_TRUE(whole_characters(line_)) << line_;
        current_.push_back(line_);
        line_.clear();
      } else {
        line_ += text[i];
      }
    }
  }

  // The table as it stands after the last look, without its escape sequences.
  const std::vector<std::string>& table() const { return current_.empty() ? last_table : current_; }

  int ups = 0;
  std::vector<std::string> last_table;

 private:
  // Columns, counted apart from the view's own counting: the tables here
  // hold no wide characters, so one column per UTF-8 character.
  static std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
  }
  static bool whole_characters(const std::string& line) {
    std::size_t expected = 0;
    for (const char ch : line) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c & 0xC0) == 0x80) {
        if (expected == 0) return false;
        --expected;
      } else {
        if (expected != 0) return false;
        expected = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      }
    }
    return expected == 0;
  }

  std::FILE* out_;
  std::size_t read_ = 0;
  std::string line_;
  std::vector<std::string> current_;
};

TEST(StationView, EveryLineOfTheTableFitsItsTerminalAndTheRedrawNeverCreeps) {
  const std::string by_path = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.";
  const std::string long_reason =
      "held by minicom (pid 4242), which opened it at 09:14; close it, or unplug the adapter and plug it in "
      "again, then look at the cable of the fixture \u00bbPr\u00fcfplatz S\u00fcd\u00ab";
  const struct {
    const char* name;
    std::vector<int> widths;  // the terminal's width at each event in turn; the last one stays
    std::vector<std::string> slots;
    bool cut;  // some line of the last table ends in "..."
  } cases[] = {
      {"a reason longer than the terminal", {80}, {"A"}, true},
      {"a narrow terminal", {40}, {"Pr\u00fcfplatz-1", "B"}, true},
      {"72 columns, 3 slots", {72}, {"A", "B", "C"}, true},
      {"a resize between two redraws", {100, 100, 100, 45, 45, 130, 30, 30, 60, 90}, {"A", "B"}, true},
      {"an unknown width: 80 columns taken", {0}, {"A"}, true},
      {"a terminal wide enough for all of it", {400}, {"A", "B"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    std::FILE* out = std::tmpfile();
    std::FILE* json = std::tmpfile();
    std::size_t event = 0;
    int width = c.widths.front();
    StationViewOptions options;
    options.out = out;
    options.json = json;
    options.table = true;
    options.colour = true;
    options.columns = [&] { return width; };
    StationView view(options, clock);
    TableScreen screen(out);
    // Each event at the width of its turn, looked at as the terminal of that width.
    const auto next = [&](const std::function<void()>& act) {
      width = c.widths.at(std::min(event++, c.widths.size() - 1));
      act();
      screen.look(width > 0 ? width : kAssumedColumns);
    };

    std::vector<SlotInfo> slots;
    for (std::size_t i = 0; i < c.slots.size(); ++i) {
      SlotInfo s;
      s.name = c.slots[i];
      s.port = by_path + std::to_string(i + 1) + ":1.0-port0";
      slots.push_back(s);
      next([&] { view.slot_added(slots.back()); });
    }
    for (SlotInfo& s : slots) {
      s.state = SlotState::Uploading;
      s.attempt = 1;
      s.started_ms = clock.now;
      next([&] { view.slot_changed(s); });
    }
    clock.now += 2500;
    for (SlotInfo& s : slots) {
      s.progress = 45;
      s.bytes_sent = 24000;
      next([&] { view.progress(s); });
    }
    station::Totals totals;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      SlotInfo& s = slots[i];
      Attempt attempt;
      attempt.slot = s.name;
      attempt.port = s.port;
      attempt.duration_ms = 2500;
      attempt.outcome.pass = i > 0;
      if (i == 0) {
        attempt.outcome.kind = station::FailKind::NoResponse;
        attempt.outcome.block = 93;
        attempt.outcome.diagnosis = {long_reason};
      }
      s.state = attempt.outcome.pass ? SlotState::Pass : SlotState::Fail;
      s.last = attempt.outcome;
      (attempt.outcome.pass ? s.passed : s.failed) += 1;
      (attempt.outcome.pass ? s.shift_passed : s.shift_failed) += 1;
      s.elapsed_ms = attempt.duration_ms;
      next([&] { view.result(s, attempt); });
      ++totals.boards;
      (attempt.outcome.pass ? totals.passed : totals.failed) += 1;
      ++totals.shift.boards;
      (attempt.outcome.pass ? totals.shift.passed : totals.shift.failed) += 1;
      next([&] { view.totals(totals); });
    }
    next([&] { view.close(); });

    EXPECT_GT(screen.ups, 0);
    const std::vector<std::string>& table = screen.table();
    ASSERT_EQ(table.size(), c.slots.size() + 2) << "header, a row per slot, footer";
    EXPECT_EQ(table.front().rfind("SLOT", 0), 0u) << table.front();
    bool cut = false;
    for (const std::string& line : table) cut |= line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0;
    EXPECT_EQ(cut, c.cut);
    // The slot with the long reason is still on its own row, its name first.
    EXPECT_EQ(table.at(1).rfind(c.slots.front() + " ", 0), 0u) << table.at(1);
    // Cut on screen, whole in the JSON event.
    const std::string whole = "no response at block 93; " + long_reason;
    EXPECT_NE(contents(json).find("\"reason\":\"" + whole + "\""), std::string::npos);
    std::fclose(json);
    std::fclose(out);
  }
}

TEST(StationView, PlainLinesOffATerminalAndOnADumbOne) {
  const struct {
    bool terminal;
    const char* term;
    bool table;
  } cases[] = {
      {true, "xterm-256color", true}, {true, "linux", true},  {true, nullptr, true},  // a Windows console has no TERM
      {true, "dumb", false},          {false, "xterm", false}, {false, "dumb", false}, {false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.terminal ? "terminal, TERM=" : "pipe, TERM=") + (c.term ? c.term : "(unset)"));
    EXPECT_EQ(table_wanted(c.terminal, c.term), c.table);
  }
}

// The width comes from the terminal itself (a real pseudo-terminal here)
// and follows its resize; COLUMNS stands in only where there is none.
TEST(StationView, TheTerminalsWidthIsReadAtEachAskAndCOLUMNSIsTheFallback) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  std::FILE* terminal = ::fdopen(slave, "w");
  ASSERT_NE(terminal, nullptr);
  std::FILE* file = std::tmpfile();
  const char* given = std::getenv("COLUMNS");
  const std::optional<std::string> columns_before = given ? std::optional<std::string>(given) : std::nullopt;
  const auto resize = [&](unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  };
  const struct {
    const char* name;
    unsigned short terminal_columns;  // of the pseudo-terminal; 0: unknown
    const char* columns_variable;     // COLUMNS, or nullptr for unset
    int on_terminal;
    int on_file;
  } cases[] = {
      {"72 columns", 72, nullptr, 72, 0},
      {"resized to 40", 40, nullptr, 40, 0},
      {"resized to 200, COLUMNS set", 200, "132", 200, 132},
      {"a terminal that does not tell", 0, "90", 90, 90},
      {"COLUMNS not a number", 0, "wide", 0, 0},
      {"COLUMNS zero", 0, "0", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resize(c.terminal_columns);
    if (c.columns_variable) {
      ::setenv("COLUMNS", c.columns_variable, 1);
    } else {
      ::unsetenv("COLUMNS");
    }
    EXPECT_EQ(terminal_columns(terminal), c.on_terminal);
    EXPECT_EQ(terminal_columns(file), c.on_file);
  }
  if (columns_before) {
    ::setenv("COLUMNS", columns_before->c_str(), 1);
  } else {
    ::unsetenv("COLUMNS");
  }
  std::fclose(file);
  std::fclose(terminal);
  ::close(master);
}

}  // namespace
}  // namespace vantrel::cli
