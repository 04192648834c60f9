// What the operator types at the console's station, one line at a time
// (a line and Enter, as a barcode scanner also types): a slot's name unlocks
// the slot, asking for the supervisor PIN first when the station has one
// (the typing is hidden while it is asked for); the name followed by "!"
// runs the failed board still in the slot again; where the station scans
// serials, any other line is the serial of the board that has waited
// longest. While the station asks for the operator or the work order at its
// start, a line is the answer. The station decides; this
// only reads the line and says what came of it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "station/station.h"

namespace vantrel::cli {

class StationInput {
 public:
  // `by`: who unlocks, for the record, when the station has no operator.
  // `say`: a line for the operator; the start's first question is said at
  // once.
  // `hide_typing`: called with true before the PIN is typed and false after.
  StationInput(station::Station& station, std::string by, std::function<void(const std::string&)> say,
               std::function<void(bool)> hide_typing = nullptr);

  // One line as typed, without its end.
  void line(std::string text);
  // Whether the next line is taken as the PIN.
  bool awaiting_pin() const { return pin_for_.has_value(); }

 private:
  void ask();
  void unlock(const std::string& slot, const std::optional<std::string>& pin);
  void scan(const std::string& serial);

  station::Station& station_;
  std::string by_;
  std::function<void(const std::string&)> say_;
  std::function<void(bool)> hide_typing_;
  std::optional<std::string> pin_for_;  // the slot whose unlock waits for the PIN
};

}  // namespace vantrel::cli
