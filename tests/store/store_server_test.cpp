// The plant's record store against a real PostgreSQL server, started by
// this program for its cases (tests/support/pg_server.h), through the real
// ODBC driver manager and PostgreSQL's ODBC driver: the connection and its
// errors, the schema, attempts stored once, the station role's limits,
// `vantrel-cli records push`, `init-db` and `--from`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulated_controller.h"
#include "station/record_reader.h"
#include "store/attempt_store.h"
#include "store/odbc.h"
#include "store/record_push.h"
#include "store/store_target.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"

namespace vantrel::store {
namespace {

using test::PgServer;

PgServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = new PgServer();
    ASSERT_TRUE(server->running()) << server->error();
    // URIs given to vantrel-cli reach the driver by its path.
    ::setenv("VANTREL_ODBC_DRIVER", PgServer::odbc_driver().c_str(), 1);
    // In the sanitizer build, the driver's own leak is not the program's
    // (tests/store/lsan_odbc.supp); the children read it from here.
    ::setenv("LSAN_OPTIONS", "suppressions=" VANTREL_SOURCE_DIR "/tests/store/lsan_odbc.supp", 1);
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// A database of the case's own, with the schema unless `empty`.
std::string fresh_database(const std::string& name, bool empty = false) {
  EXPECT_EQ(server->psql("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name + ";"), "");
  if (!empty) {
    Connection connection(server->odbc(name), 5);
    migrate(connection);
  }
  return name;
}

std::string line(const std::string& id, const std::string& time, const std::string& slot, bool pass,
                 std::uint32_t attempt = 1, const std::string& serial = "", bool final = true) {
  std::string text = "{\"time\":\"" + time + "\"";
  if (!id.empty()) text += ",\"id\":\"" + id + "\"";
  if (!serial.empty()) text += ",\"board_serial\":" + nlohmann::json(serial).dump();
  text += ",\"station\":\"line3-a\",\"slot\":\"" + slot +
          "\",\"port\":\"/dev/ttyUSB0\",\"usb\":{\"vid\":\"0403\",\"pid\":\"6001\"},"
          "\"image\":{\"path\":\"fw.hex\",\"sha256\":\"ab12cd\",\"extent\":4096},\"part_expected\":4660,";
  text += pass ? "\"part_reported\":4660,\"result\":\"pass\",\"exit_code\":0,"
               : "\"result\":\"fail\",\"reason\":\"refused at block 3\",\"fail_kind\":\"refused\",\"diagnosis\":"
                 "[\"held by \\\"minicom\\\" (pid 4)\"],\"exit_code\":5,\"block\":3,";
  text += "\"bytes_sent\":4096,\"duration_ms\":2500,\"pace\":\"fast\",\"attempt\":" + std::to_string(attempt) +
          ",\"final\":" + (final ? "true" : "false") + ",\"version\":\"1.0\"}";
  return text;
}

std::string count(const std::string& database, const std::string& where = "true") {
  return server->psql("SELECT count(*) FROM attempts WHERE " + where, database);
}

const char* const kId1 = "0b6c7a2e-5f4d-4c1a-9e3b-2f8d1c6a7b90";
const char* const kId2 = "1b6c7a2e-5f4d-4c1a-9e3b-2f8d1c6a7b91";

TEST(StoreConnection, ParametersRoundTripAsWrittenAndErrorsCarryTheServersWords) {
  Connection connection(server->odbc("postgres"), 5);
  const std::vector<Value> values = {std::string("x'); DROP TABLE attempts; --"), std::string("Müller 板 \xF0\x9F\x98\x80"),
                                     std::nullopt, std::string(5000, 'z')};
  for (const Value& v : values) {
    const std::vector<Row> rows = connection.query("SELECT ?::text, length(?::text)", {v, v});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], v);
  }
  try {
    connection.execute("SELECT * FROM no_such_table");
    FAIL() << "no error";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.sqlstate(), "42P01");
    EXPECT_NE(e.text().find("no_such_table"), std::string::npos) << e.text();
    EXPECT_EQ(classify(e), Refusal::NoSchema);
  }
}

// Each refusal has its own kind and words, for its own alarm.
TEST(StoreConnection, EachRefusalIsToldApart) {
  server->psql("DROP ROLE IF EXISTS guarded; CREATE ROLE guarded LOGIN PASSWORD 'right-one';");
  test::TempDir dir("vantrel-pgpass");
  dir.write("pgpass", "127.0.0.1:" + std::to_string(server->port()) + ":*:guarded:wrong-one\n");
  ::chmod((dir / "pgpass").c_str(), 0600);
  ::setenv("PGPASSFILE", (dir / "pgpass").c_str(), 1);
  struct Case {
    std::string odbc;
    Refusal refusal;
    const char* words;
  };
  const std::string driver = "Driver=" + PgServer::odbc_driver();
  const Case cases[] = {
      {server->odbc("postgres", "guarded"), Refusal::Authentication, "password authentication failed"},
      {server->odbc("postgres", "nobody_at_all"), Refusal::Authentication, "no password supplied"},
      {server->odbc("no_such_db"), Refusal::MissingDatabase, "no_such_db"},
      {driver + ";Server=no-such-host.invalid;Port=5432;Database=x;Uid=s", Refusal::UnknownHost, "no-such-host.invalid"},
      {driver + ";Server=127.0.0.1;Port=1;Database=x;Uid=s", Refusal::Unreachable, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.odbc);
    try {
      Connection connection(c.odbc, 5);
      ADD_FAILURE() << "connected";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.sqlstate(), "08001");
      EXPECT_EQ(classify(e), c.refusal) << e.text();
      EXPECT_NE(describe(e).text.find(c.words), std::string::npos) << describe(e).text;
    }
  }
  // The password from the password file, never from the connection string.
  dir.write("pgpass", "127.0.0.1:" + std::to_string(server->port()) + ":*:guarded:right-one\n");
  EXPECT_NO_THROW(Connection(server->odbc("postgres", "guarded"), 5));
  ::unsetenv("PGPASSFILE");
}

TEST(StoreSchema, MigrationsAreNumberedInATableAndANewerSchemaIsRefused) {
  const std::string db = fresh_database("schema_db", true);
  Connection connection(server->odbc(db), 5);
  EXPECT_THROW(check_schema(connection), StoreError);
  EXPECT_EQ(migrate(connection), 0);
  EXPECT_EQ(migrate(connection), known_schema_version());
  EXPECT_NO_THROW(check_schema(connection));
  EXPECT_EQ(server->psql("SELECT string_agg(version::text, ',' ORDER BY version) FROM vantrel_migrations", db), "1,2,3");
  EXPECT_EQ(server->psql("SELECT count(*) FROM pg_indexes WHERE tablename = 'attempts'", db), "7");
  server->psql("INSERT INTO vantrel_migrations (version, name) VALUES (99, 'from the future')", db);
  for (auto step : {+[](Connection& c) { check_schema(c); }, +[](Connection& c) { migrate(c); }}) {
    try {
      step(connection);
      ADD_FAILURE() << "a newer schema taken";
    } catch (const StoreError& e) {
      EXPECT_EQ(classify(e), Refusal::NewerSchema);
      EXPECT_NE(e.text().find("schema version 99, newer than this program knows (3)"), std::string::npos) << e.text();
    }
  }
}

