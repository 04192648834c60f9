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
// {"event":"stopped",...} with the totals at the end; {"event":"publish",...}
// with the plant store's backlog, for a station that publishes
// (station/publish_status.h). The events of an
// attempt (state "uploading", progress, result, port_shared) carry its
// "id", as its record does. Times as in the record (UTC, ISO 8601,
// milliseconds).
#pragma once

#include <cstdint>
#include <string>

#include "station/station.h"

namespace vantrel::station {

std::string state_event(const SlotInfo& slot, std::int64_t time_ms);
std::string progress_event(const SlotInfo& slot, std::int64_t time_ms);
std::string result_event(const SlotInfo& slot, const Attempt& attempt, std::int64_t time_ms);
std::string port_shared_event(const SlotInfo& slot, const std::string& text, std::int64_t time_ms);
std::string stopped_event(const Totals& totals, std::int64_t time_ms);

}  // namespace vantrel::station
