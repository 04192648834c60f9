// What the operator asks of the station, typed at the console or given by
// a window's keys: a slot's name unlocks it (with the supervisor PIN, typed
// hidden, where the station has one), its name and "!" runs its failed board
// again, "new shift" begins a shift once confirmed.
#include "station/station_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/pin.h"
#include "tests/support/station_fakes.h"

namespace vantrel::station {
namespace {

using testing::StationRig;

TEST(StationInput, UnlockWithThePinAndRerunByName) {
  StationConfig config;
  // With lock_after at 1 the first failed upload locks the slot, and the hash of "4711" makes
  // every unlock here ask for that PIN.
  config.lock_after = 1;
  config.pin_hash = hash_pin("4711");
  StationRig rig(config);
  rig.add("A", "pA");
  // Every block-sized frame gets a NAK and counts as handled, while other frames return false and
  // get the wire's ordinary answer, so the board is refused at its first block.
  rig.wire("pA").on_frame = [&rig](const std::vector<std::uint8_t>& frame) {
    if (frame.size() != kBlockFrameSize) return false;
    rig.wire("pA").queue({NAK});
    return true;
  };
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.run_to_records(1));
  ASSERT_EQ(rig.slot(0).state, SlotState::Locked);

  // said collects each line the input speaks, and hidden collects each request to hide or show
  // typing, in order.
  std::vector<std::string> said;
  std::vector<bool> hidden;
  StationInput input(*rig.station, "Ana", [&said](const std::string& text) { said.push_back(text); },
                     [&hidden](bool hide) { hidden.push_back(hide); });
  // Each typed line with the one line it should produce, or nullptr for none; the steps show
  // trimming (" A "), a dropped carriage return ("4711\r"), and that a wrong PIN ends the
  // question, so A has to be named again.
  const struct {
    const char* typed;
    const char* says;
  } steps[] = {
      {"", nullptr},
      {"B", "no slot 'B' (a slot's name unlocks it; its name and ! runs its failed board again)"},
      {" A ", "supervisor PIN to unlock A:"},
      {"0000", "A: wrong PIN; the slot stays locked"},
      {"A", "supervisor PIN to unlock A:"},
      {"4711\r", "A: unlocked by Ana"},
      {"A", "A: not locked"},
      {"B!", "no slot 'B' (a slot's name unlocks it; its name and ! runs its failed board again)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    // Cleared before every line so each step is judged on its own output.
    said.clear();
    input.line(step.typed);
    if (step.says == nullptr) {
      EXPECT_TRUE(said.empty());
    } else {
      EXPECT_EQ(said, std::vector<std::string>{step.says});
    }
  }
  // Each PIN prompt turns hiding on and each answer to it, wrong or right, turns it off, so two
  // prompts give true, false, true, false.
  EXPECT_EQ(hidden, (std::vector<bool>{true, false, true, false})) << "the PIN is typed hidden, twice";
  // Only the successful unlock is written to the record, and the wrong PIN leaves no event.
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"unlock A by Ana"});

  // The failed board is still in the slot: run it again, this time good.
  rig.wire("pA").on_frame = nullptr;
  said.clear();
  input.line("A!");
  // The rerun is announced at once, while its attempt is recorded only after the upload, as the
  // second record.
  EXPECT_EQ(said, std::vector<std::string>{"A: running its board again"});
  ASSERT_TRUE(rig.run_to_records(2));
  EXPECT_TRUE(rig.record.attempts.at(1).outcome.pass);
}


TEST(StationInput, AnyOtherLineIsTheWaitingBoardsSerial) {
  StationConfig config;
  config.scan_serial = true;
  config.serial_pattern = "SN[0-9]+";
  StationRig rig(config);
  rig.add("A", "pA");
  std::vector<std::string> said;
  StationInput input(*rig.station, "Ana", [&said](const std::string& text) { said.push_back(text); });
  // Typed before any board has settled, the serial finds no slot and is dropped rather than kept.
  input.line("SN1");
  rig.station->port_appeared("pA");
  // Past the settle time A waits for its serial, so the next lines are scans for A.
  rig.loop.run_for(kDefaultSettleMs + 100);
  // "X-17" fails the pattern and leaves A waiting, then "SN17" matches and starts the upload.
  input.line("X-17");
  input.line("SN17");
  ASSERT_TRUE(rig.run_to_records(1));
  EXPECT_EQ(said, (std::vector<std::string>{"no slot is waiting for a serial: 'SN1' not taken",
                                            "A: 'X-17' is not a serial of this line (SN[0-9]+); scan again",
                                            "A: serial SN17"}));
  EXPECT_EQ(rig.record.attempts.at(0).board_serial, "SN17");
}