TEST(StoreAttempts, EveryFieldIsAColumnAndAnAttemptIsStoredOnceByItsId) {
  const std::string db = fresh_database("attempts_db");
  Connection connection(server->odbc(db), 5);
  AttemptWriter writer(connection);
  const std::string hostile = "x'); DROP TABLE attempts; --";
  const std::string text = line(kId1, "2026-03-01T07:05:09.042Z", "A", false, 2, hostile, false) + "\n" +
                           line("", "2026-03-01T07:06:00.001Z", "B", true);
  const station::RecordRead read = station::read_records(text, "t");
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_TRUE(writer.insert(read.rows[0]));
  EXPECT_TRUE(writer.insert(read.rows[1]));
  EXPECT_FALSE(writer.insert(read.rows[0]));
  EXPECT_FALSE(writer.insert(read.rows[1]));
  EXPECT_EQ(count(db), "2");
  EXPECT_EQ(server->psql("SELECT concat_ws('|', id, derived_id, to_char(time AT TIME ZONE 'UTC', "
                         "'YYYY-MM-DD HH24:MI:SS.MS'), station, slot, port, board_serial, usb_vid, usb_pid, image_path, "
                         "image_sha256, image_extent, part_expected, part_reported, result, reason, fail_kind, "
                         "fail_words, diagnosis[1], exit_code, block, bytes_sent, duration_ms, pace, attempt, final, "
                         "version) FROM attempts WHERE slot = 'A'",
                         db),
            std::string(kId1) + "|f|2026-03-01 07:05:09.042|line3-a|A|/dev/ttyUSB0|" + hostile +
                "|0403|6001|fw.hex|ab12cd|4096|4660|fail|refused at block 3|refused|refused|held by \"minicom\" "
                "(pid 4)|5|3|4096|2500|fast|2|f|1.0");
  // The line as written, and a record from before ids under an id of its line's bytes.
  EXPECT_EQ(server->psql("SELECT line FROM attempts WHERE slot = 'A'", db), read.rows[0].raw);
  EXPECT_EQ(server->psql("SELECT id::text || ' ' || derived_id FROM attempts WHERE slot = 'B'", db),
            derived_id(read.rows[1].raw) + " true");
  EXPECT_EQ(server->psql("SELECT count(*) FROM pg_tables WHERE tablename = 'attempts'", db), "1");
}

TEST(StoreAttempts, DerivedIdsAreStableUuidsOfTheLinesBytes) {
  const std::string a = line("", "2026-03-01T07:05:09.042Z", "A", true);
  const std::string id = derived_id(a);
  EXPECT_EQ(id, derived_id(a + "\r\n"));
  EXPECT_NE(id, derived_id(line("", "2026-03-01T07:05:09.043Z", "A", true)));
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '8');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

// The README's station role: insert and read, never change or remove.
TEST(StoreRole, TheStationRoleMayInsertAndReadButNeverUpdateOrDelete) {
  const std::string db = fresh_database("role_db");
  server->psql("DROP OWNED BY station_role_test; DROP ROLE IF EXISTS station_role_test;", db);
  std::ifstream readme(VANTREL_SOURCE_DIR "/README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  const std::size_t begin = text.find("CREATE ROLE station");
  ASSERT_NE(begin, std::string::npos);
  std::string sql = text.substr(begin, text.find("```", begin) - begin);
  // The README's names, for this case's database and role.
  for (const auto& [from, to] : {std::pair<std::string, std::string>("ROLE station", "ROLE station_role_test"),
                                 {"TO station", "TO station_role_test"}, {"DATABASE plant", "DATABASE role_db"}}) {
    for (std::size_t at = 0; (at = sql.find(from, at)) != std::string::npos; at += to.size()) {
      sql.replace(at, from.size(), to);
    }
  }
  ASSERT_EQ(server->psql(sql + "\nALTER ROLE station_role_test PASSWORD 'pw';", db), "") << sql;
  test::TempDir dir("vantrel-pgpass");
  dir.write("pgpass", "*:*:*:station_role_test:pw\n");
  ::chmod((dir / "pgpass").c_str(), 0600);
  ::setenv("PGPASSFILE", (dir / "pgpass").c_str(), 1);
  Connection station(server->odbc(db, "station_role_test"), 5);
  EXPECT_NO_THROW(check_schema(station));
  AttemptWriter writer(station);
  const station::RecordRead read = station::read_records(line(kId2, "2026-03-01T07:05:09.042Z", "A", true), "t");
  EXPECT_TRUE(writer.insert(read.rows[0]));
  EXPECT_FALSE(writer.insert(read.rows[0]));
  EXPECT_EQ(station.query("SELECT count(*) FROM attempts")[0][0], "1");
  for (const char* change : {"UPDATE attempts SET result = 'pass'", "DELETE FROM attempts",
                             "TRUNCATE attempts", "DROP TABLE attempts"}) {
    SCOPED_TRACE(change);
    try {
      station.execute(change);
      ADD_FAILURE() << "allowed";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.sqlstate(), "42501") << e.what();
      EXPECT_EQ(classify(e), Refusal::Permission);
    }
  }
  EXPECT_EQ(count(db), "1");
  ::unsetenv("PGPASSFILE");
}

struct CliRun {
  int exit = -1;
  std::string out, err;
};

CliRun cli(const std::vector<std::string>& args) {
  test::ChildProcess child(VANTREL_BIN_DIR "/vantrel-cli", args);
  CliRun run;
  run.exit = child.wait(std::chrono::seconds(120));
  run.out = child.out();
  run.err = child.raw_err();
  return run;
}

