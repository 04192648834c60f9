// The station's events as JSON lines, for a line's own software reading
// `vantrel-cli station --json` (one object per line on standard output).
//
// {"event":"state","time":...,"slot":...,"port":...,"state":...} for every
// change of a slot's state, as a stable key (slot_state_key: "idle",
// "armed", "settling", "uploading", "pass", "fail", "waiting_removal");
// {"event":"progress",...,"percent":N} every 10 %; {"event":"result",...}
// for every attempt, with the record's result, reason, fail_kind, diagnosis
// (an array), exit_code, block, bytes_sent, duration_ms, attempt and
// "final" (false when another attempt follows); {"event":"port_shared",
// ...,"text":...} when another program has the slot's port open too;
// {"event":"shift",...} when an operator began a new shift;
// {"event":"stopped",...} with the totals at the end; {"event":"publish",...}
// with the plant store's backlog, for a station that publishes
// (station/publish_status.h). The events of an
// attempt (state "uploading", progress, result, port_shared) carry its
// "id", as its record does. Times as in the record (UTC, ISO 8601,
// milliseconds).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "station/station.h"

namespace vantrel::station {

// The pace of progress events: one each time a slot's attempt reaches a new
// tenth of its upload (10 %, 20 %, ... 100 %), none for the start.
class ProgressTenths {
 public:
  // The tenth (1 to 10) `slot`'s running attempt has newly reached, or nothing.
  std::optional<int> reached(const SlotInfo& slot);

 private:
  std::map<std::string, std::pair<std::string, int>> reported_;  // slot -> its attempt's id, the last tenth
};

std::string state_event(const SlotInfo& slot, std::int64_t time_ms);
std::string progress_event(const SlotInfo& slot, std::int64_t time_ms);
std::string result_event(const SlotInfo& slot, const Attempt& attempt, std::int64_t time_ms);
std::string port_shared_event(const SlotInfo& slot, const std::string& text, std::int64_t time_ms);
std::string stopped_event(const Totals& totals, std::int64_t time_ms);
// {"event":"shift","time":...,"shift":N,"by":...}: a new shift began.
std::string shift_event(const Totals& totals, const std::string& by, std::int64_t time_ms);

}  // namespace vantrel::station
