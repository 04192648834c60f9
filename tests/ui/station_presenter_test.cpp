// The station window's behaviour, toolkit-free: a real station on fakes in
// virtual time, its presenter, and a fake window that keeps what it was
// told to draw and answers the boxes as the test says.
#include "ui/station/station_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "station/pin.h"
#include "tests/support/station_fakes.h"

namespace vantrel::ui {
namespace {

using station::SlotState;
using station::StationConfig;
using testing::FakeClock;
using testing::FakeLoop;
using testing::FakePorts;
using testing::MemoryRecord;
using testing::Wire;

// Stands in for the station window: it keeps every tile, the header and the footer it is handed,
// answers each PIN box from the `pins` queue and each yes/no box with `yes`, and counts draws,
// closes and how many boxes are open at once, so a test can check what the presenter would have
// shown without any toolkit.
class FakeStationWindow final : public StationWindowView {
 public:
  void show_tile(std::size_t index, const StationTile& tile) override {
    // Tiles arrive in index order: an index equal to the count appends, a smaller one replaces,
    // and a larger one fails the test and returns before anything is stored.
    ASSERT_LE(index, tiles.size()) << "a tile is added one past the last";
    if (index == tiles.size()) {
      tiles.push_back(tile);
    } else {
      tiles[index] = tile;
    }
    // Every tile handed over counts, changed or not; the trace test compares this count with the
    // trace's "changed" lines.
    ++draws;
  }
  void show_header(const StationHeader& h) override { header = h; }
  void show_footer(const StationFooter& f) override { footer = f; }
  // The box is opened, and any `while_open` hook runs inside it, before the answer is taken, so
  // `pins` set before the call still answers this box; an empty queue or a `nullopt` entry reads
  // as a cancelled box.
  std::optional<std::string> ask_pin(std::string_view prompt) override {
    asked.push_back(std::string(prompt));
    box_open();
    if (pins.empty()) return std::nullopt;
    std::optional<std::string> pin = pins.front();
    pins.pop_front();
    return pin;
  }
  // The same answer for every question; the question text is only recorded in `asked`.
  bool ask_yes_no(std::string_view question) override {
    asked.push_back(std::string(question));
    box_open();
    return yes;
  }
  void play(StationSound sound) override { sounds.push_back(sound); }
  void close_window() override { ++closes; }

  std::vector<StationTile> tiles;
  StationHeader header;
  StationFooter footer;
  int draws = 0;
  std::deque<std::optional<std::string>> pins;  // nothing: the PIN box is cancelled
  bool yes = true;
  std::vector<std::string> asked;
  std::vector<StationSound> sounds;
  int closes = 0;
  // Runs while a box is open, as a window runs the station's loop inside
  // its box's; once, in the first box.
  std::function<void()> while_open;
  // How many boxes are open right now; it is above zero only while `box_open` runs.
  int open_boxes = 0;
  int most_open = 0;  // boxes open at once

 private:
  // `std::exchange` empties the hook before calling it, so it runs once only, and a box opened
  // from inside the hook (depth 2) is counted in `most_open` but runs nothing.
  void box_open() {
    most_open = std::max(most_open, ++open_boxes);
    if (open_boxes == 1 && while_open) std::exchange(while_open, nullptr)();
    --open_boxes;
  }
};

// Written into the config, the facts and every wire alike, so each board reports the part the
// station expects; the header shows it as "part 0x0001E240".
constexpr std::uint32_t kPart = 0x0001E240;

// A station of slots A (port pA) and B (pB) on fakes, with its presenter.
struct Rig {
  // Builds the presenter before the station, because the station is given `*presenter`, and
  // attaches it only once the station exists; the slots are added after `attach` so that each
  // appears as a tile.
  explicit Rig(StationConfig config = {}, bool sound = true) : image(std::make_unique<FirmwareImage>()) {
    // Seven blocks of varying bytes; `% 251` keeps each value within a byte.
    for (std::uint32_t i = 0; i < 7 * kBlockSize; ++i) image->bytes[i] = static_cast<std::uint8_t>(i % 251);
    find_upload_extent(*image);
    config.part_number = kPart;
    StationFacts facts;
    // The header keeps only the file name of this path ("fw-2.4.hex") and the first 12 characters
    // of the hash.
    facts.image_path = "/media/line/Data/fw-2.4.hex";
    facts.image_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    facts.part_number = kPart;
    facts.pace = UploadPace::Fast;
    facts.operator_name = config.operator_name;
    facts.work_order = config.work_order;
    facts.record_path = "line3.jsonl";
    facts.sound = sound;
    // The name the presenter writes into its own messages and events ("unlocked by Ana", "shift 2
    // begun by Ana"), even when the config names no operator.
    facts.by = "Ana";
    presenter = std::make_unique<StationPresenter>(window, facts, clock);
    station = std::make_unique<station::Station>(config, *image, loop, clock, ports, record, *presenter);
    presenter->attach(*station);
    for (const char* name : {"A", "B"}) {
      const std::string port = std::string("p") + name;
      // Port names are "pA" and "pB"; each wire is fetched after its slot is added, and its part
      // number is set to match.
      EXPECT_TRUE(station->add_slot(name, port));
      ports.wire(port)->part_number = kPart;
    }
  }
  // The station is destroyed before the presenter, window, ports, loop and clock it refers to.
  ~Rig() { station.reset(); }

