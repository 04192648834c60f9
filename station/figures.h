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
// "12.3 s".
std::string seconds_text(std::uint64_t ms);
// Bytes per second, "1234 B/s"; "" when nothing was sent or no time passed.
std::string rate_text(std::uint64_t bytes, std::uint64_t ms);

}  // namespace vantrel::station
