// The figures and words a view shows of a slot and of the station, worked
// out once for the console's table and lines, `records`, and a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/upload_outcome.h"
#include "station/station.h"

namespace vantrel::station {

// "PASS", or "FAIL " and the reason (with the diagnosis).
std::string result_text(const UploadOutcome& outcome);
// What a slot's state says in words: "PASS", "FAIL <reason>", "LOCKED
// <reason>", otherwise the state's name ("settling").
std::string state_text(const SlotInfo& slot);
// PASS of all boards, "66.7 %"; "-" before the first board.
std::string yield_text(std::uint64_t passed, std::uint64_t boards);
// Boards per hour over `span_ms`; nothing for an empty span or no board.
std::optional<double> boards_per_hour(std::uint64_t boards, std::int64_t span_ms);
// The current shift's totals as the screens show them: "boards 3  PASS 2
// FAIL 1  yield 66.7 %  boards/h 120.0" (boards per hour from `since_ms`,
// the clock time the shift began, to `now_ms`; left out before the first
// board), with "shift 2  " in front past the station's first shift.
std::string shift_totals_text(const Totals& totals, std::uint32_t since_ms, std::uint32_t now_ms);
// "the record cannot be written (<reason>): no new board is taken".
std::string record_failed_text(const std::string& reason);
// "12.3 s".
std::string seconds_text(std::uint64_t ms);
// Bytes per second, "1234 B/s"; "" when nothing was sent or no time passed.
std::string rate_text(std::uint64_t bytes, std::uint64_t ms);

}  // namespace vantrel::station
