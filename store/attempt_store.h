// The plant's record store on a connection: its schema and migrations, the
// attempts going in (once each, by id), and what a plant asks of them.
//
// Schema: numbered migrations (kMigrations) applied in order, each recorded
// in vantrel_migrations; a store whose schema is newer than this program
// knows is refused. One row per attempt in `attempts`: every field of the
// record as a column (usb and image flattened as usb_vid, ..., image_path,
// ..., diagnosis as text[]), the failure's summary words (fail_words), and
// the line as it was written. Key: the attempt's id; a record from before
// ids has one derived from its line's bytes (derived_id), so that it too is
// stored once however often it is sent. Inserted with ON CONFLICT (id) DO
// NOTHING: a line sent twice is one row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/record_reader.h"
#include "store/odbc.h"

namespace vantrel::store {

// The schema version this program writes and reads.
int known_schema_version();

// Why the store cannot take or give records, as a kind the station acts on:
// retrying mends Unreachable (the server is away) and Other; the rest need
// someone to act, and are an alarm at once.
enum class Refusal { Unreachable, Authentication, UnknownHost, MissingDatabase, NoSchema, NewerSchema, Permission, Other };
// "authentication", "unknown host", ...: a stable key (the publish event's "cause").
std::string_view refusal_key(Refusal refusal);
Refusal classify(const StoreError& error);

// A refusal with its words for the operator: "the store refused the login
// (wrong password, or no password for this user in the password file): ...".
struct StoreProblem {
  Refusal refusal = Refusal::Other;
  std::string text;
};
StoreProblem describe(const StoreError& error);

// Creates or upgrades the schema to known_schema_version(); the version
// before. Throws StoreError (SQLSTATE "VT001" for a newer schema).
int migrate(Connection& connection);
// Checks that records can be written: the schema is there and not newer
// than known. Throws StoreError ("VT001" newer, "VT002" none or older).
void check_schema(Connection& connection);

// The id a record line is stored under: its "id" where it has a UUID,
// otherwise one derived from the line's bytes (the first 128 bits of their
// SHA-256, marked as a version 8 UUID).
std::string derived_id(std::string_view line);

// Inserts attempts, each in the caller's transaction.
class AttemptWriter {
 public:
  explicit AttemptWriter(Connection& connection);
  ~AttemptWriter();
  // Whether the row was new (false: stored before).
  bool insert(const station::RecordRow& row);
  // The rows that were new, of `rows` (sent kRowsPerStatement to a statement).
  std::size_t insert_all(const std::vector<const station::RecordRow*>& rows);

  static constexpr std::size_t kRowsPerStatement = 50;

 private:
  Connection& connection_;
  std::unique_ptr<Connection::Prepared> one_;
  std::unique_ptr<Connection::Prepared> many_;
};

// What `records --from` narrows to. Every value goes as a parameter.
struct StoreFilter {
  std::string serial;
  std::string station;
  std::string work_order;
  std::string image_prefix;  // the start of the image's SHA-256
  std::string since;         // an ISO date or time, as PostgreSQL reads it
  std::string until;         // up to (not including) this time; a date alone means its end
};

enum class GroupBy { Slot, Station, Shift, Day };
std::optional<GroupBy> group_from_name(std::string_view name);

// The plant's shifts, the same on every day and at every station: the
// times of day they begin, in minutes after midnight in the server's time
// zone, in order. A shift lasts until the next one begins (the day's last
// until the first of the next day). A station's operator may begin a shift
// of the station's own ("new shift"), which its record's summary follows;
// the store's questions span stations, and go by the plant's.
struct ShiftPlan {
  std::vector<int> starts = {6 * 60, 14 * 60, 22 * 60};
};
// "06:00,14:00,22:00" (any order; at least one time, none twice); nothing,
// with the reason in `problem`, for anything else.
std::optional<ShiftPlan> parse_shift_plan(std::string_view text, std::string* problem);

// The summary of the attempts the filter keeps, worked out in the server:
// boards rebuilt per station and slot in time order as the file's summary
// does, grouped, with the totals. By shift, a board counts in the shift of
// `shifts` its last attempt ended in ("2026-03-01 06:00").
station::RecordSummary summarize_store(Connection& connection, const StoreFilter& filter, GroupBy by,
                                       const ShiftPlan& shifts = {});
// The attempts the filter keeps, in time order, as their lines were
// written, each handed to `each` as it comes: read from a cursor in the
// server kAttemptsAFetch at a time, in a transaction of their own, so that
// an export of any size is held a batch at a time (the driver would hold a
// whole result in memory).
void each_attempt(Connection& connection, const StoreFilter& filter,
                  const std::function<void(station::RecordRow&&)>& each);
inline constexpr std::size_t kAttemptsAFetch = 2000;
// The same, all at once (a board's history).
std::vector<station::RecordRow> fetch_attempts(Connection& connection, const StoreFilter& filter);

// A passed attempt of `serial` anywhere in the plant: its station and time;
// nothing when there is none.
struct EarlierPass {
  std::string station;
  std::string time;  // as the record writes it
};
std::optional<EarlierPass> earlier_pass(Connection& connection, const std::string& serial);

}  // namespace vantrel::store
