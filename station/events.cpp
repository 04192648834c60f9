/*
 * Turns slot and station snapshots into single-line JSON event strings. Each slot event starts
 * with the event, time, slot and port keys from head(), and ordered_json keeps that insertion
 * order. Events of a running attempt add its id. ProgressTenths keeps per-slot state between
 * calls, so a caller sends a progress event only when reached() returns a tenth.
 */
#include "station/events.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "station/record.h"

namespace vantrel::station {
namespace {

using EventJson = nlohmann::ordered_json;

EventJson head(const char* event, const SlotInfo& slot, std::int64_t time_ms) {
  EventJson json;
  json["event"] = event;
  json["time"] = utc_iso8601(time_ms);
  json["slot"] = slot.name;
  json["port"] = slot.port;
  return json;
}

// The attempt an event of a slot belongs to, while one runs.
void attempt_id(EventJson& json, const SlotInfo& slot) {
  // A slot in any other state, or one with no id yet, gets no "id" key.
  if (slot.state == SlotState::Uploading && !slot.attempt_id.empty()) json["id"] = slot.attempt_id;
}

// Indent -1 keeps the object on one line. Text that is not valid UTF-8 is replaced instead of
// making dump throw, so an odd slot or port name cannot lose an event.
std::string dump(const EventJson& json) { return json.dump(-1, ' ', false, EventJson::error_handler_t::replace); }

}  // namespace

std::optional<int> ProgressTenths::reached(const SlotInfo& slot) {
  // operator[] creates an entry with an empty id and tenth 0 for a slot seen for the first time. A
  // different attempt id starts the count again at 0.
  auto& [attempt, tenth] = reported_[slot.name];
  if (attempt != slot.attempt_id) {
    attempt = slot.attempt_id;
    tenth = 0;
  }
  // Tenths are floored, and skipped tenths collapse into one: from 0, a jump to 37 % returns 3
  // once, 38 % then returns nothing, and 100 % gives 10.
  const int now = std::clamp(slot.progress, 0, 100) / 10;
  if (now <= tenth) return std::nullopt;
  tenth = now;
  return now;
}

std::string state_event(const SlotInfo& slot, std::int64_t time_ms) {
  EventJson json = head("state", slot, time_ms);
  json["state"] = std::string(slot_state_key(slot.state));
  if (slot.state == SlotState::Locked) json["reason"] = slot.lock_reason;
  attempt_id(json, slot);
  if (slot.state == SlotState::Uploading) json["attempt"] = slot.attempt;
  return dump(json);
}

std::string progress_event(const SlotInfo& slot, std::int64_t time_ms) {
  EventJson json = head("progress", slot, time_ms);
  attempt_id(json, slot);
  json["percent"] = slot.progress;
  json["bytes_sent"] = slot.bytes_sent;
  return dump(json);
}

std::string result_event(const SlotInfo& slot, const Attempt& attempt, std::int64_t time_ms) {
  EventJson json = head("result", slot, time_ms);
  // Taken from the attempt, not the slot, so the result carries its id whatever state the slot
  // shows by then.
  if (!attempt.id.empty()) json["id"] = attempt.id;
  if (!attempt.operator_name.empty()) json["operator"] = attempt.operator_name;
  if (!attempt.work_order.empty()) json["work_order"] = attempt.work_order;
  if (!attempt.board_serial.empty()) json["board_serial"] = attempt.board_serial;
  json["result"] = attempt.outcome.pass ? "pass" : "fail";
  if (!attempt.outcome.pass) {
    json["reason"] = attempt.outcome.reason();
    json["fail_kind"] = std::string(fail_kind_key(attempt.outcome.kind));
    json["diagnosis"] = attempt.outcome.diagnosis;
  }
  json["exit_code"] = attempt.outcome.exit_code();
  if (attempt.outcome.block) json["block"] = *attempt.outcome.block;
  json["bytes_sent"] = attempt.bytes_sent;
  json["duration_ms"] = attempt.duration_ms;
  json["attempt"] = attempt.attempt;
  json["final"] = attempt.final;
  return dump(json);
}

std::string port_shared_event(const SlotInfo& slot, const std::string& text, std::int64_t time_ms) {
  EventJson json = head("port_shared", slot, time_ms);
  attempt_id(json, slot);
  json["text"] = text;
  return dump(json);
}

std::string shift_event(const Totals& totals, const std::string& by, std::int64_t time_ms) {
  EventJson json;
  json["event"] = "shift";
  json["time"] = utc_iso8601(time_ms);
  json["shift"] = totals.shift.number;
  json["by"] = by;
  return dump(json);
}

std::string stopped_event(const Totals& totals, std::int64_t time_ms) {
  EventJson json;
  json["event"] = "stopped";
  json["time"] = utc_iso8601(time_ms);
  json["boards"] = totals.boards;
  json["pass"] = totals.passed;
  json["fail"] = totals.failed;
  json["attempts"] = totals.attempts;
  json["cancelled"] = totals.cancelled;
  return dump(json);
}

}  // namespace vantrel::station