  Wire& wire(const std::string& port) { return *ports.wire(port); }
  // The board in `port` is refused at its first block, or passes.
  void board(const std::string& port, bool good) {
    // The handler sees each frame written to the port; returning true means it answered the frame
    // itself.
    Wire& w = wire(port);
    if (good) {
      // A good board: no handler, so the wire answers as it normally would.
      w.on_frame = nullptr;
      return;
    }
    // Only frames of block size are refused, with a NAK, so the exchange before the first block
    // goes through and the tile reads "refused at block 1"; `w` is captured by reference and lives
    // as long as `ports`.
    w.on_frame = [&w](const std::vector<std::uint8_t>& frame) {
      if (frame.size() != kBlockFrameSize) return false;
      w.queue({NAK});
      return true;
    };
  }
  // A board put into `port` and run to its result.
  void next_board(const std::string& port, bool good) {
    board(port, good);
    // A new board is seen as a removal followed by an arrival on the same port, and it is done
    // once its attempt is recorded; the short extra run lets the presenter draw the result.
    const std::size_t before = record.attempts.size();
    station->port_disappeared(port);
    station->port_appeared(port);
    ASSERT_TRUE(loop.run_until([&] { return record.attempts.size() > before; }));
    loop.run_for(10);
  }
  // `at` throws for a tile that has not been shown yet.
  const StationTile& tile(std::size_t i) const { return window.tiles.at(i); }

