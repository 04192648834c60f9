/*
 * Turns each typed line into one call on the station and reports what came of it through `say_`.
 * `line` routes a line in this order: when an unlock waits for a PIN, the line is that PIN; a
 * trailing "!" asks for a rerun; where serials are scanned, a line that is not a slot's name is a
 * serial; anything else asks to unlock the slot it names. `pin_for_` is the only state kept
 * between lines. `unlock` sets it when the station answers PinNeeded, and the next `line` clears
 * it before passing the text on.
 */
#include "cli/station_input.h"

namespace vantrel::cli {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so " A1 \r" gives "A1"; a line that is
// all blanks gives an empty string.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

StationInput::StationInput(station::Station& station, std::string by, std::function<void(const std::string&)> say,
                           std::function<void(bool)> hide_typing)
    : station_(station), by_(std::move(by)), say_(std::move(say)), hide_typing_(std::move(hide_typing)) {}

void StationInput::line(std::string text) {
  // The waiting state is cleared and typing shown again before the unlock, so after a wrong PIN or
  // any other outcome the next line is read as a command; another PinNeeded would set it again.
  if (pin_for_) {
    const std::string slot = *pin_for_;
    pin_for_.reset();
    // `hide_typing_` may be empty (the constructor's default), hence the check.
    if (hide_typing_) hide_typing_(false);
    // The PIN is taken as typed, and never shown.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    unlock(slot, text);
    return;
  }
  text = trimmed(text);
  if (text.empty()) return;
  if (text.back() == '!') {
    // The part before "!" is trimmed again, so "A1 !" and "A1!" both rerun slot "A1".
    const std::string slot = trimmed(text.substr(0, text.size() - 1));
    switch (station_.rerun(slot)) {
      case station::Station::Rerun::Started: say_(slot + ": running its board again"); return;
      // Falls out of the switch to the shared help line below.
      case station::Station::Rerun::NoSuchSlot: break;
      case station::Station::Rerun::NotFailed: say_(slot + ": no failed board to run again"); return;
      case station::Station::Rerun::NoBoard: say_(slot + ": no board in the slot"); return;
      case station::Station::Rerun::NoBoardsTaken: say_(slot + ": the station takes no more boards"); return;
    }
    say_("no slot '" + slot + "' (a slot's name unlocks it; its name and ! runs its failed board again)");
    return;
  }
  // A slot's name is a command; any other line is a board's serial where
  // the station scans them.
  if (station_.config().scan_serial && !station_.has_slot(text)) {
    scan(text);
    return;
  }
  // Reached for a known slot's name, or for any line when the station does not scan serials;
  // asking with no PIN lets the station say whether one is needed.
  unlock(text, std::nullopt);
}

void StationInput::scan(const std::string& serial) {
  std::string slot;
  // The station fills `slot` with the slot the serial went to or was refused for; the
  // NoSlotWaiting message does not use it.
  switch (station_.scan(serial, &slot)) {
    case station::Station::Scan::Taken: say_(slot + ": serial " + serial); return;
    case station::Station::Scan::Checking: say_(slot + ": checking " + serial + " with the plant's store"); return;
    case station::Station::Scan::NoSlotWaiting: say_("no slot is waiting for a serial: '" + serial + "' not taken"); return;
    case station::Station::Scan::AlreadyProgrammed: say_(slot + ": already programmed: " + serial); return;
    case station::Station::Scan::NoMatch:
      say_(slot + ": '" + serial + "' is not a serial of this line (" + station_.config().serial_pattern +
           "); scan again");
      return;
  }
}

void StationInput::unlock(const std::string& slot, const std::optional<std::string>& pin) {
  switch (station_.unlock(slot, pin, by_)) {
    case station::Station::Unlock::Done: say_(slot + ": unlocked by " + by_); return;
    case station::Station::Unlock::NoSuchSlot:
      say_("no slot '" + slot + "' (a slot's name unlocks it; its name and ! runs its failed board again)");
      return;
    case station::Station::Unlock::NotLocked: say_(slot + ": not locked"); return;
    case station::Station::Unlock::PinNeeded:
      // Remembers the slot so the next line is read as its PIN, and hides typing before the prompt
      // so the PIN is not echoed.
      pin_for_ = slot;
      if (hide_typing_) hide_typing_(true);
      say_("supervisor PIN to unlock " + slot + ":");
      return;
    case station::Station::Unlock::WrongPin: say_(slot + ": wrong PIN; the slot stays locked"); return;
    case station::Station::Unlock::RecordFailed: say_(slot + ": the unlock could not be recorded; the slot stays locked"); return;
  }
}

}  // namespace vantrel::cli
