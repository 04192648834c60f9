#include "store/attempt_store.h"

#include <algorithm>
#include <cstdlib>

#include "core/sha256.h"
#include "station/attempt_id.h"
#include "station/figures.h"

namespace vantrel::store {
namespace {

struct Migration {
  int version;
  const char* name;
  const char* sql;
};

// Never changed once released: a new version adds a migration.
const Migration kMigrations[] = {
    {1, "attempts",
     R"sql(
CREATE TABLE attempts (
  id uuid PRIMARY KEY,
  derived_id boolean NOT NULL DEFAULT false,
  time timestamptz NOT NULL,
  station text NOT NULL,
  slot text NOT NULL,
  port text,
  operator text,
  work_order text,
  board_serial text,
  serial_check text,
  usb_vid text,
  usb_pid text,
  usb_serial text,
  usb_location text,
  image_path text,
  image_sha256 text,
  image_extent bigint,
  part_expected bigint,
  part_reported bigint,
  result text NOT NULL CHECK (result IN ('pass', 'fail')),
  reason text,
  fail_kind text,
  fail_words text,
  diagnosis text[],
  exit_code integer,
  block bigint,
  bytes_sent numeric(20),
  duration_ms bigint NOT NULL,
  pace text,
  attempt bigint NOT NULL,
  final boolean,
  version text,
  line text NOT NULL,
  stored timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX attempts_board_serial ON attempts (board_serial, time);
CREATE INDEX attempts_station_time ON attempts (station, time);
CREATE INDEX attempts_image ON attempts (image_sha256 text_pattern_ops, time);
CREATE INDEX attempts_work_order ON attempts (work_order, time);
CREATE INDEX attempts_time ON attempts (time);
)sql"},
    // The summaries read a slot's attempts in time order from this index
    // alone (an index-only scan, without the wide rows); vacuumed after 1 %
    // new rows rather than 20 %, so that the pages of the latest attempts
    // are soon marked all-visible and the scan stays index-only for them.
    {2, "slot_time",
     R"sql(
CREATE INDEX attempts_slot_time ON attempts (station, slot, time, id)
  INCLUDE (attempt, result, fail_words, duration_ms);
ALTER TABLE attempts SET (autovacuum_vacuum_insert_scale_factor = 0.01);
)sql"},
    // The boards of some slots, as the file's summary makes them: an attempt
    // 1 starts one, the following attempts of its slot belong to it (in time
    // order, then id), its last one decides. One pass over each slot's
    // attempts in that order (a range of attempts_slot_time, no sort)
    // numbers the boards (a running count of attempts 1) and marks each
    // board's last attempt (the next one is an attempt 1, or there is
    // none); a board's result and failure are those of its marked attempt.
    //
    // A function of its own so that a summary can share the slots out
    // among the server's parallel workers: a window function in the
    // summary's own statement keeps all of it in one process. That order
    // is total (the id is unique), so each slot's boards are the same in
    // whichever process works them out. Its SET keeps it from being folded
    // into the calling statement and fixes the schema it reads.
    {3, "slot_boards",
     R"sql(
CREATE FUNCTION vantrel_slot_boards(p_stations text[], p_slots text[], p_since timestamptz, p_until timestamptz)
RETURNS TABLE (station text, slot text, board bigint, passed boolean, fail_words text, duration_ms bigint,
               attempts integer, first_start timestamptz, last_end timestamptz)
LANGUAGE sql STABLE PARALLEL SAFE ROWS 10000 SET search_path FROM CURRENT AS $$
SELECT p.station, p.slot, x.* FROM unnest(p_stations, p_slots) p(station, slot) CROSS JOIN LATERAL (
  SELECT board, bool_or(last AND result = 'pass'), min(fail_words) FILTER (WHERE last AND result = 'fail'),
    sum(duration_ms)::bigint, count(*)::integer, min(time - duration_ms * interval '1 millisecond'), max(time)
  FROM (SELECT a.time, a.result, a.fail_words, a.duration_ms,
          sum(CASE WHEN a.attempt = 1 THEN 1 ELSE 0 END) OVER w AS board,
          lead(a.attempt, 1, 1::bigint) OVER w = 1 AS last
        FROM attempts a
        WHERE a.station = p.station AND a.slot = p.slot AND a.time >= coalesce(p_since, '-infinity')
          AND a.time < coalesce(p_until, 'infinity')
        WINDOW w AS (ORDER BY a.time, a.id ROWS UNBOUNDED PRECEDING)) a
  GROUP BY board) x
$$;
)sql"},
};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

Value text_or_null(const std::string& text) { return text.empty() ? Value() : Value(text); }
Value number_or_null(const std::optional<std::uint64_t>& n) { return n ? Value(std::to_string(*n)) : Value(); }

// A text[] literal for array_in: every element quoted, " and \ escaped.
std::string array_literal(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i ? ",\"" : "\"";
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The end of a filter's time, for its one parameter: a date alone takes
// in its whole day.
std::string until_bound(const StoreFilter& f) {
  const bool date_only = f.until.size() == 10 && f.until[4] == '-' && f.until[7] == '-';
  return date_only ? "(?::date + 1)::timestamptz" : "?::timestamptz";
}

// The filter's time as two timestamptz arguments, since and until (NULL
// where it has no bound), their values in `params`.
std::string time_arguments(const StoreFilter& f, std::vector<Value>& params) {
  if (!f.since.empty()) params.push_back(f.since);
  if (!f.until.empty()) params.push_back(f.until);
  return (f.since.empty() ? "NULL::timestamptz, " : "?::timestamptz, ") +
         (f.until.empty() ? std::string("NULL::timestamptz") : until_bound(f));
}

// The WHERE clause of a filter, with its values in `params`: only fixed
// text goes into the SQL.
std::string where_clause(const StoreFilter& f, std::vector<Value>& params) {
  std::string sql = " WHERE true";
  auto add = [&](const char* condition, const std::string& value) {
    if (value.empty()) return;
    sql += condition;
    params.push_back(value);
  };
  add(" AND board_serial = ?", f.serial);
  add(" AND station = ?", f.station);
  add(" AND work_order = ?", f.work_order);
  if (!f.image_prefix.empty()) {
    // LIKE's own characters in the prefix stand for themselves.
    std::string pattern;
    for (char c : f.image_prefix) {
      if (c == '%' || c == '_' || c == '\\') pattern += '\\';
      pattern += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    add(" AND image_sha256 LIKE ?", pattern + "%");
  }
  add(" AND time >= ?::timestamptz", f.since);
  if (!f.until.empty()) {
    sql += " AND time < " + until_bound(f);
    params.push_back(f.until);
  }
  return sql;
}

// The group a board belongs to, by the time of its last attempt (when its
// result was decided): `key` is what the boards are grouped by (g.grp), the
// group's name is `name` of it. A shift is named by when it began; the
// shifts' times go as parameters, after those already in `params`.
// Texts are grouped bytewise (COLLATE "C"): the same groups as the
// database's collation makes (equal only when bytewise equal), without its
// cost.
struct GroupExpression {
  std::string key;
  std::string name;
};
GroupExpression group_expression(GroupBy by, const ShiftPlan& shifts, std::vector<Value>& params) {
  switch (by) {
    case GroupBy::Station:
      return {"station COLLATE \"C\"", "grp"};
    case GroupBy::Day:
      // The day in the session's time zone, as its name has it.
      return {"last_end::date", "to_char(grp, 'YYYY-MM-DD')"};
    case GroupBy::Shift: {
      // The latest start at or before the board's end, that day's or, before
      // the day's first, the day before's last (the session's time zone).
      const std::string local = "last_end::timestamp";
      const std::string day = "date_trunc('day', " + local + ")";
      const std::string minutes = " + ?::integer * interval '1 minute'";
      std::string key = "CASE";
      for (auto it = shifts.starts.rbegin(); it != shifts.starts.rend(); ++it) {
        key += " WHEN " + local + " >= " + day + minutes + " THEN " + day + minutes;
        params.push_back(std::to_string(*it));
        params.push_back(std::to_string(*it));
      }
      key += " ELSE " + day + " - interval '1 day'" + minutes + " END";
      params.push_back(std::to_string(shifts.starts.back()));
      return {key, "to_char(grp, 'YYYY-MM-DD HH24:MI')"};
    }
    case GroupBy::Slot:
      break;
  }
  return {"(station || ' ' || slot) COLLATE \"C\"", "grp"};
}

// The boards of the attempts the filter keeps, one row each (station, slot,
// board, passed, fail_words, duration_ms, attempts, first_start, last_end),
// as vantrel_slot_boards makes them.
//
// Narrowed by no more than station and time, the slots the filter keeps
// are listed first (`slots`); their boards come from vantrel_slot_boards,
// the slots dealt out in turn to kSlotShares calls, which the server's
// parallel workers share out among them. Narrowed by serial, work order or
// image, the rows are few (an index of their own): they are sorted and
// numbered in the statement itself.
bool reads_slot_by_slot(const StoreFilter& f) { return f.serial.empty() && f.work_order.empty() && f.image_prefix.empty(); }

constexpr std::size_t kSlotShares = 32;

struct Slot {
  std::string station;
  std::string slot;
};

// The slots with attempts the filter keeps: each slot found in
// attempts_slot_time by one look-up, then one more for an attempt in time.
std::vector<Slot> filtered_slots(Connection& connection, const StoreFilter& f) {
  std::vector<Value> params;
  // One station's next slot is looked up by the slot alone: a row
  // comparison beside the station's equality would start each look-up at
  // the station's first attempt.
  const std::string next = f.station.empty() ? "(station, slot) > (s.station, s.slot)" : "station = ? AND slot > s.slot";
  std::string sql = "WITH RECURSIVE s AS ((SELECT station, slot FROM attempts WHERE " +
                    std::string(f.station.empty() ? "true" : "station = ?") +
                    " ORDER BY station, slot LIMIT 1) UNION ALL SELECT n.station, n.slot FROM s CROSS JOIN LATERAL "
                    "(SELECT station, slot FROM attempts WHERE " + next +
                    " ORDER BY station, slot LIMIT 1) n) SELECT station, slot FROM s WHERE EXISTS (SELECT 1 FROM "
                    "attempts a WHERE a.station = s.station AND a.slot = s.slot";
  if (!f.station.empty()) params.insert(params.end(), {f.station, f.station});
  if (!f.since.empty()) {
    sql += " AND a.time >= ?::timestamptz";
    params.push_back(f.since);
  }
  if (!f.until.empty()) {
    sql += " AND a.time < " + until_bound(f);
    params.push_back(f.until);
  }
  std::vector<Slot> slots;
  for (const Row& row : connection.query(sql + ")", params)) slots.push_back({row[0].value_or(""), row[1].value_or("")});
  return slots;
}

std::string boards_sql(const StoreFilter& f, const std::vector<Slot>& slots, std::vector<Value>& params) {
  if (reads_slot_by_slot(f)) {
    const std::size_t shares = std::clamp<std::size_t>(slots.size(), 1, kSlotShares);
    std::string sql = "b AS (SELECT * FROM (";
    for (std::size_t share = 0; share < shares; ++share) {
      std::vector<std::string> stations;
      std::vector<std::string> names;
      for (std::size_t i = share; i < slots.size(); i += shares) {
        stations.push_back(slots[i].station);
        names.push_back(slots[i].slot);
      }
      sql += share ? " UNION ALL " : "";
      params.push_back(array_literal(stations));
      params.push_back(array_literal(names));
      sql += "SELECT * FROM vantrel_slot_boards(?::text[], ?::text[], " + time_arguments(f, params) + ")";
    }
    return sql + ") u)";
  }
  // The same as vantrel_slot_boards, in one statement.
  return "b AS (SELECT station, slot, board, bool_or(last AND result = 'pass') AS passed, "
         "min(fail_words) FILTER (WHERE last AND result = 'fail') AS fail_words, "
         "sum(duration_ms)::bigint AS duration_ms, count(*)::integer AS attempts, "
         "min(time - duration_ms * interval '1 millisecond') AS first_start, max(time) AS last_end "
         "FROM (SELECT station, slot, time, result, fail_words, duration_ms, "
         "sum(CASE WHEN attempt = 1 THEN 1 ELSE 0 END) OVER w AS board, lead(attempt, 1, 1::bigint) OVER w = 1 AS last "
         "FROM attempts" + where_clause(f, params) +
         " WINDOW w AS (PARTITION BY station, slot ORDER BY time, id ROWS UNBOUNDED PRECEDING)) a "
         "GROUP BY station, slot, board)";
}

std::uint64_t to_u64(const Value& v) { return v ? std::strtoull(v->c_str(), nullptr, 10) : 0; }

}  // namespace

int known_schema_version() { return kMigrations[std::size(kMigrations) - 1].version; }

std::string_view refusal_key(Refusal refusal) {
  switch (refusal) {
    case Refusal::Unreachable:
      return "unreachable";
    case Refusal::Authentication:
      return "authentication";
    case Refusal::UnknownHost:
      return "unknown_host";
    case Refusal::MissingDatabase:
      return "missing_database";
    case Refusal::NoSchema:
      return "no_schema";
    case Refusal::NewerSchema:
      return "newer_schema";
    case Refusal::Permission:
      return "permission";
    case Refusal::Other:
      break;
  }
  return "other";
}

Refusal classify(const StoreError& error) {
  const std::string& state = error.sqlstate();
  const std::string& text = error.text();
  if (state == "VT001") return Refusal::NewerSchema;
  if (state == "VT002" || state == "42P01" || state == "42703") return Refusal::NoSchema;
  if (state == "42501") return Refusal::Permission;
  if (state == "28000" || state == "28P01") return Refusal::Authentication;
  if (state == "3D000") return Refusal::MissingDatabase;
  // A failed connection is 08001 whatever the cause: the server's words tell.
  if (contains(text, "password authentication failed") || contains(text, "no password supplied") ||
      contains(text, "authentication failed") || contains(text, "no pg_hba.conf entry") ||
      contains(text, "certificate")) {
    return Refusal::Authentication;
  }
  if (contains(text, "permission denied")) return Refusal::Permission;
  if (contains(text, "could not translate host name")) return Refusal::UnknownHost;
  if (contains(text, "database") && contains(text, "does not exist")) return Refusal::MissingDatabase;
  if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || state == "HYT00" || state == "HYT01" ||
      contains(text, "server closed the connection") || contains(text, "could not send") ||
      contains(text, "connection")) {
    return Refusal::Unreachable;
  }
  return Refusal::Other;
}

StoreProblem describe(const StoreError& error) {
  StoreProblem problem;
  problem.refusal = classify(error);
  const std::string said = error.text();
  switch (problem.refusal) {
    case Refusal::Authentication:
      problem.text = "the plant's store refused the login (a wrong password, or none for this user in the "
                     "password file): " + said;
      break;
    case Refusal::UnknownHost:
      problem.text = "the plant's store has an unknown host name: " + said;
      break;
    case Refusal::MissingDatabase:
      problem.text = "the plant's store has no such database: " + said;
      break;
    case Refusal::NoSchema:
      problem.text = "the plant's store has no schema for records, or an older one: run `vantrel-cli records "
                     "init-db --to ...` (" + said + ")";
      break;
    case Refusal::NewerSchema:
      problem.text = said;
      break;
    case Refusal::Permission:
      problem.text = "the plant's store denies this station's role what it needs: " + said;
      break;
    case Refusal::Unreachable:
      problem.text = "the plant's store cannot be reached: " + said;
      break;
    case Refusal::Other:
      problem.text = std::string("the plant's store: ") + error.what();
      break;
  }
  return problem;
}

int migrate(Connection& connection) {
  connection.begin();
  try {
    // Two init-db at once take turns.
    connection.query("SELECT pg_advisory_xact_lock(7362001)");
    connection.execute(
        "CREATE TABLE IF NOT EXISTS vantrel_migrations (version integer PRIMARY KEY, name text NOT NULL, "
        "applied timestamptz NOT NULL DEFAULT now())");
    const std::vector<Row> rows = connection.query("SELECT coalesce(max(version), 0) FROM vantrel_migrations");
    const int before = rows.empty() || !rows[0][0] ? 0 : std::atoi(rows[0][0]->c_str());
    if (before > known_schema_version()) {
      throw StoreError("VT001", "the plant's store has schema version " + std::to_string(before) +
                                    ", newer than this program knows (" + std::to_string(known_schema_version()) +
                                    "): update Vantrel");
    }
    for (const Migration& m : kMigrations) {
      if (m.version <= before) continue;
      connection.execute(m.sql);
      connection.execute("INSERT INTO vantrel_migrations (version, name) VALUES (?::integer, ?)",
                         {std::to_string(m.version), std::string(m.name)});
    }
    connection.commit();
    return before;
  } catch (...) {
    connection.rollback();
    throw;
  }
}

void check_schema(Connection& connection) {
  std::vector<Row> rows;
  try {
    rows = connection.query("SELECT coalesce(max(version), 0) FROM vantrel_migrations");
  } catch (const StoreError& e) {
    if (e.sqlstate() != "42P01") throw;
    throw StoreError("VT002", "no table vantrel_migrations");
  }
  const int version = rows.empty() || !rows[0][0] ? 0 : std::atoi(rows[0][0]->c_str());
  if (version > known_schema_version()) {
    throw StoreError("VT001", "the plant's store has schema version " + std::to_string(version) +
                                  ", newer than this program knows (" + std::to_string(known_schema_version()) +
                                  "): update Vantrel before publishing to it");
  }
  if (version < known_schema_version()) {
    throw StoreError("VT002", "schema version " + std::to_string(version) + ", this program needs " +
                                  std::to_string(known_schema_version()));
  }
}

std::string derived_id(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string hex = sha256_hex(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()).substr(0, 32);
  hex[12] = '8';  // version 8: made by this program's own rule
  static constexpr char kHex[] = "0123456789abcdef";
  const int nibble = hex[16] <= '9' ? hex[16] - '0' : hex[16] - 'a' + 10;
  hex[16] = kHex[8 | (nibble & 3)];  // variant 10
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

namespace {

constexpr const char* kInsertColumns =
    "INSERT INTO attempts (id, derived_id, time, station, slot, port, operator, work_order, board_serial, "
    "serial_check, usb_vid, usb_pid, usb_serial, usb_location, image_path, image_sha256, image_extent, "
    "part_expected, part_reported, result, reason, fail_kind, fail_words, diagnosis, exit_code, block, bytes_sent, "
    "duration_ms, pace, attempt, final, version, line) VALUES ";
constexpr const char* kInsertRow =
    "(?::uuid, ?::boolean, ?::timestamptz, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?::bigint, ?::bigint, ?::bigint, "
    "?, ?, ?, ?, ?::text[], ?::integer, ?::bigint, ?::numeric, ?::bigint, ?, ?::bigint, ?::boolean, ?, ?)";

std::string insert_sql(std::size_t rows) {
  std::string sql = kInsertColumns;
  for (std::size_t i = 0; i < rows; ++i) sql += (i ? ", " : "") + std::string(kInsertRow);
  return sql + " ON CONFLICT (id) DO NOTHING";
}

void add_params(const station::RecordRow& r, std::vector<Value>& params) {
  const bool own_id = station::is_attempt_id(r.id);
  const Value values[] = {
      own_id ? r.id : derived_id(r.raw),
      std::string(own_id ? "false" : "true"),
      r.time,
      r.station,
      r.slot,
      text_or_null(r.port),
      text_or_null(r.operator_name),
      text_or_null(r.work_order),
      text_or_null(r.board_serial),
      text_or_null(r.serial_check),
      text_or_null(r.usb_vid),
      text_or_null(r.usb_pid),
      text_or_null(r.usb_serial),
      text_or_null(r.usb_location),
      text_or_null(r.image_path),
      text_or_null(r.image_sha256),
      number_or_null(r.image_extent),
      number_or_null(r.part_expected),
      number_or_null(r.part_reported),
      std::string(r.pass ? "pass" : "fail"),
      text_or_null(r.reason),
      text_or_null(r.fail_kind),
      r.pass ? Value() : Value(station::failure_words(r)),
      r.diagnosis.empty() ? Value() : Value(array_literal(r.diagnosis)),
      std::to_string(r.exit_code),
      number_or_null(r.block),
      number_or_null(r.bytes_sent),
      std::to_string(r.duration_ms),
      text_or_null(r.pace),
      std::to_string(r.attempt),
      r.final ? Value(*r.final ? "true" : "false") : Value(),
      text_or_null(r.version),
      r.raw,
  };
  params.insert(params.end(), std::begin(values), std::end(values));
}

}  // namespace

AttemptWriter::AttemptWriter(Connection& connection) : connection_(connection) {}

AttemptWriter::~AttemptWriter() = default;

bool AttemptWriter::insert(const station::RecordRow& r) { return insert_all({&r}) == 1; }

std::size_t AttemptWriter::insert_all(const std::vector<const station::RecordRow*>& rows) {
  std::size_t stored = 0;
  std::vector<Value> params;
  for (std::size_t at = 0; at < rows.size();) {
    // Many rows to a statement: one round trip to the server for each.
    const bool many = rows.size() - at >= kRowsPerStatement;
    std::unique_ptr<Connection::Prepared>& statement = many ? many_ : one_;
    if (!statement) statement = connection_.prepare(insert_sql(many ? kRowsPerStatement : 1));
    const std::size_t n = many ? kRowsPerStatement : 1;
    params.clear();
    for (std::size_t i = at; i < at + n; ++i) add_params(*rows[i], params);
    stored += static_cast<std::size_t>(statement->execute(params));
    at += n;
  }
  return stored;
}

std::optional<GroupBy> group_from_name(std::string_view name) {
  if (name == "slot") return GroupBy::Slot;
  if (name == "station") return GroupBy::Station;
  if (name == "shift") return GroupBy::Shift;
  if (name == "day") return GroupBy::Day;
  return std::nullopt;
}

std::optional<ShiftPlan> parse_shift_plan(std::string_view text, std::string* problem) {
  ShiftPlan plan;
  plan.starts.clear();
  auto fail = [problem](std::string why) {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view time = text.substr(at, comma - at);
    const auto digit = [&time](std::size_t i) { return time[i] >= '0' && time[i] <= '9' ? time[i] - '0' : -1; };
    if (time.size() != 5 || time[2] != ':' || digit(0) < 0 || digit(1) < 0 || digit(3) < 0 || digit(4) < 0) {
      return fail("\"" + std::string(time) + "\" is not a time of day such as 06:00");
    }
    const int hours = digit(0) * 10 + digit(1);
    const int minutes = digit(3) * 10 + digit(4);
    if (hours > 23 || minutes > 59) return fail("\"" + std::string(time) + "\" is not a time of day such as 06:00");
    if (std::find(plan.starts.begin(), plan.starts.end(), hours * 60 + minutes) != plan.starts.end()) {
      return fail(std::string(time) + " is given twice");
    }
    plan.starts.push_back(hours * 60 + minutes);
    at = comma + 1;
  }
  std::sort(plan.starts.begin(), plan.starts.end());
  return plan;
}

station::RecordSummary summarize_store(Connection& connection, const StoreFilter& filter, GroupBy by,
                                       const ShiftPlan& shifts) {
  std::vector<Row> rows;
  connection.begin();
  try {
    // The slots listed and their boards summed up see the same attempts.
    connection.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    // The boards of a month are a million rows: sorted and grouped in memory.
    connection.execute("SET LOCAL work_mem = '256MB'");
    // Compiling the statement (JIT) takes longer than it saves: 60 ms for a
    // month, and most of a second where the costs below are raised.
    connection.execute("SET LOCAL jit = off");
    const bool slot_by_slot = reads_slot_by_slot(filter);
    if (slot_by_slot) {
      // Slot by slot, the planner cannot know how many boards a range of
      // attempts makes and would sort the boards to count them by group
      // and duration; a month's million boards are counted faster by
      // hashing (by day, 2.3 s against 3.0 s for the whole plant). The only
      // sorts left there are of the counts and of the answer, which nothing
      // else can do; a narrower filter's rows are sorted as they must be.
      connection.execute("SET LOCAL enable_sort = off");
      // Each parallel worker counts its slots' boards by group and
      // duration, and only those counts go to the one that sums them up
      // (a month of the whole plant: 250,000 counts of 939,000 boards). The
      // planner, knowing nothing of how many boards share a count, takes
      // every board for one and would keep the month in one process.
      connection.execute("SET LOCAL parallel_tuple_cost = 0.01");
    }
    const std::vector<Slot> slots = slot_by_slot ? filtered_slots(connection, filter) : std::vector<Slot>();
    std::vector<Value> params;
    const std::string boards = boards_sql(filter, slots, params);
    const GroupExpression group = group_expression(by, shifts, params);
    // One statement: the boards made once, then their groups (part 0) and
    // their failures by kind (part 1).
    //
    // h: the boards counted by group, duration, result and failure (one
    // hashed pass; a few thousand rows a group). The median and p95 are taken
    // from these counts (r: the boards up to and including each duration,
    // the rows of equal durations being peers): the first duration whose
    // boards up to it reach ceil(p * boards), as percentile_disc takes them
    // from the sorted boards (its row number, worked out in float8 as here).
    const std::string group_name = "(" + group.name + ") COLLATE \"default\"";
    const std::string sql =
        "WITH " + boards + ", g AS (SELECT " + group.key + " AS grp, * FROM b), "
        "h AS MATERIALIZED (SELECT grp, duration_ms, passed, fail_words, count(*)::integer AS boards, "
        "sum(attempts) AS attempts, "
        "min(first_start) AS first_start, max(last_end) AS last_end FROM g GROUP BY grp, duration_ms, passed, fail_words), "
        "r AS (SELECT grp, false AS total, duration_ms, sum(boards) OVER (PARTITION BY grp ORDER BY duration_ms) AS upto, "
        "sum(boards) OVER (PARTITION BY grp) AS n FROM h UNION ALL "
        "SELECT NULL, true, duration_ms, sum(sum(boards)::integer) OVER (ORDER BY duration_ms), "
        "sum(sum(boards)::integer) OVER () "
        "FROM h GROUP BY duration_ms), "
        "q AS (SELECT grp AS q_grp, total AS q_total, "
        "min(duration_ms) FILTER (WHERE upto >= ceil(0.5::float8 * n::float8)) AS median, "
        "min(duration_ms) FILTER (WHERE upto >= ceil(0.95::float8 * n::float8)) AS p95 FROM r GROUP BY grp, total), "
        "t AS (SELECT grp, GROUPING(grp) AS total, sum(boards) AS boards, sum(boards) FILTER (WHERE passed) AS passed, "
        "sum(boards) FILTER (WHERE NOT passed) AS failed, sum(attempts) AS attempts, "
        "floor(extract(epoch from max(last_end) - min(first_start)) * 1000)::bigint AS span, min(first_start) AS first "
        "FROM h GROUP BY GROUPING SETS ((grp), ())) "
        "SELECT 0 AS part, " + group_name + " AS name, t.total, NULL::text AS words, boards, passed, failed, attempts, "
        "median, p95, span, first FROM t LEFT JOIN q ON q_total = (t.total = 1) AND q_grp IS NOT DISTINCT FROM grp "
        "UNION ALL SELECT 1, " + group_name + ", GROUPING(grp), fail_words, sum(boards), NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL FROM h WHERE NOT passed GROUP BY GROUPING SETS ((grp, fail_words), (fail_words)) "
        "ORDER BY part, total, first, name";
    rows = connection.query(sql, params);
    connection.commit();
  } catch (...) {
    connection.rollback();
    throw;
  }
  station::RecordSummary summary;
  summary.group = by == GroupBy::Station ? "station" : by == GroupBy::Shift ? "shift" : by == GroupBy::Day ? "day"
                                                                                                           : "slot";
  summary.total.slot = "total";
  // The groups come first, in order; then the failures.
  for (const Row& row : rows) {
    const bool total = row[2] && *row[2] != "0";
    const std::string name = row[1].value_or("");
    if (row[0] && *row[0] == "1") {
      const std::string words = row[3].value_or("");
      const auto count = static_cast<std::uint32_t>(to_u64(row[4]));
      if (total) {
        summary.total.fail_reasons[words] = count;
        continue;
      }
      for (station::SlotSummary& s : summary.slots) {
        if (s.slot == name) s.fail_reasons[words] = count;
      }
      continue;
    }
    station::SlotSummary& s = total ? summary.total : summary.slots.emplace_back();
    if (!total) s.slot = name;
    s.boards = static_cast<std::uint32_t>(to_u64(row[4]));
    s.passed = static_cast<std::uint32_t>(to_u64(row[5]));
    s.failed = static_cast<std::uint32_t>(to_u64(row[6]));
    s.attempts = static_cast<std::uint32_t>(to_u64(row[7]));
    s.median_ms = to_u64(row[8]);
    s.p95_ms = to_u64(row[9]);
    s.boards_per_hour = station::boards_per_hour(s.boards, static_cast<std::int64_t>(to_u64(row[10])));
  }
  return summary;
}

void each_attempt(Connection& connection, const StoreFilter& filter,
                  const std::function<void(station::RecordRow&&)>& each) {
  std::vector<Value> params;
  const std::string where = where_clause(filter, params);
  connection.begin();
  try {
    connection.execute("DECLARE vantrel_attempts NO SCROLL CURSOR FOR SELECT line FROM attempts" + where +
                           " ORDER BY time, id",
                       params);
    const std::string fetch = "FETCH " + std::to_string(kAttemptsAFetch) + " FROM vantrel_attempts";
    std::string text;
    for (;;) {
      const std::vector<Row> rows = connection.query(fetch);
      if (rows.empty()) break;
      text.clear();
      for (const Row& row : rows) text.append(row[0].value_or("")).push_back('\n');
      station::RecordRead read = station::read_records(text, "store");
      for (station::RecordRow& row : read.rows) each(std::move(row));
    }
    connection.commit();  // which closes the cursor
  } catch (...) {
    connection.rollback();
    throw;
  }
}

std::vector<station::RecordRow> fetch_attempts(Connection& connection, const StoreFilter& filter) {
  std::vector<station::RecordRow> rows;
  each_attempt(connection, filter, [&rows](station::RecordRow&& row) { rows.push_back(std::move(row)); });
  return rows;
}

std::optional<EarlierPass> earlier_pass(Connection& connection, const std::string& serial) {
  const std::vector<Row> rows = connection.query(
      "SELECT station, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM attempts "
      "WHERE board_serial = ? AND result = 'pass' ORDER BY time LIMIT 1",
      {serial});
  if (rows.empty()) return std::nullopt;
  return EarlierPass{rows[0][0].value_or(""), rows[0][1].value_or("")};
}

}  // namespace vantrel::store