  // Declaration order is construction order: `clock` must come before `loop` and `ports`, which
  // are built with it, and `window` before `presenter`.
  std::unique_ptr<FirmwareImage> image;
  FakeClock clock;
  FakeLoop loop{clock};
  FakePorts ports{clock};
  MemoryRecord record;
  FakeStationWindow window;
  std::unique_ptr<StationPresenter> presenter;
  std::unique_ptr<station::Station> station;
};

// One slot's life, step by step: after each action tile A must show the given state, look, result,
// reason, bar and counts, while tile B stays "empty".
TEST(StationPresenter, ATileFollowsItsSlotAndKeepsTheResultUntilTheNextBoard) {
  Rig rig;
  ASSERT_EQ(rig.window.tiles.size(), 2u);
  EXPECT_EQ(rig.tile(0).name, "A");
  EXPECT_EQ(rig.tile(1).port, "pB");
  EXPECT_EQ(rig.window.header.image, "fw-2.4.hex");
  EXPECT_EQ(rig.window.header.sha256, "0123456789ab");
  EXPECT_EQ(rig.window.header.part, "part 0x0001E240");
  EXPECT_EQ(rig.window.header.pace, "fast");
  EXPECT_EQ(rig.window.footer.record, "record: line3.jsonl");

  struct Step {
    const char* what;
    std::function<void(Rig&)> act;
    const char* state;
    TileLook look;
    const char* result;
    const char* reason;
    bool bar;
    const char* counts;
  };
  const Step steps[] = {
      {"empty at the start", [](Rig&) {}, "empty", TileLook::Idle, "", "", false, "PASS 0  FAIL 0"},
      {"a board arrives", [](Rig& r) { r.station->port_appeared("pA"); }, "settling", TileLook::Busy, "", "", false,
       "PASS 0  FAIL 0"},
      {"it uploads",
       [](Rig& r) {
         // Runs until slot A has sent some of its upload, so the tile is caught mid-upload with
         // its bar showing.
         r.loop.run_until([&r] { return r.station->slot_list()[0].progress > 0; });
       },
       "uploading", TileLook::Busy, "", "", true, "PASS 0  FAIL 0"},
      {"it passes", [](Rig& r) { r.loop.run_until([&r] { return !r.record.attempts.empty(); }); }, "PASS",
       TileLook::Pass, "PASS", "", false, "PASS 1  FAIL 0"},
      {"taken out: the PASS stays", [](Rig& r) { r.station->port_disappeared("pA"); }, "empty", TileLook::Pass,
       "PASS", "", false, "PASS 1  FAIL 0"},
      {"the next board fails",
       [](Rig& r) {
         // Same port, a refusing board: the second attempt fails at its first block.
         r.board("pA", false);
         r.station->port_appeared("pA");
         r.loop.run_until([&r] { return r.record.attempts.size() == 2; });
       },
       "FAIL", TileLook::Fail, "FAIL", "refused at block 1", false, "PASS 1  FAIL 1"},
      {"taken out: the FAIL stays", [](Rig& r) { r.station->port_disappeared("pA"); }, "empty", TileLook::Fail,
       "FAIL", "refused at block 1", false, "PASS 1  FAIL 1"},
      {"the next board arrives: the FAIL goes", [](Rig& r) { r.station->port_appeared("pA"); }, "settling",
       TileLook::Busy, "", "", false, "PASS 1  FAIL 1"},
  };
  // Steps build on each other, so their order matters; a step's `progress >= 0` is what the `bar`
  // column means.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(rig);
    const StationTile& a = rig.tile(0);
    EXPECT_EQ(a.state, step.state);
    EXPECT_EQ(a.look, step.look);
    EXPECT_EQ(a.result, step.result);
    EXPECT_EQ(a.reason, step.reason);
    EXPECT_EQ(a.progress >= 0, step.bar);
    EXPECT_EQ(a.counts, step.counts);
    EXPECT_EQ(rig.tile(1).state, "empty") << "the other slot is not disturbed";
  }
  // One sound per result, in the order the results came: PASS, then FAIL.
  EXPECT_EQ(rig.window.sounds, (std::vector<StationSound>{StationSound::Pass, StationSound::Fail}));
  // `rfind(..., 0) == 0` checks only the start of the line; 1 PASS out of 2 boards gives a yield
  // of 50.0 %.
  EXPECT_EQ(rig.window.header.totals.rfind("boards 2  PASS 1  FAIL 1  yield 50.0 %", 0), 0u)
      << rig.window.header.totals;
  // The whole story of the slot is in its details (tooltip, details pane).
  EXPECT_NE(rig.tile(0).details.find("last board: FAIL refused at block 1"), std::string::npos) << rig.tile(0).details;
}

// `lock_after = 2` locks a slot after two failed boards in a row, and the PIN must match
// `pin_hash`; Enter, a typed line and Escape must do what the console's lines do.
TEST(StationPresenter, TheOperatorsKeysDoWhatTheConsolesLinesDo) {
  StationConfig config;
  config.lock_after = 2;
  config.pin_hash = station::hash_pin("4711");
  config.operator_name = "Ana";
  Rig rig(config);
  EXPECT_EQ(rig.window.header.operator_name, "operator Ana");
  // A refused first board leaves the tile offering "run again".
  rig.next_board("pA", false);
  ASSERT_EQ(rig.tile(0).action, "run again");

  struct Step {
    const char* what;
    std::function<void(Rig&)> act;
    const char* message;  // the footer's line after it
    const char* state;    // tile A's
  };
  // Each step must leave the given footer message and tile A state, and must leave no typed text
  // behind.
  const Step steps[] = {
      {"Enter on an empty tile starts nothing", [](Rig& r) { r.presenter->enter(1); }, "", "FAIL"},
      {"Enter on the failed tile runs it again: it fails again, still one board",
       [](Rig& r) {
         // A rerun of the same board is a new attempt (the second in the record) but not a new
         // board, so the counts do not grow.
         r.presenter->enter(0);
         r.loop.run_until([&r] { return r.record.attempts.size() == 2; });
         r.loop.run_for(10);
       },
       "A: running its board again", "FAIL"},
      {"the next board fails too: two in a row lock the slot", [](Rig& r) { r.next_board("pA", false); },
       "A: running its board again", "LOCKED"},
      {"Enter on the locked tile asks the PIN; a cancel leaves it locked",
       [](Rig& r) {
         // A cancelled box: no unlock, and no event recorded.
         r.window.pins = {std::nullopt};
         r.presenter->enter(0);
       },
       "A: not unlocked; the slot stays locked", "LOCKED"},
      {"a wrong PIN",
       [](Rig& r) {
         r.window.pins = {std::string("1234")};
         r.presenter->enter(0);
       },
       "A: wrong PIN; the slot stays locked", "LOCKED"},
      {"the PIN",
       [](Rig& r) {
         r.window.pins = {std::string("4711")};
         r.presenter->enter(0);
       },
       "A: unlocked by Ana", "FAIL"},
      {"a line typed as on the console: B and ! ",
       [](Rig& r) {
         // A typed line takes precedence over the focused tile: "B!" is acted on for slot B, which
         // never had a board, while tile A stays as it was.
         r.presenter->typed("B!");
         r.presenter->enter(0);
       },
       "B: no failed board to run again", "FAIL"},
      {"a half-typed line goes with Escape, and nothing stops",
       [](Rig& r) {
         // Escape drops the half-typed "A", and Enter with no tile focused and nothing typed does
         // nothing, so the previous message stays.
         r.presenter->typed("A");
         r.presenter->escape();
         r.presenter->enter(-1);
       },
       "B: no failed board to run again", "FAIL"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(rig);
    EXPECT_EQ(rig.window.footer.message, step.message);
    EXPECT_EQ(rig.tile(0).state, step.state);
    EXPECT_EQ(rig.window.footer.typed, "");
  }
  // Three PIN boxes, one for each Enter on the locked tile: cancelled, wrong and right.
  EXPECT_EQ(rig.window.asked, (std::vector<std::string>(3, "Supervisor PIN to unlock A:")));
  // Only the unlock is an event; a wrong or cancelled PIN leaves nothing in the record.
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"unlock A by Ana"});
  EXPECT_EQ(rig.record.attempts.at(1).attempt, 2u) << "the rerun is the board's next attempt";
  EXPECT_EQ(rig.window.closes, 0);
  EXPECT_FALSE(rig.station->stopping());
}

