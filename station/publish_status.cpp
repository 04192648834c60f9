/*
 * Derives the alarm decision, the footer text and the publish JSON event from one PublishStatus
 * and the current time. The event copies status.alarm as stored, so the caller sets it with
 * publish_alarm() before calling publish_event().
 */
#include "station/publish_status.h"

#include <nlohmann/json.hpp>

#include "station/record.h"

namespace vantrel::station {
namespace {

std::int64_t waited_ms(const PublishStatus& status, std::int64_t now_ms) {
  // Clamped at 0, so a record time ahead of the clock reads as no wait. With no oldest time, the
  // wait is 0.
  return status.oldest_ms ? std::max<std::int64_t>(now_ms - *status.oldest_ms, 0) : 0;
}

}  // namespace

bool publish_alarm(const PublishStatus& status, std::int64_t now_ms, std::uint32_t minutes) {
  // A failure that needs action alarms at once, even with nothing unsent. Otherwise the default 15
  // minutes means a threshold of 900000 ms.
  if (status.needs_action) return true;
  return status.unsent > 0 && status.oldest_ms &&
         waited_ms(status, now_ms) >= static_cast<std::int64_t>(minutes) * 60000;
}

std::string publish_text(const PublishStatus& status, std::int64_t now_ms) {
  std::string text;
  if (status.unsent == 0) {
    text = "plant's store: every record sent";
  } else {
    // Minutes are whole and floored: a wait of 779999 ms shows "12 min", and an unsent backlog
    // with no oldest time shows "under 1 min".
    const std::int64_t waited = waited_ms(status, now_ms);
    text = "not yet in the plant's store: " + std::to_string(status.unsent) +
           (status.unsent == 1 ? " record" : " records") + ", oldest " +
           (waited < 60000 ? std::string("under 1 min") : std::to_string(waited / 60000) + " min");
  }
  if (!status.problem.empty()) text += ": " + status.problem;
  return text;
}

std::string publish_event(const PublishStatus& status, std::int64_t now_ms) {
  nlohmann::ordered_json json;
  json["event"] = "publish";
  json["time"] = utc_iso8601(now_ms);
  json["store"] = status.store;
  json["unsent"] = status.unsent;
  if (status.unsent > 0 && status.oldest_ms) {
    json["oldest"] = utc_iso8601(*status.oldest_ms);
    json["oldest_min"] = waited_ms(status, now_ms) / 60000;
  }
  json["alarm"] = status.alarm;
  if (!status.cause.empty()) {
    json["cause"] = status.cause;
    json["problem"] = status.problem;
  }
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantrel::station