// A store of schema version 1 with attempts in it: this program refuses to
// write to it until init-db has upgraded it, which adds version 2's index
// and version 3's function and leaves the attempts as they were.
TEST(StoreSchema, AStoreOfVersion1WithAttemptsIsUpgradedInPlace) {
  const std::string db = fresh_database("upgrade_db");
  // Back to what version 1 made: without what versions 2 and 3 add.
  ASSERT_EQ(server->psql("DROP FUNCTION vantrel_slot_boards; DROP INDEX attempts_slot_time; ALTER TABLE attempts "
                         "RESET (autovacuum_vacuum_insert_scale_factor); DELETE FROM vantrel_migrations WHERE "
                         "version >= 2",
                         db),
            "");
  {
    Connection connection(server->odbc(db), 5);
    try {
      check_schema(connection);
      ADD_FAILURE() << "an older schema taken";
    } catch (const StoreError& e) {
      EXPECT_EQ(classify(e), Refusal::NoSchema) << e.what();
      EXPECT_NE(e.text().find("schema version 1, this program needs 3"), std::string::npos) << e.text();
    }
    AttemptWriter writer(connection);
    std::string text;
    for (int i = 0; i < 60; ++i) {
      char time[40];
      std::snprintf(time, sizeof time, "2026-03-01T07:%02d:00.000Z", i);
      text += line("", time, i % 2 ? "A" : "B", i % 5 != 0, 1, "S" + std::to_string(i)) + "\n";
    }
    const station::RecordRead read = station::read_records(text, "t");
    std::vector<const station::RecordRow*> rows;
    for (const station::RecordRow& row : read.rows) rows.push_back(&row);
    connection.begin();
    EXPECT_EQ(writer.insert_all(rows), 60u);
    connection.commit();
  }
  const std::string stored = "SELECT count(*) || ' ' || md5(string_agg(concat_ws('|', id, time, slot, result, line), "
                             "',' ORDER BY id)) FROM attempts";
  const std::string before = server->psql(stored, db);
  ASSERT_EQ(before.substr(0, 3), "60 ");
  CliRun refused = cli({"records", "--from", server->uri(db)});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("records init-db"), std::string::npos) << refused.err;

  CliRun upgrade = cli({"records", "init-db", "--to", server->uri(db)});
  EXPECT_EQ(upgrade.exit, 0) << upgrade.err;
  EXPECT_EQ(upgrade.out, server->uri(db) + ": schema version 3 (was 1)\n");
  EXPECT_EQ(server->psql(stored, db), before);
  EXPECT_EQ(server->psql("SELECT string_agg(version::text, ',' ORDER BY version) FROM vantrel_migrations", db), "1,2,3");
  EXPECT_EQ(server->psql("SELECT count(*) FROM pg_proc WHERE proname = 'vantrel_slot_boards'", db), "1");
  EXPECT_EQ(server->psql("SELECT count(*) FROM pg_indexes WHERE tablename = 'attempts' AND indexname = "
                         "'attempts_slot_time'",
                         db),
            "1");
  EXPECT_EQ(server->psql("SELECT array_to_string(reloptions, ',') FROM pg_class WHERE relname = 'attempts'", db),
            "autovacuum_vacuum_insert_scale_factor=0.01");
  Connection connection(server->odbc(db), 5);
  EXPECT_NO_THROW(check_schema(connection));
  CliRun summary = cli({"records", "--from", server->uri(db)});
  EXPECT_EQ(summary.exit, 0) << summary.err;
  EXPECT_NE(summary.out.find("total: boards 60, PASS 48, FAIL 12,"), std::string::npos) << summary.out;
}

TEST(StoreCli, InitDbCreatesAndUpgradesAndRefusesAPasswordWithoutShowingIt) {
  const std::string db = fresh_database("cli_init_db", true);
  CliRun first = cli({"records", "init-db", "--to", server->uri(db)});
  EXPECT_EQ(first.exit, 0) << first.err;
  EXPECT_EQ(first.out, server->uri(db) + ": schema version 3 (was 0)\n");
  CliRun again = cli({"records", "init-db", "--to", server->uri(db)});
  EXPECT_EQ(again.out, server->uri(db) + ": schema version 3, up to date\n");
  for (const std::string& to : {"postgresql://station:Hush-9Q@127.0.0.1/" + db, server->odbc(db) + ";PWD=Hush-9Q"}) {
    CliRun refused = cli({"records", "push", "whatever.jsonl", "--to", to});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("pgpass"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Hush-9Q"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("Hush-9Q"), std::string::npos);
  }
  CliRun missing = cli({"records", "init-db", "--to", server->uri("no_such_database")});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find("no such database"), std::string::npos) << missing.err;
}

TEST(StoreCli, PushSendsEachAttemptOnceWithThePositionBesideTheRecord) {
  const std::string db = fresh_database("cli_push");
  test::TempDir dir("vantrel-push");
  const std::string record = dir / "line3.jsonl";
  const std::string event = R"({"time":"2026-03-01T07:10:00.000Z","event":"unlock","station":"line3-a","slot":"A","by":"ann"})";
  const std::string cut = line(kId2, "2026-03-01T07:20:00.000Z", "A", true);
  dir.write("line3.jsonl", line(kId1, "2026-03-01T07:05:09.042Z", "A", false) + "\n" +
                               line("", "2026-03-01T07:06:00.000Z", "B", true) + "\n" + event + "\n" +
                               cut.substr(0, 40));
  CliRun first = cli({"records", "push", record, "--to", server->uri(db)});
  EXPECT_EQ(first.exit, 0) << first.err;
  EXPECT_EQ(first.out, record + ": lines 1 to 3: 2 attempts stored, 0 already in the store, 1 other lines\n");
  EXPECT_EQ(count(db), "2");
  const auto position = read_position(record + ".published");
  ASSERT_TRUE(position);
  EXPECT_EQ(position->line, 3u);
  EXPECT_EQ(position->store, server->uri(db));

  // The line not yet ended waits; once it is, it goes, and nothing twice.
  CliRun nothing = cli({"records", "push", record, "--to", server->uri(db)});
  EXPECT_EQ(nothing.out, record + ": lines 3 to 3: 0 attempts stored, 0 already in the store, 0 other lines\n");
  std::ofstream(record, std::ios::app) << cut.substr(40) << "\n"
                                       << line("", "2026-03-01T07:30:00.000Z", "B", true) << "\n";
  CliRun more = cli({"records", "push", record, "--to", server->uri(db)});
  EXPECT_EQ(more.out, record + ": lines 4 to 5: 2 attempts stored, 0 already in the store, 0 other lines\n");
  EXPECT_EQ(count(db), "4");

  // The position lost (a crash between the commit and its write): sent
  // again, stored once.
  std::filesystem::remove(record + ".published");
  CliRun again = cli({"records", "push", record, "--to", server->uri(db)});
  EXPECT_EQ(again.out, record + ": lines 1 to 5: 0 attempts stored, 4 already in the store, 1 other lines\n");
  EXPECT_EQ(count(db), "4");
  EXPECT_EQ(server->psql("SELECT count(DISTINCT id) FROM attempts", db), "4");
}