// The window runs the station inside its boxes: another slot's board goes on
// to its result and is drawn, and nothing the operator does meanwhile opens
// a second box or stops the station.
TEST(StationPresenter, WhileABoxIsOpenTheStationGoesOnAndNothingOpensASecondBox) {
  // With `lock_after = 1` a single refused board locks A; B is then mid-upload when the PIN box
  // opens.
  StationConfig config;
  config.lock_after = 1;
  config.pin_hash = station::hash_pin("4711");
  Rig rig(config);
  rig.next_board("pA", false);
  ASSERT_EQ(rig.tile(0).state, "LOCKED");
  rig.station->port_appeared("pB");
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.station->slot_list()[1].state == SlotState::Uploading; }));

  rig.window.pins = {std::string("4711")};
  // Starts as true so that the later check proves `stop_requested` really ran inside the box and
  // answered false.
  bool close_now = true;
  // Runs inside the PIN box, as a window's nested loop would: B finishes and is drawn, then every
  // operator action is tried, and none of them may open a second box (`most_open` stays 1) or stop
  // the station.
  rig.window.while_open = [&] {
    ASSERT_TRUE(rig.loop.run_until([&] { return rig.record.attempts.size() == 2; }));
    rig.loop.run_for(10);
    EXPECT_EQ(rig.tile(1).result, "PASS") << "B's result is drawn while the box is open";
    EXPECT_EQ(rig.tile(0).state, "LOCKED");
    rig.presenter->typed("A");
    rig.presenter->enter(0);
    rig.presenter->new_shift();
    rig.presenter->escape();
    close_now = rig.presenter->stop_requested();
    rig.presenter->key(StationKey::NewShift, 0, 2);
    rig.presenter->key(StationKey::Escape, 0, 2);
  };
  // Opens the PIN box; the hook runs inside it, and only afterwards is the queued "4711" taken,
  // which unlocks A.
  rig.presenter->enter(0);
  EXPECT_EQ(rig.window.asked, std::vector<std::string>{"Supervisor PIN to unlock A:"});
  EXPECT_EQ(rig.window.most_open, 1);
  EXPECT_FALSE(close_now) << "a close request waits for the box's answer";
  EXPECT_FALSE(rig.station->stopping());
  EXPECT_EQ(rig.window.closes, 0);
  EXPECT_EQ(rig.tile(0).state, "FAIL") << "the PIN typed in the box unlocks A";
  EXPECT_EQ(rig.window.footer.message, "A: unlocked by Ana");
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"unlock A by Ana"});
  EXPECT_EQ(rig.record.attempts.at(1).slot, "B");
  EXPECT_TRUE(rig.record.attempts.at(1).outcome.pass);
}

// An interrupt (the session ending) while a box is open stops the station at
// once, uploads cancelled; the window it would close stays until the box is
// answered, and closes then.
TEST(StationPresenter, AnInterruptWhileABoxIsOpenClosesTheWindowOnceTheBoxIsAnswered) {
  // Each case opens one kind of box while B uploads; an interrupt arrives inside it, and the
  // window must close only after the box returns.
  struct Case {
    const char* what;
    std::function<bool(Rig&)> open_box;  // true: the window may close at once
    const char* asked;
    bool closes_now;  // the box's caller says so rather than calling close_window()
  };
  const Case cases[] = {
      {"the PIN box", [](Rig& r) { r.presenter->enter(0); return false; }, "Supervisor PIN to unlock A:", false},
      {"the new-shift question", [](Rig& r) { r.presenter->new_shift(); return false; },
       station::kNewShiftQuestion, false},
      {"the stop question after Escape", [](Rig& r) { r.presenter->escape(); return false; }, "Stop the station?",
       false},
      {"the stop question after the close box", [](Rig& r) { return r.presenter->stop_requested(); },
       "Stop the station?", true},
  };
  // A fresh rig for each case, so the record, the window and its counters start empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationConfig config;
    config.lock_after = 1;
    config.pin_hash = station::hash_pin("4711");
    Rig rig(config);
    rig.next_board("pA", false);
    rig.station->port_appeared("pB");
    ASSERT_TRUE(rig.loop.run_until([&] { return rig.station->slot_list()[1].state == SlotState::Uploading; }));
    // Every question is answered No and `pins` is empty, so each box is cancelled, and the only
    // thing that stops the station is the interrupt.
    rig.window.yes = false;
    rig.window.while_open = [&] {
      // Stops the station at once, even with a box open; 5000 units of virtual time are enough for
      // B's upload to end as cancelled, yet the window must not close.
      rig.presenter->stop_now();
      EXPECT_TRUE(rig.station->stopping());
      rig.loop.run_for(5000);
      EXPECT_EQ(rig.window.closes, 0) << "not while the box is open";
    };
    const bool close_now = c.open_box(rig);
    EXPECT_EQ(rig.window.asked, std::vector<std::string>{c.asked});
    EXPECT_EQ(close_now, c.closes_now);
    // When the caller is told it may close at once it closes the window itself, so `close_window`
    // is not called (0); otherwise the presenter calls it once the box is answered (1).
    EXPECT_EQ(rig.window.closes, c.closes_now ? 0 : 1);
    ASSERT_EQ(rig.record.attempts.size(), 2u);
    EXPECT_EQ(rig.record.attempts[1].outcome.kind, FailKind::Cancelled) << "B's upload was stopped meanwhile";
    EXPECT_EQ(rig.tile(0).state, "LOCKED") << "the cancelled box unlocks nothing";
  }
}

