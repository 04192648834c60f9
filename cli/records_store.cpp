// vantrel-cli records with the plant's store (store/): `records init-db`
// creates or upgrades its schema, `records push` sends record files to it
// exactly once, and `records --from` answers from it what `records FILE`
// answers from a file, with the same summary and export code.
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/records_store.h"
#include "station/record_reader.h"
#include "store/attempt_store.h"
#include "store/record_push.h"
#include "store/store_target.h"

namespace vantrel::cli {
namespace {

// The login timeout passed to each connection this file opens.
constexpr unsigned kLoginTimeoutS = 10;

// The store `text` names, connected; nothing after the problem was said
// (`exit` then holds the code to end with).
std::unique_ptr<store::Connection> connect(const std::string& option, const std::string& text,
                                           std::optional<store::StoreTarget>& target, int& exit) {
  std::string problem;
  // target is set before anything is checked, so callers read it only after a non-null connection;
  // on a bad text it is empty and exit holds bad_arguments' code.
  target = store::parse_store_target(text, store::default_odbc_driver(), &problem);
  if (!target) {
    // Never the value itself: it may hold a secret.
    exit = bad_arguments(option + ": " + problem);
    return nullptr;
  }
  try {
    return std::make_unique<store::Connection>(target->odbc, kLoginTimeoutS);
  } catch (const store::StoreError& e) {
    // A connection failure names the store by its shown form, not by the text that was given.
    std::fprintf(stderr, "error: %s: %s\n", target->shown.c_str(), store::describe(e).text.c_str());
    exit = kExitUnexpected;
    return nullptr;
  }
}

// Every store error ends the command with kExitUnexpected, after its described text.
int store_failed(const store::StoreError& e) {
  std::fprintf(stderr, "error: %s\n", store::describe(e).text.c_str());
  return kExitUnexpected;
}

bool is_iso_time(const std::string& text) {
  // A date alone or with a time; seconds, up to six fraction digits and a zone (Z, +01, +0100 or
  // +01:00) are optional. "2026-03-01 06:00:00.5Z" matches; "2026-03-01T06" does not, since
  // regex_match needs the whole text.
  static const std::regex shape(
      R"(\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d{1,6})?)?(Z|[+-]\d{2}(:?\d{2})?)?)?)");
  return std::regex_match(text, shape);
}

bool is_hex(const std::string& text) {
  // One to 64 hex digits of either case, so any start of a SHA-256 up to the whole of it.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

int records_init_db(const std::vector<std::string>& args) {
  CommandLine command_line;
  std::string to;
  command_line.app().add_option("--to", to)->required();
  if (const auto end = command_line.parse(args)) return *end;
  std::optional<store::StoreTarget> target;
  int exit = kExitOk;
  const auto connection = connect("--to", to, target, exit);
  if (!connection) return exit;
  try {
    const int before = store::migrate(*connection);
    const int now = store::known_schema_version();
    // migrate gives the version found before it ran; the message says up to date only when that
    // already equals the version this program knows.
    if (before == now) {
      std::printf("%s: schema version %d, up to date\n", target->shown.c_str(), now);
    } else {
      std::printf("%s: schema version %d (was %d)\n", target->shown.c_str(), now, before);
    }
  } catch (const store::StoreError& e) {
    return store_failed(e);
  }
  return kExitOk;
}

int records_push(const std::vector<std::string>& args) {
  CommandLine command_line;
  std::vector<std::string> files;
  std::string to;
  command_line.app().add_option("FILE", files)->required();
  command_line.app().add_option("--to", to)->required();
  if (const auto end = command_line.parse(args)) return *end;
  std::optional<store::StoreTarget> target;
  int exit = kExitOk;
  const auto connection = connect("--to", to, target, exit);
  if (!connection) return exit;
  try {
    // The schema is checked once, before any file, so a store that does not match fails the
    // command before anything is pushed.
    store::check_schema(*connection);
  } catch (const store::StoreError& e) {
    return store_failed(e);
  }
  int result = kExitOk;
  for (const std::string& file : files) {
    // The starting position is looked up by file and the store's shown name; from_line is kept
    // because push_record moves position on to where it stopped.
    store::Position position = store::starting_position(file, target->shown);
    const std::uint64_t from_line = position.line;
    try {
      const store::PushCount count =
          store::push_record(*connection, file, position, store::position_path(file), 1000,
                             [](const std::string& warning) { std::fprintf(stderr, "warning: %s\n", warning.c_str()); });
      std::printf("%s: lines %llu to %llu: %llu attempts stored, %llu already in the store, %llu other lines%s\n",
                  file.c_str(), static_cast<unsigned long long>(from_line + (count.lines ? 1 : 0)),
                  static_cast<unsigned long long>(position.line), static_cast<unsigned long long>(count.stored),
                  static_cast<unsigned long long>(count.already), static_cast<unsigned long long>(count.passed_over),
                  count.refused ? (", " + std::to_string(count.refused) + " refused (set aside in " +
                                   store::refused_path(file) + ")").c_str()
                                : "");
      // An attempt the store refused is not in it: the push has not succeeded.
      if (count.refused) result = kExitLoadFailed;
    } catch (const store::StoreError& e) {
      const store::StoreProblem problem = store::describe(e);
      // Only these two states are kept to this file: its own text is shown and the next file is
      // still pushed, with kExitLoadFailed at the end. Any other error stops every remaining file.
      const bool local = e.sqlstate() == "VT003" || e.sqlstate() == "VT004";
      std::fprintf(stderr, "error: %s: %s\n", file.c_str(), local ? e.text().c_str() : problem.text.c_str());
      if (!local) return kExitUnexpected;  // the store itself failed: the other files would too
      result = kExitLoadFailed;
    }
  }
  std::fflush(stdout);
  return result;
}

int records_from(const std::vector<std::string>& args) {
  CommandLine command_line;
  CLI::App& app = command_line.app();
  std::string from;
  std::string format = "summary";
  std::string by = "slot";
  std::string shifts_text;
  store::StoreFilter filter;
  app.add_option("--from", from)->required();
  app.add_option("--format", format)->check(accepted(
      [](const std::string& name) { return name == "summary" || name == "csv" || name == "json"; },
      "'summary', 'csv' or 'json'"));
  app.add_option("--by", by)->check(accepted(
      [](const std::string& name) { return store::group_from_name(name).has_value(); },
      "'station', 'slot', 'shift' or 'day'"));
  app.add_option("--shifts", shifts_text);
  app.add_option("--serial", filter.serial);
  app.add_option("--station", filter.station);
  app.add_option("--work-order", filter.work_order);
  app.add_option("--image", filter.image_prefix)->check(accepted(is_hex, "the start of a SHA-256 in hex"));
  app.add_option("--since", filter.since)->check(accepted(is_iso_time, "an ISO date or time (2026-03-01T06:00)"));
  app.add_option("--until", filter.until)->check(accepted(is_iso_time, "an ISO date or time (2026-03-01T06:00)"));
  if (const auto end = command_line.parse(args)) return *end;
  store::ShiftPlan shifts;
  if (!shifts_text.empty()) {
    std::string problem;
    const auto plan = store::parse_shift_plan(shifts_text, &problem);
    if (!plan) return bad_arguments("--shifts: " + problem);
    // A plan that parses is still refused unless the grouping is by shift; a plan that does not
    // parse is reported first.
    if (by != "shift") return bad_arguments("--shifts goes with --by shift");
    shifts = *plan;
  }
  std::optional<store::StoreTarget> target;
  int exit = kExitOk;
  const auto connection = connect("--from", from, target, exit);
  if (!connection) return exit;
  // The summary is built whole in out and written only after the try ends well, so a store failing
  // midway prints none of it; csv and json leave out empty.
  std::string out;
  try {
    store::check_schema(*connection);
    if (format == "csv" || format == "json") {
      // Written as the attempts come, a fetch at a time: a store that fails
      // on the way leaves what was written, and the exit code says so.
      station::RecordExport writer(
          format == "csv" ? station::RecordExport::Format::Csv : station::RecordExport::Format::Json,
          [](const std::string& piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
      // writer.finish is reached only when each_attempt returns; a throw skips it and goes to
      // store_failed.
      store::each_attempt(*connection, filter, [&writer](station::RecordRow&& row) { writer.add(row); });
      writer.finish();
    } else {
      out = "store: " + target->shown + "\n";
      if (!filter.serial.empty()) {
        // One board's whole history, every attempt at every station in time order.
        const std::vector<station::RecordRow> rows = store::fetch_attempts(*connection, filter);
        // fetch_attempts holds every row at once; the serial also narrows the summary that
        // follows, since the same filter goes to both.
        out += "board " + filter.serial + ": " + std::to_string(rows.size()) + " attempts\n";
        for (const station::RecordRow& r : rows) {
          // One line per attempt, e.g. "  <time>  <station>  slot 1  attempt 2  FAIL <reason>",
          // with PASS standing alone.
          out += "  " + r.time + "  " + r.station + "  slot " + r.slot + "  attempt " + std::to_string(r.attempt) +
                 "  " + (r.pass ? "PASS" : "FAIL " + r.reason) + "\n";
        }
      }
      // group_from_name cannot be empty here: --by's check accepted only names it knows. shifts
      // stays an empty plan unless --shifts was given.
      out += station::format_summary(store::summarize_store(*connection, filter, *store::group_from_name(by), shifts));
    }
  } catch (const store::StoreError& e) {
    return store_failed(e);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace vantrel::cli