// An attempt whose data the store refuses (here for a constraint the plant
// added) is set aside beside the record and the lines after it are stored;
// once the cause is mended, the set-aside file is pushed as a record is.
TEST(StoreCli, AnAttemptTheStoreRefusesIsSetAsideAndTheLinesAfterItGoOn) {
  const std::string db = fresh_database("cli_refused");
  EXPECT_EQ(server->psql("ALTER TABLE attempts ADD CONSTRAINT no_slot_x CHECK (slot <> 'X')", db), "");
  test::TempDir dir("vantrel-refused");
  const std::string record = dir / "line3.jsonl";
  const std::string refused = line(kId2, "2026-03-01T07:06:00.000Z", "X", true);
  dir.write("line3.jsonl", line(kId1, "2026-03-01T07:05:09.042Z", "A", true) + "\n" + refused + "\n" +
                               line("", "2026-03-01T07:07:00.000Z", "B", true) + "\n");
  CliRun first = cli({"records", "push", record, "--to", server->uri(db)});
  EXPECT_EQ(first.exit, 3) << "an attempt is not in the store";
  EXPECT_EQ(first.out, record + ": lines 1 to 3: 2 attempts stored, 0 already in the store, 0 other lines, 1 refused "
                                "(set aside in " + record + ".refused)\n");
  EXPECT_NE(first.err.find("warning: " + record + ":2: refused by the plant's store ("), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("no_slot_x"), std::string::npos) << first.err;
  EXPECT_EQ(count(db), "2");
  std::ifstream in(record + ".refused", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), refused + "\n");
  const auto position = read_position(record + ".published");
  ASSERT_TRUE(position);
  EXPECT_EQ(position->line, 3u);

  EXPECT_EQ(server->psql("ALTER TABLE attempts DROP CONSTRAINT no_slot_x", db), "");
  CliRun mended = cli({"records", "push", record + ".refused", "--to", server->uri(db)});
  EXPECT_EQ(mended.exit, 0) << mended.err;
  EXPECT_EQ(count(db), "3");
  EXPECT_EQ(count(db, "slot = 'X'"), "1");
}

// The same attempts summed by the file's code and by the server.
TEST(StoreCli, RecordsFromTheStoreAgreeWithRecordsFromTheFile) {
  const std::string db = fresh_database("cli_from");
  test::TempDir dir("vantrel-from");
  std::string text;
  const char* slots[] = {"A", "B", "C"};
  int n = 0;
  auto id = [&n] {
    char text_id[40];
    std::snprintf(text_id, sizeof text_id, "00000000-0000-4000-8000-%012d", ++n);
    return std::string(text_id);
  };
  for (int board = 0; board < 12; ++board) {
    const std::string slot = slots[board % 3];
    char time[40];
    std::snprintf(time, sizeof time, "2026-03-01T07:%02d:%02d.000Z", 10 + board, board % 3);
    const bool fails_once = board % 4 == 1;
    const bool fails = board % 5 == 2;
    if (fails_once) text += line(id(), time, slot, false, 1, "S" + std::to_string(board), false) + "\n";
    std::snprintf(time, sizeof time, "2026-03-01T07:%02d:%02d.500Z", 10 + board, 30 + board % 3);
    text += line(id(), time, slot, !fails, fails_once ? 2 : 1, "S" + std::to_string(board)) + "\n";
  }
  text += line("", "2026-03-01T08:00:00.000Z", "A", false) + "\n";  // from before ids
  dir.write("r.jsonl", text);
  ASSERT_EQ(cli({"records", "push", dir / "r.jsonl", "--to", server->uri(db)}).exit, 0);
  CliRun file = cli({"records", dir / "r.jsonl"});
  CliRun store = cli({"records", "--from", server->uri(db)});
  ASSERT_EQ(store.exit, 0) << store.err;
  std::string from_store = store.out.substr(store.out.find('\n') + 1);
  for (std::size_t at; (at = from_store.find("slot line3-a ")) != std::string::npos;) from_store.erase(at + 5, 8);
  EXPECT_EQ(from_store, file.out.substr(file.out.find('\n') + 1));
  EXPECT_NE(from_store.find("FAIL refused: "), std::string::npos) << from_store;

  // Filters, grouping and one board's whole history; every value a parameter.
  CliRun by_station = cli({"records", "--from", server->uri(db), "--by", "station", "--since", "2026-03-01T07:15"});
  EXPECT_NE(by_station.out.find("station line3-a: boards 8,"), std::string::npos) << by_station.out;
  CliRun history = cli({"records", "--from", server->uri(db), "--serial", "S5"});
  EXPECT_NE(history.out.find("board S5: 2 attempts\n  2026-03-01T07:15:02.000Z  line3-a  slot C  attempt 1  FAIL "
                             "refused at block 3\n  2026-03-01T07:15:32.500Z  line3-a  slot C  attempt 2  PASS\n"),
            std::string::npos)
      << history.out;
  CliRun hostile = cli({"records", "--from", server->uri(db), "--serial", "x'); DROP TABLE attempts; --"});
  EXPECT_NE(hostile.out.find("total: boards 0,"), std::string::npos) << hostile.out << hostile.err;
  CliRun csv = cli({"records", "--from", server->uri(db), "--format", "csv", "--image", "AB12", "--until", "2026-03-01"});
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 12 + 3 + 1);  // the header and every attempt
  CliRun json = cli({"records", "--from", server->uri(db), "--format", "json", "--station", "elsewhere"});
  EXPECT_EQ(json.out, "[]\n");
  EXPECT_EQ(count(db), "16");
}

// An export from the store comes a fetch at a time: more attempts than
// two fetches hold come out as the file's export has them, none lost or
// twice at a fetch's edge, in time order.
TEST(StoreCli, AnExportOfMoreAttemptsThanAFetchIsTheFilesExport) {
  const std::string db = fresh_database("cli_export");
  test::TempDir dir("vantrel-export");
  const std::size_t attempts = 2 * kAttemptsAFetch + 17;
  std::string text;
  for (std::size_t i = 0; i < attempts; ++i) {
    char id[40], time[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i + 1);
    std::snprintf(time, sizeof time, "2026-03-%02zuT%02zu:%02zu:%02zu.000Z", 1 + i / 3600 % 28, i / 60 % 60 / 3,
                  i / 60 % 60, i % 60);
    text += line(id, time, i % 2 ? "A" : "B", i % 7 != 3, 1, "S" + std::to_string(i)) + "\n";
  }
  dir.write("r.jsonl", text);
  ASSERT_EQ(cli({"records", "push", dir / "r.jsonl", "--to", server->uri(db)}).exit, 0);
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const CliRun file = cli({"records", dir / "r.jsonl", "--format", format});
    const CliRun store = cli({"records", "--from", server->uri(db), "--format", format});
    ASSERT_EQ(store.exit, 0) << store.err;
    EXPECT_EQ(std::count(store.out.begin(), store.out.end(), '\n'), static_cast<long>(attempts) + (format[0] == 'c' ? 1 : 2));
    EXPECT_TRUE(store.out == file.out) << "the store's export differs from the file's";
  }
}

// The blocks of a summary's text by their label ("day 2026-03-02",
// "total"): the figures after the label and the FAIL lines below it.
std::map<std::string, std::string> summary_blocks(const std::string& text) {
  std::map<std::string, std::string> blocks;
  std::istringstream in(text);
  std::string label;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("  FAIL ", 0) == 0 && !label.empty()) {
      blocks[label] += l + "\n";
    } else if (const auto colon = l.find(": boards "); colon != std::string::npos) {
      label = l.substr(0, colon);
      blocks[label] = l.substr(colon + 2) + "\n";
    } else {
      label.clear();
    }
  }
  return blocks;
}