// With serial scanning on, a board waits in "scan serial" until a serial is typed for it; B
// arrives 100 units before A, so B is the first target.
TEST(StationPresenter, AScanGoesToTheHighlightedTileThatWaitedLongest) {
  StationConfig config;
  config.scan_serial = true;
  config.serial_pattern = "SN[0-9]+";
  Rig rig(config);
  rig.station->port_appeared("pB");
  rig.loop.run_for(100);
  rig.station->port_appeared("pA");
  // Long enough for both boards to settle and start waiting for a serial.
  rig.loop.run_for(station::kDefaultSettleMs + 100);
  EXPECT_EQ(rig.tile(0).state, "scan serial");
  EXPECT_EQ(rig.tile(0).look, TileLook::Scan);
  EXPECT_FALSE(rig.tile(0).scan_target);
  EXPECT_TRUE(rig.tile(1).scan_target) << "B waited longest";

  // Typed text builds up across calls and is echoed in the footer as "typed: ...".
  rig.presenter->typed("SN");
  EXPECT_EQ(rig.window.footer.typed, "typed: SN");
  rig.presenter->typed("17");
  // The serial goes to the highlighted slot B, whatever the focus; the highlight then moves on to
  // A.
  rig.presenter->enter(0);  // the focus does not matter for a typed line
  EXPECT_EQ(rig.window.footer.message, "B: serial SN17");
  EXPECT_EQ(rig.tile(1).serial, "SN17");
  EXPECT_FALSE(rig.tile(1).scan_target);
  EXPECT_TRUE(rig.tile(0).scan_target) << "the highlight moves to the slot that waits now";
  // A line that does not match `serial_pattern` is refused for A, with the pattern named; the
  // trailing newline does not appear in the quoted text.
  rig.presenter->typed("X-1\n");
  rig.presenter->enter(-1);
  EXPECT_EQ(rig.window.footer.message, "A: 'X-1' is not a serial of this line (SN[0-9]+); scan again");
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.record.attempts.size() == 1; }));
  // B's upload then runs with the serial it was given.
  EXPECT_EQ(rig.record.attempts[0].board_serial, "SN17");
}

// Stopping while idle needs no question, while an upload running needs a Yes; in every case the
// window closes only after the station has finished, never straight from the request.
TEST(StationPresenter, StoppingAsksOnlyWhileUploadsRunAndClosesOnceFinished) {
  struct Case {
    const char* what;
    bool board;     // a board is uploading when the operator stops
    bool escape;    // Escape, or the close box
    bool yes;       // the answer to "Stop the station?"
    std::vector<std::string> asked;
    bool stops;
  };
  const Case cases[] = {
      {"Escape while idle", false, true, true, {}, true},
      {"the close box while idle", false, false, true, {}, true},
      {"Escape during an upload, No", true, true, false, {"Stop the station?"}, false},
      {"the close box during an upload, Yes", true, false, true, {"Stop the station?"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.board) {
      rig.station->port_appeared("pA");
      // Waits for A to be uploading, so a stop has to cancel it.
      rig.loop.run_until([&] { return rig.station->slot_list()[0].state == SlotState::Uploading; });
    }
    rig.window.yes = c.yes;
    bool close_now = false;
    if (c.escape) {
      rig.presenter->escape();
    } else {
      close_now = rig.presenter->stop_requested();
    }
    EXPECT_EQ(rig.window.asked, c.asked);
    EXPECT_EQ(rig.station->stopping(), c.stops);
    EXPECT_FALSE(close_now) << "the window closes when the station has finished, not before";
    // Enough virtual time for a stop to finish and the window to close.
    rig.loop.run_for(5000);
    EXPECT_EQ(rig.window.closes, c.stops ? 1 : 0);
    if (c.board && c.stops) {
      ASSERT_EQ(rig.record.attempts.size(), 1u);
      EXPECT_EQ(rig.record.attempts[0].outcome.kind, FailKind::Cancelled);
    }
    // Once stopped, a further close request may close the window at once.
    if (c.stops) {
      EXPECT_TRUE(rig.presenter->stop_requested()) << "once finished the window closes at once";
    }
  }
}

// A failing record write stops the station taking boards: the footer turns into a red banner, yet
// the window stays open until it is closed or interrupted.
TEST(StationPresenter, ARecordThatCannotBeWrittenIsARedBannerAndTheWindowStays) {
  Rig rig;
  // Every record write fails from here on, with this text as its reason.
  rig.record.fail_with = "No space left on device";
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.window.footer.record_broken; }));
  EXPECT_EQ(rig.window.footer.record_state,
            "the record cannot be written (No space left on device): no new board is taken");
  // The board whose attempt could not be recorded still shows its result.
  EXPECT_EQ(rig.tile(0).result, "PASS") << "the board's result is still shown";
  rig.loop.run_for(5000);
  EXPECT_EQ(rig.window.closes, 0);
  EXPECT_EQ(rig.window.footer.message, "the station has stopped: it takes no more boards");
  // A board arriving after the stop is left alone: its tile stays "empty".
  rig.station->port_appeared("pB");
  rig.loop.run_for(5000);
  EXPECT_EQ(rig.tile(1).state, "empty") << "no new board";
  EXPECT_TRUE(rig.presenter->stop_requested());
  // An interrupt (SIGTERM) to a station that has stopped by itself ends the window.
  rig.presenter->stop_now();
  EXPECT_EQ(rig.window.closes, 1);
}

