// What a station shows of its publishing to the plant's store (store/
// publisher.h): the backlog of records on disk the store has not yet
// confirmed, how old the oldest is, and why sending fails when it does.
// Worked out once for the console's footer, the JSON events and a window's
// header.
//
// The backlog turns into an alarm once its oldest record has waited
// PublishAlarm minutes, and at once when the store refuses in a way that
// retrying cannot mend (the login, a missing database, a missing or newer
// schema, no permission, an attempt's data refused). The station records
// locally all the while.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::station {

inline constexpr std::uint32_t kDefaultPublishAlarmMinutes = 15;

struct PublishStatus {
  std::string store;  // where to, as given (never with a password)
  std::uint64_t unsent = 0;              // attempts on disk not yet confirmed by the store
  std::optional<std::int64_t> oldest_ms;  // the record time of the oldest of them (ms since 1970, UTC)
  bool connected = false;
  // The last failure: a stable key ("unreachable", "authentication",
  // "unknown_host", "missing_database", "no_schema", "newer_schema",
  // "permission", "other"; "refused" once the store refused an attempt's
  // data, which was set aside) and its words; both empty while sending works.
  std::string cause;
  std::string problem;
  bool needs_action = false;  // the failure is one retrying cannot mend
  bool alarm = false;         // set by publish_alarm()

  bool operator==(const PublishStatus&) const = default;
};

// Whether `status` is an alarm at `now_ms` with the PublishAlarm `minutes`.
bool publish_alarm(const PublishStatus& status, std::int64_t now_ms, std::uint32_t minutes);

// "not yet in the plant's store: 37 records, oldest 12 min", then the
// failure's words after ": " when there is one; "plant's store: every record
// sent" when nothing waits.
std::string publish_text(const PublishStatus& status, std::int64_t now_ms);

// {"event":"publish","time":...,"store":...,"unsent":37,"oldest":...,
// "oldest_min":12,"alarm":false,"cause":...,"problem":...} (oldest and its
// minutes absent when nothing waits, cause and problem while sending works).
std::string publish_event(const PublishStatus& status, std::int64_t now_ms);

}  // namespace vantrel::station