// The store's shifts are the plant's times of day: a board counts in the
// shift its last attempt ended in, one ended before the day's first shift
// in the day before's last; --shifts gives the times, in any order.
TEST(StoreCli, AShiftIsThePlantsTimeOfDayABoardsLastAttemptEndedIn) {
  const std::string db = fresh_database("cli_shifts");
  ASSERT_EQ(server->psql("ALTER DATABASE " + db + " SET timezone = 'UTC'"), "");
  // One board a slot, each passed at once, but E's: refused before 06:00,
  // passed after.
  const struct {
    const char* slot;
    const char* time;
  } boards[] = {
      {"A", "2026-03-02T05:59:59.999Z"}, {"B", "2026-03-02T06:00:00.000Z"}, {"C", "2026-03-02T13:59:59.999Z"},
      {"D", "2026-03-02T14:00:00.000Z"}, {"F", "2026-03-02T17:59:00.000Z"}, {"G", "2026-03-02T18:00:00.000Z"},
      {"H", "2026-03-02T22:00:00.000Z"}, {"I", "2026-03-02T23:59:59.999Z"},
  };
  std::string text;
  int n = 0;
  auto id = [&n] {
    char text_id[40];
    std::snprintf(text_id, sizeof text_id, "00000000-0000-4000-8000-%012d", ++n);
    return std::string(text_id);
  };
  for (const auto& b : boards) text += line(id(), b.time, b.slot, true) + "\n";
  text += line(id(), "2026-03-02T05:58:00.000Z", "E", false, 1, "", false) + "\n";
  text += line(id(), "2026-03-02T06:01:00.000Z", "E", true, 2) + "\n";
  test::TempDir dir("vantrel-shifts");
  dir.write("r.jsonl", text);
  ASSERT_EQ(cli({"records", "push", dir / "r.jsonl", "--to", server->uri(db)}).exit, 0);

  // The boards each shift has, by its name.
  auto shifts = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = {"records", "--from", server->uri(db), "--by", "shift"};
    args.insert(args.end(), more.begin(), more.end());
    const CliRun run = cli(args);
    EXPECT_EQ(run.exit, 0) << run.err;
    std::map<std::string, std::string> boards_of;
    for (const auto& [label, figures] : summary_blocks(run.out)) {
      boards_of[label] = figures.substr(0, figures.find(','));
    }
    return boards_of;
  };
  using Shifts = std::map<std::string, std::string>;
  EXPECT_EQ(shifts({}), (Shifts{{"shift 2026-03-01 22:00", "boards 1"},
                                {"shift 2026-03-02 06:00", "boards 3"},
                                {"shift 2026-03-02 14:00", "boards 3"},
                                {"shift 2026-03-02 22:00", "boards 2"},
                                {"total", "boards 9"}}));
  EXPECT_EQ(shifts({"--shifts", "18:00,06:00"}), (Shifts{{"shift 2026-03-01 18:00", "boards 1"},
                                                         {"shift 2026-03-02 06:00", "boards 5"},
                                                         {"shift 2026-03-02 18:00", "boards 3"},
                                                         {"total", "boards 9"}}));
  EXPECT_EQ(shifts({"--shifts", "00:00"}), (Shifts{{"shift 2026-03-02 00:00", "boards 9"}, {"total", "boards 9"}}));

  // Times that are none, or given twice, are refused before the store is asked.
  for (const char* bad : {"6:00", "24:00", "06:60", "06:00,", "06:00,06:00", "06:00;14:00", "x"}) {
    const CliRun run = cli({"records", "--from", server->uri(db), "--by", "shift", "--shifts", bad});
    EXPECT_EQ(run.exit, 2) << bad;
    EXPECT_NE(run.err.find("--shifts: "), std::string::npos) << bad << ": " << run.err;
  }
  const CliRun without_shift = cli({"records", "--from", server->uri(db), "--shifts", "06:00"});
  EXPECT_EQ(without_shift.exit, 2);
  EXPECT_NE(without_shift.err.find("--shifts goes with --by shift"), std::string::npos) << without_shift.err;
}

