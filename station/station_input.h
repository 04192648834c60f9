// What the operator asks of a running station, from any front end: the
// console's typed lines (a line and Enter, as a barcode scanner also types)
// and a window's keys come here alike, so that both say the same and do the
// same.
//
// Typed lines: a slot's name unlocks the slot, asking for the supervisor
// PIN first when the station has one (the typing is hidden while it is
// asked for); the name followed by "!" runs the failed board still in the
// slot again; "new shift" begins a new shift once the operator has answered
// "yes" to its question; where the station scans serials, any other line is
// the serial of the board that has waited longest. While the station asks
// for the operator or the work order at its start, a line is the answer
// (the first question is said at once). A window calls the same
// actions by name (unlock(), rerun(), new_shift(), scan()) and answers a
// question with answer() or cancel(). The station decides; this only reads
// what was asked and says what came of it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "station/station.h"

namespace vantrel::station {

// The line that asks for a new shift, and its question.
inline constexpr const char* kNewShiftCommand = "new shift";
inline constexpr const char* kNewShiftQuestion = "Start a new shift? The counts on screen start again from 0.";

class StationInput {
 public:
  // `by`: who unlocks, for the record, when the station has no operator.
  // `say`: a line for the operator.
  // `hide_typing`: called with true before the PIN is typed and false after.
  StationInput(Station& station, std::string by, std::function<void(const std::string&)> say,
               std::function<void(bool)> hide_typing = nullptr);

  // One line as typed, without its end.
  void line(std::string text);

  // The operator's actions by name.
  void unlock(const std::string& slot) { unlock(slot, std::nullopt); }
  void rerun(const std::string& slot);
  void scan(const std::string& serial);
  void new_shift();

  // What waits for the operator's answer: the PIN of an unlock, or the
  // confirmation of a new shift.
  enum class Question { None, Pin, NewShift };
  Question question() const { return question_; }
  bool awaiting_pin() const { return question_ == Question::Pin; }
  // The slot whose unlock waits for the PIN.
  const std::string& pin_slot() const { return pin_for_; }
  // The answer to the question, as typed (the next line on the console).
  void answer(std::string text);
  // The question is dropped (a window's Cancel): nothing happens.
  void cancel();

 private:
  void unlock(const std::string& slot, const std::optional<std::string>& pin);
  void ask(Question question);
  void ask_start();
  // Who acts, for the record: the station's operator, or else `by`.
  const std::string& by() const;

  Station& station_;
  std::string by_;
  std::function<void(const std::string&)> say_;
  std::function<void(bool)> hide_typing_;
  Question question_ = Question::None;
  std::string pin_for_;  // the slot whose unlock waits for the PIN
};

}  // namespace vantrel::station