// Sound is turned off here; two boards (A passes, B fails) make counts to be reset.
TEST(StationPresenter, ANewShiftIsConfirmedRecordedAndStartsTheCountsOnScreenAgain) {
  Rig rig(StationConfig{}, false);
  rig.next_board("pA", true);
  rig.next_board("pB", false);
  EXPECT_TRUE(rig.window.sounds.empty()) << "Sound=off";
  EXPECT_EQ(rig.tile(0).counts, "PASS 1  FAIL 0");

  // A No leaves the counts unchanged and says so.
  rig.window.yes = false;
  rig.presenter->new_shift();
  EXPECT_EQ(rig.window.asked, std::vector<std::string>{station::kNewShiftQuestion});
  EXPECT_EQ(rig.window.footer.message, "no new shift: the counts go on");
  EXPECT_EQ(rig.tile(0).counts, "PASS 1  FAIL 0");

  rig.window.yes = true;
  rig.presenter->new_shift();
  EXPECT_EQ(rig.window.footer.message, "shift 2 begun by Ana");
  // The event text is compared as it stands, two spaces included.
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"new_shift  by Ana"});
  EXPECT_EQ(rig.tile(0).counts, "PASS 0  FAIL 0");
  EXPECT_EQ(rig.tile(1).counts, "PASS 0  FAIL 0");
  EXPECT_EQ(rig.tile(1).result, "FAIL") << "the last result stays until the next board";
  // With no boards yet in the shift the yield is shown as "-", not as a number.
  EXPECT_EQ(rig.window.header.totals, "shift 2  boards 0  PASS 0  FAIL 0  yield -");
  rig.next_board("pA", true);
  EXPECT_EQ(rig.tile(0).counts, "PASS 1  FAIL 0");
  // One pass out of one board gives 100.0 %; only the start of the line is checked.
  EXPECT_EQ(rig.window.header.totals.rfind("shift 2  boards 1  PASS 1  FAIL 0  yield 100.0 %", 0), 0u)
      << rig.window.header.totals;
}

// `neighbour(from, count, columns, direction)` moves on a grid filled row by row; a move off the
// grid, or onto a cell past the last tile, leaves the focus where it is.
TEST(StationPresenter, ArrowKeysMoveOnTheGrid) {
  using D = StationPresenter::Direction;
  // Ten tiles on four columns: rows 0-3, 4-7, 8-9.
  const struct {
    std::size_t from;
    D direction;
    std::size_t to;
  } cases[] = {{0, D::Left, 0},  {0, D::Right, 1}, {3, D::Right, 3}, {5, D::Up, 1},  {1, D::Up, 1},
               {5, D::Down, 9},  {6, D::Down, 6},  {9, D::Right, 9}, {8, D::Left, 8}, {4, D::Left, 4}};
  for (const auto& c : cases) {
    // For example 5 Down is 9 (row 2, column 1), but 6 Down stays 6, since index 10 is past the
    // ten tiles.
    EXPECT_EQ(StationPresenter::neighbour(c.from, 10, 4, c.direction), c.to) << c.from;
  }
  // With no tiles at all the answer is 0.
  EXPECT_EQ(StationPresenter::neighbour(0, 0, 4, D::Right), 0u);
}