// Boards the store rebuilds at the edges: a board whose first attempt falls
// before --since, a board across midnight (its day is its last attempt's),
// a retried board refused again, two boards of a slot at the same time (in
// id order), durations that differ (the median and p95), two stations, the
// attempts pushed in another order than they happened. Each of the store's
// groups is checked against the file's summary of the attempts of the
// boards in it (the total of a record of just those), by both ways the
// store has of reading attempts (narrowed by station and time only, or by
// image too, which here keeps every attempt).
TEST(StoreCli, TheStoresGroupsAgreeWithTheFilesSummaryOfTheirBoards) {
  const std::string db = fresh_database("cli_groups");
  // The days are UTC days, whatever zone the test's server has.
  ASSERT_EQ(server->psql("ALTER DATABASE " + db + " SET timezone = 'UTC'"), "");
  struct Attempt {
    std::string time, station, slot;
    bool pass;
    std::uint32_t attempt, duration;
    std::string text;
  };
  std::vector<Attempt> attempts;
  int n = 0;
  auto add = [&](const std::string& time, const std::string& station, const std::string& slot, bool pass,
                 std::uint32_t attempt, std::uint32_t duration, bool no_response = false) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
    std::string text = line(id, time, slot, pass, attempt, "S" + std::to_string(n), pass || attempt > 1);
    const auto replace = [&text](const std::string& from, const std::string& to) {
      text.replace(text.find(from), from.size(), to);
    };
    replace("\"duration_ms\":2500", "\"duration_ms\":" + std::to_string(duration));
    replace("\"station\":\"line3-a\"", "\"station\":\"" + station + "\"");
    if (no_response) {
      replace("\"reason\":\"refused at block 3\",\"fail_kind\":\"refused\"",
              "\"reason\":\"no response at block 7\",\"fail_kind\":\"no_response\"");
    }
    attempts.push_back({time, station, slot, pass, attempt, duration, text});
  };
  // Slots A to C at line3-a, D and E at line3-b (a record's summary tells
  // slots apart by their names alone).
  const char* slots[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 5; ++i) {
    const std::string slot = slots[i];
    const std::string station = i < 3 ? "line3-a" : "line3-b";
    for (int b = 0; b < 6; ++b) {
      char time[40];
      std::snprintf(time, sizeof time, "2026-03-01T23:%02d:%02d.%03dZ", 40 + 3 * b, 7 * i, 100 * b);
      // Every board's duration its own (a median or p95 a rank off shows).
      const std::uint32_t duration = 1000 + 37 * static_cast<std::uint32_t>(n);
      if ((i + b) % 3 == 1) {
        // Retried: once refused, then passed or (every other one) refused again.
        add(time, station, slot, false, 1, duration / 2);
        std::snprintf(time, sizeof time, "2026-03-01T23:%02d:%02d.%03dZ", 41 + 3 * b, 7 * i, 100 * b);
        add(time, station, slot, b % 2 == 0, 2, duration);
      } else {
        add(time, station, slot, true, 1, duration);
      }
    }
    // Across midnight: refused at 23:59:50, passed at 00:00:20.
    add("2026-03-01T23:59:50.000Z", station, slot, false, 1, 3000);
    add("2026-03-02T00:00:20.000Z", station, slot, true, 2, 2000 + 100 * static_cast<std::uint32_t>(i));
    // Two boards of the slot at the same time; a retry in the same
    // millisecond as its first attempt (the id decides which came first);
    // a board refused twice, first for no response; a board that passed,
    // rerun and refused (its last attempt decides).
    add("2026-03-02T00:05:00.000Z", station, slot, i % 2 == 0, 1, 1500);
    add("2026-03-02T00:05:00.000Z", station, slot, true, 1, 1700 + 10 * static_cast<std::uint32_t>(i));
    add("2026-03-02T00:07:00.000Z", station, slot, false, 1, 1100);
    add("2026-03-02T00:07:00.000Z", station, slot, i % 2 == 1, 2, 1200);
    add("2026-03-02T00:09:00.000Z", station, slot, false, 1, 800, true);
    add("2026-03-02T00:10:00.000Z", station, slot, false, 2, 900);
    add("2026-03-02T00:12:00.000Z", station, slot, true, 1, 2100);
    add("2026-03-02T00:13:00.000Z", station, slot, false, 2, 2200);
    if (i == 0) add("2026-03-02T00:20:00.000Z", station, slot, true, 1, 1900);  // an odd count of boards
  }
  // In time order (then id, the order they were made in) for the record;
  // to the store last first.
  std::stable_sort(attempts.begin(), attempts.end(),
                   [](const Attempt& a, const Attempt& b) { return a.time < b.time; });
  test::TempDir dir("vantrel-groups");
  std::string pushed;
  for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) pushed += it->text + "\n";
  dir.write("pushed.jsonl", pushed);
  ASSERT_EQ(cli({"records", "push", dir / "pushed.jsonl", "--to", server->uri(db)}).exit, 0);
  ASSERT_EQ(count(db), std::to_string(attempts.size()));

  // The file's summary total of the attempts `keep` takes, in time order.
  auto file_total = [&](const std::string& name, const std::function<bool(const Attempt&)>& keep) {
    std::string text;
    for (const Attempt& a : attempts) {
      if (keep(a)) text += a.text + "\n";
    }
    dir.write(name, text);
    CliRun file = cli({"records", dir / name});
    EXPECT_EQ(file.exit, 0) << file.err;
    return summary_blocks(file.out)["total"];
  };
  // Each board's day is its last attempt's (the next attempt of its slot is
  // an attempt 1, or there is none).
  std::vector<std::string> day(attempts.size());
  for (std::size_t i = attempts.size(); i-- > 0;) {
    std::size_t next = i + 1;
    while (next < attempts.size() && attempts[next].slot != attempts[i].slot) ++next;
    day[i] = next < attempts.size() && attempts[next].attempt != 1 ? day[next] : attempts[i].time.substr(0, 10);
  }
  std::map<std::string, std::string> by_day;
  for (const std::string d : {"2026-03-01", "2026-03-02"}) {
    std::size_t i = 0;
    by_day["day " + d] = file_total("day.jsonl", [&](const Attempt&) { return day[i++] == d; });
  }
  by_day["total"] = file_total("all.jsonl", [](const Attempt&) { return true; });
  const std::string since = "2026-03-01T23:59:55";
  std::map<std::string, std::string> by_station;
  for (const std::string station : {"line3-a", "line3-b"}) {
    by_station["station " + station] = file_total("station.jsonl", [&](const Attempt& a) {
      return a.station == station && a.time >= since;
    });
  }
  by_station["total"] = file_total("since.jsonl", [&](const Attempt& a) { return a.time >= since; });
  EXPECT_NE(by_day["day 2026-03-02"].find("FAIL refused: "), std::string::npos) << by_day["day 2026-03-02"];
  EXPECT_EQ(by_day["day 2026-03-02"].find("FAIL no response"), std::string::npos) << "a last attempt decides";

  struct Question {
    std::vector<std::string> args;
    const std::map<std::string, std::string>* expected;
  };
  const std::map<std::string, std::string> one_station = {{"station line3-b", by_station["station line3-b"]},
                                                           {"total", by_station["station line3-b"]}};
  const Question questions[] = {
      {{"--by", "day"}, &by_day},
      {{"--by", "day", "--image", "ab12"}, &by_day},
      {{"--by", "station", "--since", since}, &by_station},
      {{"--by", "station", "--since", since, "--until", "2026-03-02"}, &by_station},
      {{"--by", "station", "--since", since, "--image", "AB"}, &by_station},
      {{"--by", "station", "--station", "line3-b", "--since", since}, &one_station},
  };
  auto ask = [&] {
    for (const Question& q : questions) {
      std::vector<std::string> args = {"records", "--from", server->uri(db)};
      args.insert(args.end(), q.args.begin(), q.args.end());
      SCOPED_TRACE(::testing::PrintToString(q.args));
      CliRun store = cli(args);
      ASSERT_EQ(store.exit, 0) << store.err;
      EXPECT_EQ(summary_blocks(store.out), *q.expected) << store.out;
    }
  };
  ask();
  // The same answers with the slots shared out among parallel workers, as
  // the server does for a month of a plant (its plans in the server's log).
  for (const char* setting : {"parallel_setup_cost = 0", "min_parallel_index_scan_size = 0",
                              "session_preload_libraries = 'auto_explain'", "auto_explain.log_min_duration = 0",
                              "auto_explain.log_analyze = on"}) {
    ASSERT_EQ(server->psql("ALTER DATABASE " + db + " SET " + setting), "");
  }
  const std::string log = server->dir() + "/server.log";
  const std::size_t before = test::read_text(log).size();
  ask();
  const std::string plans = test::read_text(log).substr(before);
  EXPECT_NE(plans.find("Parallel Append"), std::string::npos) << plans;
  EXPECT_NE(plans.find("Workers Launched: 2"), std::string::npos) << plans;
}

// A shift through the simulated bench with publishing on.
constexpr std::uint32_t kPart = 0x00B00417;

std::size_t lines_in(const std::string& path) {
  const std::string text = test::read_text(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The publish events of a station's --json output.
std::vector<nlohmann::json> publish_events(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object() && json.value("event", "") == "publish") events.push_back(json);
  }
  return events;
}