TEST(StationInput, ANewShiftIsAskedForConfirmedAndRecorded) {
  StationConfig config;
  config.scan_serial = true;
  StationRig rig(config);
  rig.add("A", "pA");
  std::vector<std::string> said;
  StationInput input(*rig.station, "Ana", [&said](const std::string& text) { said.push_back(text); });
  // Every prompt for a new shift is this question with the yes-or-no hint appended.
  const std::string question = std::string(kNewShiftQuestion) + " (yes or no)";
  // Each step holds the line typed or a cancel, what is said, and the shift number after it; the
  // phrase and the answers match regardless of case and surrounding spaces, and "y" counts as yes.
  const struct {
    const char* typed;  // nullptr: the question is cancelled (a window's Cancel)
    std::vector<std::string> says;
    std::uint32_t shift;
  } steps[] = {
      {" New Shift ", {question}, 1},
      {"no", {"no new shift: the counts go on"}, 1},
      {"new shift", {question}, 1},
      {nullptr, {"no new shift: the counts go on"}, 1},
      {"new shift", {question}, 1},
      {"YES", {"shift 2 begun by Ana"}, 2},
      {"new shift", {question}, 2},
      {"y", {"shift 3 begun by Ana"}, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed ? step.typed : "(cancel)");
    said.clear();
    if (step.typed) {
      input.line(step.typed);
    } else {
      input.cancel();
    }
    EXPECT_EQ(said, step.says);
    // The number moves only on a yes: it stays 1 through "no" and the cancel, then becomes 2 and
    // 3.
    EXPECT_EQ(rig.station->totals().shift.number, step.shift);
  }
  // Two confirmed shifts give two events, in the name the input was made with.
  EXPECT_EQ(rig.record.events, (std::vector<std::string>{"new_shift  by Ana", "new_shift  by Ana"}));
  EXPECT_EQ(input.question(), StationInput::Question::None);

  // A window's actions by name, and a PIN question dropped.
  said.clear();
  input.new_shift();
  EXPECT_EQ(input.question(), StationInput::Question::NewShift);
  // With the record failing, the confirmed answer cannot write its event, so the shift stays at 3
  // and the failure is said after the question.
  rig.record.fail_with = "No space left on device";
  input.answer("yes");
  EXPECT_EQ(said, (std::vector<std::string>{question, "the new shift could not be recorded: the counts go on"}));
  EXPECT_EQ(rig.station->totals().shift.number, 3u);
}

TEST(StationInput, TheStartsQuestionsAreAskedAndTheScannedOperatorUnlocks) {
  StationConfig config;
  config.ask = {Ask::Operator, Ask::WorkOrder};
  config.lock_after = 1;
  StationRig rig(config);
  rig.add("A", "pA");
  std::vector<std::string> said;
  // The start questions are asked as soon as the input exists, before any line is typed.
  StationInput input(*rig.station, "root", [&said](const std::string& text) { said.push_back(text); });
  EXPECT_EQ(said, std::vector<std::string>{"scan the operator:"}) << "the first question at once";
  // A blank line is no answer and says nothing.
  input.line("  ");
  input.line("A");  // a slot's name is an answer like any other while the station asks
  input.line(" WO-9 ");
  EXPECT_EQ(said, (std::vector<std::string>{"scan the operator:", "operator: A", "scan the work order:",
                                            "work order: WO-9"}));
  EXPECT_FALSE(rig.station->asking());

  rig.wire("pA").on_frame = [&rig](const std::vector<std::uint8_t>& frame) {
    if (frame.size() != kBlockFrameSize) return false;
    rig.wire("pA").queue({NAK});
    return true;
  };
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.run_to_records(1));
  EXPECT_EQ(rig.record.attempts.at(0).work_order, "WO-9");
  said.clear();
  // The unlock goes in the name of the operator scanned at the start, not the name the input was
  // made with.
  input.line("A");
  EXPECT_EQ(said, std::vector<std::string>{"A: unlocked by A"}) << "the scanned operator, not the user";
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"unlock A by A"});
}

}  // namespace
}  // namespace vantrel::station
