/*
 * Turns each typed line, or an action a window names, into a call on the Station, and reports what
 * came of it through `say_`. A line goes first to any question still open (a PIN or a new-shift
 * confirmation), then to the station's start questions. After that it is read as a rerun
 * ("name!"), an unlock (a slot's name), the new-shift command, or a serial where the station scans
 * serials; anything else is tried as an unlock. `question_` and `pin_for_` carry an open question
 * from unlock() or ask() to the next answer() or cancel().
 */
#include "station/station_input.h"

#include <cctype>

namespace vantrel::station {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so "  A1 \r" gives "A1"; a line of only
// those gives an empty string.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative char values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Meant to follow "no slot '" and the name: its first quote closes the one opened before the name.
constexpr const char* kNoSuchSlot = "' (a slot's name unlocks it; its name and ! runs its failed board again)";

}  // namespace

StationInput::StationInput(Station& station, std::string by, std::function<void(const std::string&)> say,
                           std::function<void(bool)> hide_typing)
    : station_(station), by_(std::move(by)), say_(std::move(say)), hide_typing_(std::move(hide_typing)) {
  // The first start question is said at once, so the operator sees it before typing anything.
  ask_start();
}

void StationInput::ask_start() {
  if (const auto asked = station_.asking()) say_("scan " + std::string(ask_prompt(*asked)) + ":");
}

const std::string& StationInput::by() const {
  // The configured operator name wins; `by_` is used only while that name is empty.
  return station_.config().operator_name.empty() ? by_ : station_.config().operator_name;
}

void StationInput::line(std::string text) {
  // An open question gets the line untrimmed, so spaces inside or around a PIN stay part of it.
  if (question_ != Question::None) {
    answer(std::move(text));
    return;
  }
  text = trimmed(text);
  if (text.empty()) return;
  if (const auto asked = station_.asking()) {
    // The start's questions come first: any line is the answer.
    station_.scan(text);
    // `asked` was read before scan(), so the echo names the question that was just answered, not
    // the next one.
    say_(std::string(asked == Ask::Operator ? "operator: " : "work order: ") + text);
    ask_start();
    return;
  }
  // "A1!" and "A1 !" both rerun slot "A1", because the text before the '!' is trimmed again.
  if (text.back() == '!') {
    rerun(trimmed(text.substr(0, text.size() - 1)));
    return;
  }
  // A slot's name is a command; so is "new shift", unless a slot has that
  // name; any other line is a board's serial where the station scans them.
  if (station_.has_slot(text)) {
    unlock(text, std::nullopt);
    return;
  }
  // Checked only after has_slot(), so a slot with this name is unlocked instead; lowering the text
  // makes "New Shift" match as well.
  if (lower(text) == kNewShiftCommand) {
    new_shift();
    return;
  }
  if (station_.config().scan_serial) {
    scan(text);
    return;
  }
  // Without serial scanning, an unknown name still goes to unlock(), which reports the
  // no-such-slot message.
  unlock(text, std::nullopt);
}

void StationInput::answer(std::string text) {
  const Question question = question_;
  // Cleared before acting, so that unlock() below can open a new PIN question without it being
  // wiped afterwards.
  question_ = Question::None;
  if (question == Question::Pin) {
    const std::string slot = pin_for_;
    pin_for_.clear();
    if (hide_typing_) hide_typing_(false);
    // The PIN is taken as typed, and never shown.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    unlock(slot, text);
    return;
  }
  if (question == Question::NewShift) {
    const std::string reply = lower(trimmed(text));
    // Any reply other than "yes" or "y", an empty line included, declines and leaves the counts as
    // they are.
    if (reply != "yes" && reply != "y") {
      say_("no new shift: the counts go on");
      return;
    }
    switch (station_.new_shift(by())) {
      case Station::NewShift::Done:
        say_("shift " + std::to_string(station_.totals().shift.number) + " begun by " + by());
        return;
      case Station::NewShift::RecordFailed: say_("the new shift could not be recorded: the counts go on"); return;
    }
  }
}

void StationInput::cancel() {
  if (question_ == Question::Pin) {
    if (hide_typing_) hide_typing_(false);
    // Typing is shown again before the refusal is said, as it is in answer().
    say_(pin_for_ + ": not unlocked; the slot stays locked");
  } else if (question_ == Question::NewShift) {
    say_("no new shift: the counts go on");
  }
  question_ = Question::None;
  pin_for_.clear();
}

void StationInput::ask(Question question) {
  question_ = question;
  if (question == Question::NewShift) say_(std::string(kNewShiftQuestion) + " (yes or no)");
}

void StationInput::new_shift() { ask(Question::NewShift); }

void StationInput::rerun(const std::string& slot) {
  switch (station_.rerun(slot)) {
    case Station::Rerun::Started: say_(slot + ": running its board again"); return;
    case Station::Rerun::NoSuchSlot: break;
    case Station::Rerun::NotFailed: say_(slot + ": no failed board to run again"); return;
    case Station::Rerun::NoBoard: say_(slot + ": no board in the slot"); return;
    case Station::Rerun::NoBoardsTaken: say_(slot + ": the station takes no more boards"); return;
  }
  // NoSuchSlot breaks out of the switch to reach this message; every other case returns inside it.
  say_("no slot '" + slot + kNoSuchSlot);
}

void StationInput::scan(const std::string& serial) {
  std::string slot;
  switch (station_.scan(serial, &slot)) {
    case Station::Scan::Taken: say_(slot + ": serial " + serial); return;
    case Station::Scan::Answered: return;
    case Station::Scan::Checking: say_(slot + ": checking " + serial + " with the plant's store"); return;
    case Station::Scan::NoSlotWaiting: say_("no slot is waiting for a serial: '" + serial + "' not taken"); return;
    case Station::Scan::AlreadyProgrammed: say_(slot + ": already programmed: " + serial); return;
    case Station::Scan::NoMatch:
      say_(slot + ": '" + serial + "' is not a serial of this line (" + station_.config().serial_pattern +
           "); scan again");
      return;
  }
}

void StationInput::unlock(const std::string& slot, const std::optional<std::string>& pin) {
  switch (station_.unlock(slot, pin, by())) {
    case Station::Unlock::Done: say_(slot + ": unlocked by " + by()); return;
    case Station::Unlock::NoSuchSlot: say_("no slot '" + slot + kNoSuchSlot); return;
    case Station::Unlock::NotLocked: say_(slot + ": not locked"); return;
    case Station::Unlock::PinNeeded:
      // The slot is remembered and the question is set, so the next line() goes to answer() with
      // the PIN; typing is hidden before the prompt appears.
      pin_for_ = slot;
      question_ = Question::Pin;
      if (hide_typing_) hide_typing_(true);
      say_("supervisor PIN to unlock " + slot + ":");
      return;
    case Station::Unlock::WrongPin: say_(slot + ": wrong PIN; the slot stays locked"); return;
    case Station::Unlock::RecordFailed: say_(slot + ": the unlock could not be recorded; the slot stays locked"); return;
  }
}

}  // namespace vantrel::station