// Every attempt of the record in the store once, with its time, as the file has it.
void expect_store_matches_record(const std::string& db, const std::string& record) {
  EXPECT_EQ(count(db), std::to_string(lines_in(record)));
  EXPECT_EQ(server->psql("SELECT count(*) - count(DISTINCT id) FROM attempts", db), "0");
  CliRun file = cli({"records", record, "--format", "csv"});
  CliRun store = cli({"records", "--from", server->uri(db), "--format", "csv"});
  EXPECT_EQ(store.out, file.out);
}

TEST(StationPublishing, AShiftThroughAServerStoppedAndStartedAgainStoresEveryAttemptOnce) {
  const std::string db = fresh_database("shift");
  test::Installation installation(kPart, 3000);
  test::TempDir dir("vantrel-shift");
  const std::string program = installation.dir().string();
  const std::string record = dir / "r.jsonl";
  test::Child bench({"simulate", "--bench", dir / "bench", "--slots", "3", "--boards", "18", "--fault-rate", "0.3",
                     "--seed", "7", "--program-dir", program});
  ASSERT_FALSE(bench.first_line().empty());
  test::Child station({"station", "--watch", dir / "bench", "--boards", "18", "--retries", "1", "--pace", "fast",
                       "--record", record, "--program-dir", program, "--json", "--publish", server->uri(db)});
  ASSERT_TRUE(wait_for([&] { return lines_in(record) >= 4; }));
  ASSERT_TRUE(server->stop("immediate"));
  const std::size_t at_stop = lines_in(record);
  ASSERT_TRUE(wait_for([&] { return lines_in(record) >= at_stop + 4; }));
  ASSERT_TRUE(server->start()) << server->error();
  ASSERT_EQ(station.wait(std::chrono::seconds(180)), 0) << station.err();
  EXPECT_EQ(bench.wait(std::chrono::seconds(30)), 0);
  expect_store_matches_record(db, record);
  // The outage was shown, and the end was every record sent.
  const auto events = publish_events(station.out());
  ASSERT_FALSE(events.empty()) << station.out();
  bool unreachable = false;
  for (const auto& e : events) unreachable = unreachable || (e.value("cause", "") == "unreachable" && e["unsent"] > 0);
  EXPECT_TRUE(unreachable) << station.out();
  EXPECT_EQ(events.back()["unsent"], 0) << events.back();
  EXPECT_EQ(events.back().contains("cause"), false) << events.back();
  const auto position = read_position(record + ".published");
  ASSERT_TRUE(position);
  EXPECT_EQ(position->line, lines_in(record));
}

