// vantrel-cli.exe, the Windows build, with the plant's store under wine:
// wine's odbc32 hands the ODBC calls to this machine's driver manager, so
// the Windows program reaches the same PostgreSQL server as the Linux one
// (started here, tests/support/pg_server.h), through the same driver.
//
// A Linux program run by the Windows test stage inside the wine session of
// scripts/wine-session (tests/support/wine_session.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"
#include "tests/cli/windows_cli.h"
#include "tests/support/pg_server.h"
#include "tests/support/wine_session.h"

namespace vantrel {
namespace {

using test::unix_lines;
using test::windows_path;
using test::WindowsCli;

constexpr std::uint32_t kPart = 0x00B00417;

test::PgServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = new test::PgServer();
    ASSERT_TRUE(server->running()) << server->error();
    // The Windows program names the host's driver by its path; wine hands it on as it is.
    ::setenv("VANTREL_ODBC_DRIVER", test::PgServer::odbc_driver().c_str(), 1);
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

using WineStore = test::WineSessionTest;

// init-db, a station on COM5 publishing, push and --from, all from the
// Windows program: what it stored reads back as the Linux one reads it.
TEST_F(WineStore, AWindowsStationPublishesToTheSameServer) {
  ASSERT_EQ(server->psql("CREATE DATABASE wine_plant"), "");
  const std::string uri = server->uri("wine_plant");
  {
    WindowsCli init({"records", "init-db", "--to", uri});
    ASSERT_EQ(init.wait(std::chrono::seconds(60)), 0) << init.err();
    EXPECT_EQ(unix_lines(init.out()), uri + ": schema version 3 (was 0)\n");
  }
  test::Installation installation(kPart, 1000);
  sim::SimOptions options;
  options.part_number = kPart;
  sim::SimulatedController controller(options);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  test::ComPortMapping mapping("COM5", controller.port_name());
  const std::filesystem::path record = installation.dir() / "r.jsonl";
  // An earlier line, from before ids, that the station sends first.
  std::ofstream(record) << R"({"time":"2026-03-01T07:05:09.042Z","station":"win-a","slot":"A","result":"pass",)"
                        << R"("exit_code":0,"duration_ms":1000,"attempt":1,"board_serial":"x'); DROP TABLE attempts; --"})"
                        << "\n";
  WindowsCli station({"station", "--slot", "A=COM5", "--boards", "1", "--pace", "fast", "--settle", "200", "--record",
                      windows_path(record), "--program-dir", windows_path(installation.dir()), "--json", "--publish",
                      uri});
  ASSERT_EQ(station.wait(std::chrono::seconds(90)), 0) << station.err();
  // The earlier line and the board's, sent by the Windows station itself
  // (a clean stop gives the last line its moment).
  EXPECT_EQ(server->psql("SELECT count(*) || ' ' || count(DISTINCT id) FROM attempts", "wine_plant"), "2 2");
  // push finds nothing left to send.
  WindowsCli push({"records", "push", windows_path(record), "--to", uri});
  ASSERT_EQ(push.wait(std::chrono::seconds(60)), 0) << push.err();
  EXPECT_NE(unix_lines(push.out()).find(": 0 attempts stored, 0 already in the store"), std::string::npos)
      << push.out();
  EXPECT_EQ(server->psql("SELECT count(*) FROM attempts", "wine_plant"), "2");
  EXPECT_EQ(server->psql("SELECT board_serial FROM attempts WHERE station = 'win-a'", "wine_plant"),
            "x'); DROP TABLE attempts; --");
  WindowsCli from({"records", "--from", uri, "--format", "csv"});
  ASSERT_EQ(from.wait(std::chrono::seconds(60)), 0) << from.err();
  test::Child linux_file({"records", record.string(), "--format", "csv"});
  ASSERT_EQ(linux_file.wait(), 0);
  EXPECT_EQ(unix_lines(from.out()), unix_lines(linux_file.out()));
  // A password stays out, under Windows too.
  WindowsCli refused({"records", "init-db", "--to", "postgresql://station:Hush-9Q@127.0.0.1/wine_plant"});
  EXPECT_EQ(refused.wait(std::chrono::seconds(60)), 2);
  EXPECT_NE(refused.err().find("%APPDATA%\\postgresql\\pgpass.conf"), std::string::npos) << refused.err();
  EXPECT_EQ(refused.err().find("Hush-9Q"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
