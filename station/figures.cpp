/*
 * Formats results, slot states, yield, throughput, durations and byte rates as the short strings
 * that views show. Each is a pure function of its arguments, giving "-", "" or nothing where a
 * figure has no meaning yet.
 */
#include "station/figures.h"

#include <cstdio>

namespace vantrel::station {

std::string result_text(const UploadOutcome& outcome) {
  // The + binds tighter than ?:, so only a fail appends the reason.
  return outcome.pass ? "PASS" : "FAIL " + outcome.reason();
}

std::string state_text(const SlotInfo& slot) {
  switch (slot.state) {
    case SlotState::Pass:
    case SlotState::Fail:
      // A pass or fail with no stored last outcome falls through to the state's plain name.
      if (slot.last) return result_text(*slot.last);
      break;
    case SlotState::Locked:
      return "LOCKED " + slot.lock_reason;
    default:
      break;
  }
  return std::string(slot_state_name(slot.state));
}

std::string yield_text(std::uint64_t passed, std::uint64_t boards) {
  if (boards == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(passed) / static_cast<double>(boards));
  return text;
}

std::optional<double> boards_per_hour(std::uint64_t boards, std::int64_t span_ms) {
  if (span_ms <= 0 || boards == 0) return std::nullopt;
  // For example, 3 boards over 90000 ms give 3 × 3600000 / 90000 = 120 boards an hour.
  return static_cast<double>(boards) * 3600000.0 / static_cast<double>(span_ms);
}

std::string shift_totals_text(const Totals& totals, std::uint32_t since_ms, std::uint32_t now_ms) {
  const ShiftCounts& shift = totals.shift;
  std::string text = shift.number > 1 ? "shift " + std::to_string(shift.number) + "  " : std::string();
  text += "boards " + std::to_string(shift.boards) + "  PASS " + std::to_string(shift.passed) + "  FAIL " +
          std::to_string(shift.failed) + "  yield " + yield_text(shift.passed, shift.boards);
  // The unsigned difference of two 32-bit clock readings is the elapsed time even across the
  // clock's wrap. A span read as zero or negative leaves the rate out.
  if (const auto per_hour = boards_per_hour(shift.boards, static_cast<std::int32_t>(now_ms - since_ms))) {
    char rate[48];
    std::snprintf(rate, sizeof rate, "  boards/h %.1f", *per_hour);
    text += rate;
  }
  return text;
}

std::string record_failed_text(const std::string& reason) {
  return "the record cannot be written (" + reason + "): no new board is taken";
}

std::string seconds_text(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string rate_text(std::uint64_t bytes, std::uint64_t ms) {
  if (ms == 0 || bytes == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f B/s", static_cast<double>(bytes) * 1000.0 / static_cast<double>(ms));
  return text;
}

}  // namespace vantrel::station