// The keys as a window forwards them: the same as the functions they stand
// for, the arrows answering where the focus goes.
TEST(StationPresenter, AKeyDoesWhatItsFunctionDoesAndAnArrowNamesTheTileToFocus) {
  Rig rig;
  rig.next_board("pA", false);
  // The last two arguments are the focused tile (-1 for none) and the number of columns; an arrow
  // returns the tile to focus, and any other key returns `nullopt`.
  EXPECT_EQ(rig.presenter->key(StationKey::Right, 0, 2), std::optional<std::size_t>(1));
  // On a single column, Down from tile 0 is tile 1.
  EXPECT_EQ(rig.presenter->key(StationKey::Down, 0, 1), std::optional<std::size_t>(1));
  EXPECT_EQ(rig.presenter->key(StationKey::Left, 0, 2), std::optional<std::size_t>(0));
  EXPECT_EQ(rig.presenter->key(StationKey::Right, -1, 2), std::nullopt) << "no tile has the focus";
  rig.presenter->typed("AB");
  // Backspace drops the last typed character: "AB" becomes "A".
  EXPECT_EQ(rig.presenter->key(StationKey::Backspace, 0, 2), std::nullopt);
  EXPECT_EQ(rig.window.footer.typed, "typed: A");
  // With text typed, Escape clears it and does nothing more.
  rig.presenter->key(StationKey::Escape, 0, 2);
  EXPECT_EQ(rig.window.footer.typed, "");
  EXPECT_EQ(rig.window.closes, 0) << "the first Escape drops the typed line only";
  // Enter on failed tile A with nothing typed reruns its board.
  rig.presenter->key(StationKey::Enter, 0, 2);
  EXPECT_EQ(rig.window.footer.message, "A: running its board again");
  rig.window.yes = false;
  rig.presenter->key(StationKey::NewShift, 0, 2);
  EXPECT_EQ(rig.window.asked.back(), station::kNewShiftQuestion);
}

// The header's parts are joined with two spaces, and empty parts are left out; the people line
// names the operator before the work order and is empty when both are missing.
TEST(StationPresenter, TheHeadersAndFootersLinesAreEveryWindows) {
  StationHeader header;
  header.image = "fw-2.4.hex";
  header.sha256 = "0123456789ab";
  header.part = "part 0x0001E240";
  header.pace = "fast";
  EXPECT_EQ(header_image_line(header), "fw-2.4.hex  0123456789ab  part 0x0001E240  fast");
  EXPECT_EQ(header_people_line(header), "");
  header.work_order = "work order WO-17";
  EXPECT_EQ(header_people_line(header), "work order WO-17");
  header.operator_name = "operator Ana";
  EXPECT_EQ(header_people_line(header), "operator Ana  work order WO-17");
  StationFooter footer;
  footer.record = "record: line3.jsonl";
  footer.record_state = "writing";
  // The record line puts the state in parentheses after the name, but a broken record shows only
  // its state.
  EXPECT_EQ(footer_record_line(footer), "record: line3.jsonl  (writing)");
  footer.record_broken = true;
  footer.record_state = "the record cannot be written: disk full";
  EXPECT_EQ(footer_record_line(footer), "the record cannot be written: disk full");
}

