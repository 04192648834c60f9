// The station's console view: plain lines off a terminal, a table redrawn in
// place on one, colour only when asked for.
#include "cli/station_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
  a.elapsed_ms = 12345;
  a.bytes_sent = 1000;
  view.result(a, passed);
  station::Totals totals;
  totals.boards = 1;
  totals.passed = 1;
  totals.attempts = 2;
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

}  // namespace
}  // namespace vantrel::cli