// A store that refuses: each refusal its own alarm at once, naming its
// cause, and the shift goes on recording locally.
TEST(StationPublishing, EachRefusalIsItsOwnAlarmAndTheShiftGoesOn) {
  fresh_database("refusing");
  const std::string newer = fresh_database("newer");
  server->psql("INSERT INTO vantrel_migrations (version, name) VALUES (4, 'from the future')", newer);
  server->psql("DROP ROLE IF EXISTS locked_out; CREATE ROLE locked_out LOGIN PASSWORD 'right';");
  test::TempDir dir("vantrel-refusals");
  dir.write("pgpass", "*:*:*:locked_out:wrong\n");
  ::chmod((dir / "pgpass").c_str(), 0600);
  ::setenv("PGPASSFILE", (dir / "pgpass").c_str(), 1);
  test::Installation installation(kPart, 3000);
  const std::string program = installation.dir().string();
  // A constraint the plant added refuses slot-2's attempts: they are set
  // aside, and slot-1's are stored.
  const std::string constrained = fresh_database("constrained");
  EXPECT_EQ(server->psql("ALTER TABLE attempts ADD CONSTRAINT no_slot_2 CHECK (slot <> 'slot-2')", constrained), "");
  struct Case {
    std::string store;
    const char* cause;
    const char* words;
    bool some_sent = false;
  };
  const Case cases[] = {
      {server->uri("refusing", "locked_out"), "authentication", "refused the login"},
      {"postgresql://no-such-host.invalid/plant?user=station", "unknown_host", "unknown host name"},
      {server->uri("no_such_database"), "missing_database", "no such database"},
      {server->uri(newer), "newer_schema", "schema version 4, newer than this program knows (3)"},
      {server->uri("postgres"), "no_schema", "records init-db"},
      {server->uri(constrained), "refused", "refused by the plant's store", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    const std::string record = dir / (std::string(c.cause) + ".jsonl");
    test::Child bench({"simulate", "--bench", dir / c.cause, "--slots", "2", "--boards", "3", "--program-dir", program});
    ASSERT_FALSE(bench.first_line().empty());
    test::Child station({"station", "--watch", dir / c.cause, "--boards", "3", "--pace", "fast", "--record", record,
                         "--program-dir", program, "--json", "--publish", c.store});
    EXPECT_EQ(station.wait(std::chrono::seconds(60)), 0) << station.err();
    EXPECT_EQ(bench.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(lines_in(record), 3u);
    bool alarm = false;
    for (const auto& e : publish_events(station.out())) {
      if (e.value("cause", "") != c.cause) continue;
      alarm = e["alarm"] == true;
      EXPECT_NE(e.value("problem", "").find(c.words), std::string::npos) << e;
    }
    EXPECT_TRUE(alarm) << station.out();
    // The plain lines say it too, as an alarm.
    EXPECT_NE(station.err().find("ALARM: "), std::string::npos) << station.err();
    EXPECT_EQ(std::filesystem::exists(record + ".published"), c.some_sent);
    EXPECT_EQ(std::filesystem::exists(record + ".refused"), c.some_sent);
  }
  EXPECT_NE(count(constrained), "0");
  EXPECT_EQ(count(constrained, "slot = 'slot-2'"), "0");
  ::unsetenv("PGPASSFILE");
}

// The server away when the station starts: the backlog shows and grows,
// and everything goes once the server is there.
TEST(StationPublishing, AServerAwayAtTheStartGetsEverythingOnceItIsThere) {
  const std::string db = fresh_database("away_at_start");
  test::Installation installation(kPart, 3000);
  test::TempDir dir("vantrel-away");
  const std::string program = installation.dir().string();
  const std::string record = dir / "r.jsonl";
  // An earlier shift's line from before ids, not yet sent.
  dir.write("r.jsonl", line("", "2026-03-01T07:06:00.000Z", "B", true) + "\n");
  ASSERT_TRUE(server->stop("immediate"));
  test::Child bench({"simulate", "--bench", dir / "bench", "--slots", "2", "--boards", "8", "--program-dir", program});
  ASSERT_FALSE(bench.first_line().empty());
  test::Child station({"station", "--watch", dir / "bench", "--boards", "8", "--pace", "fast", "--record", record,
                       "--program-dir", program, "--json", "--publish", server->uri(db)});
  ASSERT_TRUE(wait_for([&] {
    for (const auto& e : publish_events(station.out())) {
      if (e.value("cause", "") == "unreachable" && e["unsent"] >= 3) return true;
    }
    return false;
  })) << station.out();
  ASSERT_TRUE(server->start()) << server->error();
  ASSERT_EQ(station.wait(std::chrono::seconds(120)), 0) << station.err();
  EXPECT_EQ(bench.wait(std::chrono::seconds(30)), 0);
  expect_store_matches_record(db, record);
  EXPECT_EQ(count(db), "9");
}

// Killed at any moment while publishing, then started again: every attempt
// in the store once.
TEST(StationPublishing, AStationKilledWhilePublishingLosesNothingAndDoublesNothing) {
  const std::string db = fresh_database("killed");
  test::Installation installation(kPart, 3000);
  test::TempDir dir("vantrel-killed");
  const std::string program = installation.dir().string();
  const std::string record = dir / "r.jsonl";
  test::Child bench({"simulate", "--bench", dir / "bench", "--slots", "3", "--program-dir", program});
  ASSERT_FALSE(bench.first_line().empty());
  for (std::size_t round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    test::Child station({"station", "--watch", dir / "bench", "--pace", "fast", "--record", record, "--program-dir",
                         program, "--publish", server->uri(db)});
    const std::size_t before = lines_in(record);
    ASSERT_TRUE(wait_for([&] { return lines_in(record) >= before + round % 3 + 1; }));
    // At a different moment of the sending each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * round));
    ::kill(station.pid(), SIGKILL);
    EXPECT_EQ(station.wait(), -1);
  }
  // The next start sends what the killed ones left.
  test::Child station({"station", "--watch", dir / "bench", "--pace", "fast", "--boards", "1", "--record", record,
                       "--program-dir", program, "--publish", server->uri(db)});
  ASSERT_EQ(station.wait(std::chrono::seconds(60)), 0) << station.err();
  ::kill(bench.pid(), SIGTERM);
  EXPECT_EQ(bench.wait(), 0);
  // A kill may cut the last line in two: the reader skips it, and so does the store.
  std::string text = test::read_text(record);
  const station::RecordRead read = station::read_records(text, record);
  EXPECT_EQ(count(db), std::to_string(read.rows.size()));
  EXPECT_EQ(server->psql("SELECT count(*) - count(DISTINCT id) FROM attempts", db), "0");
  CliRun file = cli({"records", record, "--format", "csv"});
  CliRun store = cli({"records", "--from", server->uri(db), "--format", "csv"});
  EXPECT_EQ(store.out, file.out);
}

bool wait_for_text(const test::Child& child, const std::string& text) {
  // Without --json the plain lines are on standard output.
  return wait_for([&] { return child.out().find(text) != std::string::npos; }, std::chrono::seconds(20));
}

// A scanned serial that passed at another station of the plant is refused;
// with the store away, WhenStoreAway decides and the record says so.
TEST(StationPublishing, AScannedSerialThatPassedAnywhereInThePlantIsRefused) {
  const std::string db = fresh_database("plant_serials");
  {
    Connection connection(server->odbc(db), 5);
    AttemptWriter writer(connection);
    const std::string earlier = line(kId1, "2026-02-27T13:00:00.000Z", "A", true, 1, "SN0001");
    writer.insert(station::read_records(earlier, "t").rows.at(0));
  }
  server->psql("UPDATE attempts SET station = 'line1-b'", db);
  test::Installation installation(kPart, 1000);
  test::TempDir dir("vantrel-plant-serials");
  const std::string record = dir / "r.jsonl";
  for (const bool away : {false, true}) {
    SCOPED_TRACE(away ? "store away" : "store there");
    sim::SimOptions options;
    options.part_number = kPart;
    sim::SimulatedController controller(options);
    std::string error;
    ASSERT_TRUE(controller.start(&error)) << error;
    if (away) {
      ASSERT_TRUE(server->stop("immediate"));
    }
    test::Child cli({"station", "--slot", "A=" + controller.port_name(), "--serial", "scan", "--boards", "1", "--pace",
                     "fast", "--settle", "100", "--record", record, "--publish", server->uri(db), "--program-dir",
                     installation.dir().string(), "--when-store-away", away ? "refuse" : "allow"},
                    test::Child::Input::Typed);
    ASSERT_TRUE(wait_for_text(cli, "scan serial")) << cli.out();
    if (!away) {
      ASSERT_TRUE(cli.type("SN0001\n"));
      ASSERT_TRUE(wait_for_text(cli, "A: already programmed: SN0001 at line1-b on 2026-02-27")) << cli.out();
      ASSERT_TRUE(cli.type("x'); DROP TABLE attempts; --\n"));
    } else {
      ASSERT_TRUE(cli.type("SN0002\n"));
      ASSERT_TRUE(wait_for_text(cli, "A: 'SN0002' not taken: the plant's store did not answer within 1 s")) << cli.out();
      ASSERT_TRUE(server->start());
      ASSERT_TRUE(cli.type("SN0003\n"));
    }
    ASSERT_EQ(cli.wait(), 0) << cli.err();
  }
  // The hostile serial as written, in the record and in the store.
  const station::RecordRead read = station::read_records(test::read_text(record), record);
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[0].board_serial, "x'); DROP TABLE attempts; --");
  EXPECT_EQ(read.rows[1].board_serial, "SN0003");
  // A station stopped while its publisher waits to try again leaves the rest
  // for its next start; push sends it now, once.
  ASSERT_EQ(cli({"records", "push", record, "--to", server->uri(db)}).exit, 0);
  EXPECT_EQ(count(db), "3");
  EXPECT_EQ(server->psql("SELECT count(*) FROM attempts WHERE board_serial = 'x''); DROP TABLE attempts; --'", db), "1");
}

// With WhenStoreAway=allow a serial the store could not check goes ahead,
// and its record says that the check could not be made.
TEST(StationPublishing, AnUncheckedSerialIsTakenAndItsRecordSaysSo) {
  const std::string db = fresh_database("unchecked");
  test::Installation installation(kPart, 1000);
  test::TempDir dir("vantrel-unchecked");
  const std::string record = dir / "r.jsonl";
  sim::SimOptions options;
  options.part_number = kPart;
  sim::SimulatedController controller(options);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  test::Child cli({"station", "--slot", "A=" + controller.port_name(), "--serial", "scan", "--boards", "1", "--pace",
                   "fast", "--settle", "100", "--record", record, "--program-dir", installation.dir().string(),
                   "--publish", "postgresql://127.0.0.1:1/nowhere?user=station"},
                  test::Child::Input::Typed);
  ASSERT_TRUE(wait_for_text(cli, "scan serial")) << cli.out();
  ASSERT_TRUE(cli.type("SN0009\n"));
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  EXPECT_NE(cli.out().find("A: serial SN0009, not checked across the plant: the plant's store did not answer"),
            std::string::npos)
      << cli.out();
  const station::RecordRead read = station::read_records(test::read_text(record), record);
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0].serial_check.rfind("not made: the plant's store did not answer within 1 s", 0), 0u)
      << read.rows[0].serial_check;
}

}  // namespace
}  // namespace vantrel::store