// Where a tile's parts go, for every window: inside the face, one below the
// other in the order the operator reads them, the marks nested around the
// face, the sizes growing with the tile.
TEST(StationPresenter, ATilesPartsLieInsideItsFaceOneBelowTheOther) {
  // Edges may touch: a box equal to `outer` counts as inside.
  const auto inside = [](const TileBox& in, const TileBox& outer) {
    return in.x >= outer.x && in.y >= outer.y && in.x + in.width <= outer.x + outer.width &&
           in.y + in.height <= outer.y + outer.height;
  };
  // One tile is reused across cases; each case sets every field that is checked.
  StationTile tile;
  tile.name = "slot-1";
  const struct {
    const char* what;
    bool scan, focused, result, reason;
    int progress, width, height;
  } cases[] = {
      {"idle, small", false, false, false, false, -1, 160, 100},
      {"uploading with the focus", false, true, false, false, 40, 320, 200},
      {"FAIL with its reason", false, false, true, true, -1, 320, 200},
      {"PASS, large", false, false, true, false, -1, 900, 560},
      {"the scan target with the focus", true, true, false, false, -1, 240, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tile.scan_target = c.scan;
    tile.result = c.result ? "FAIL" : "";
    tile.reason = c.reason ? "refused at block 3" : "";
    tile.progress = c.progress;
    const TileLayout l = tile_layout(tile, c.width, c.height, c.focused);
    const TileBox whole{0, 0, c.width, c.height};
    EXPECT_EQ(l.scan_mark.empty(), !c.scan);
    EXPECT_EQ(l.focus_mark.empty(), !c.focused);
    if (c.scan) { EXPECT_TRUE(inside(l.face, l.scan_mark)); }
    if (c.focused) { EXPECT_TRUE(inside(l.face, l.focus_mark)); }
    if (c.scan && c.focused) { EXPECT_TRUE(inside(l.focus_mark, l.scan_mark)); }
    EXPECT_TRUE(inside(l.face, whole));
    // The face is inset on each side by the border plus one mark width for each mark shown; for a
    // tile with both scan and focus that is `kTileBorder + 2 * kTileMark`.
    const int marks = kTileBorder + (c.scan ? kTileMark : 0) + (c.focused ? kTileMark : 0);
    EXPECT_EQ(l.face, (TileBox{marks, marks, c.width - 2 * marks, c.height - 2 * marks}));
    // The rows in reading order: name, state, then the result, the reason and the bar when
    // present, and the last row at the bottom.
    std::vector<TileBox> rows = {l.name, l.state_row};
    if (c.result) rows.push_back(l.result);
    if (c.reason) rows.push_back(l.reason);
    if (c.progress >= 0) rows.push_back(l.bar);
    rows.push_back(l.last_row);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_FALSE(rows[i].empty()) << "row " << i;
      EXPECT_TRUE(inside(rows[i], l.face)) << "row " << i;
      // Each row must start no higher than one pixel above the bottom of the row before it, so
      // neighbouring rows may share one pixel line but no more.
      if (i > 0) { EXPECT_GE(rows[i].y, rows[i - 1].y + rows[i - 1].height - 1) << "row " << i << " overlaps"; }
    }
    EXPECT_EQ(l.result.empty(), !c.result);
    EXPECT_EQ(l.reason.empty(), !c.reason);
    EXPECT_EQ(l.bar.empty(), c.progress < 0);
    // The filled part is the bar's width scaled by the percentage with integer division, rounded
    // down.
    if (c.progress >= 0) { EXPECT_EQ(l.bar_filled, l.bar.width * c.progress / 100); }
    EXPECT_GT(l.name_px, l.small_px);
    EXPECT_GT(l.big_px, l.name_px);
  }
  // Larger tiles, larger text, within bounds.
  EXPECT_LT(tile_layout(tile, 160, 100, false).name_px, tile_layout(tile, 320, 200, false).name_px);
  // The test pins `name_px` to 56 on a 3000×2000 tile and `small_px` to 10 on a 40×30 one, the
  // bounds the comment above speaks of.
  EXPECT_EQ(tile_layout(tile, 3000, 2000, false).name_px, 56);
  EXPECT_EQ(tile_layout(tile, 40, 30, false).small_px, 10);
}

// The benchmarks' timing trace: a line for every tile handed to the window
// (the same count as the window was given, none for a change nobody would
// see), a line for every paint the window reports, the times in order.
TEST(StationPresenter, TheTraceTimesEveryTileHandedToTheWindowAndEveryPaint) {
  // A random suffix keeps runs that share a temporary directory from writing to the same file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vantrel-station-trace-" + std::to_string(std::random_device()()) + ".txt");
  Rig rig;
  EXPECT_EQ(rig.presenter->trace(), nullptr) << "off unless asked for";
  rig.presenter->set_trace(StationTrace::to_file(path.string().c_str()));
  ASSERT_NE(rig.presenter->trace(), nullptr);
  const int draws_before = rig.window.draws;
  rig.station->port_appeared("pA");
  // Reports a paint of tile 0 as a window would, giving one "painted" line.
  rig.presenter->trace()->painted(0);
  rig.loop.run_until([&rig] { return !rig.record.attempts.empty(); });
  // Tile A handed over again with nothing new must not produce a draw or a trace line.
  rig.presenter->progress(rig.station->slot_list()[0]);  // told again, nothing new: no line
  rig.presenter->trace()->painted(0);
  const int draws = rig.window.draws - draws_before;
  // Removing the trace ends it, so the file is complete before it is read back.
  rig.presenter->set_trace(nullptr);  // the file is complete

  std::ifstream in(path);
  int changed = 0, painted = 0;
  long long last = 0;
  for (std::string text; std::getline(in, text);) {
    std::istringstream line(text);
    std::string what;
    long long ns = 0;
    std::size_t index = 9;
    // Each line is the event word, a time in nanoseconds and the tile index.
    ASSERT_TRUE(line >> what >> ns >> index) << text;
    EXPECT_EQ(index, 0u) << "slot B never changed: " << text;
    EXPECT_GE(ns, last) << text;
    last = ns;
    if (what == "changed") {
      ++changed;
    } else if (what == "painted") {
      ++painted;
    } else {
      ADD_FAILURE() << text;
    }
  }
  in.close();  // Windows removes no file that is open
  std::filesystem::remove(path);
  EXPECT_GT(draws, 2) << "settling, uploading, PASS at least";
  // Each tile handed to the window produced exactly one "changed" line; the two paints were the
  // two `painted(0)` calls.
  EXPECT_EQ(changed, draws);
  EXPECT_EQ(painted, 2);
}

}  // namespace
}  // namespace vantrel::ui
