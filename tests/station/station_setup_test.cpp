// The station's set-up: the station file and the options merged, and every
// problem named by its file and line (exit 3) or by its option (exit 2).
#include "station/station_setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/upload_outcome.h"
#include "tests/support/temp_dir.h"

namespace vantrel::station {
namespace {

using test::TempDir;

TEST(StationSetup, OptionsWinOverTheFileAndPortsAreTakenAsUploadTakesThem) {
  TempDir dir;
  const std::string file = dir / "line3.ini";
  // Keys are read regardless of case and of spaces around "=", a bare port name gains /dev/, and
  // Part takes a hex number.
  std::ofstream(file) << "[Slots]\nF1 = ttyUSB0\nF2=/dev/serial/by-path/pci-0:1\n"
                      << "[Station]\nsettle=250\nRetries = 2\nPace=faithful\nPart=0x1E240\nRecord=a.jsonl\nSound=Off\n"

                      << "Ask = work-order, operator\n";
  StationArguments arguments;
  arguments.station_file = file;
  // These options replace the file's Pace and Record, and the --slot argument adds a third slot
  // after the file's two.
  arguments.options = {{"--pace", "fast"}, {"--record", "b.jsonl"}};
  arguments.slot_args = {"F3=/dev/ttyACM0"};
  StationSetup setup;
  const auto problem = read_station_setup(arguments, {}, setup);
  ASSERT_FALSE(problem) << problem->text;
  ASSERT_EQ(setup.fixed_slots.size(), 3u);
  EXPECT_EQ(setup.fixed_slots[0].port, "/dev/ttyUSB0");
  EXPECT_EQ(setup.fixed_slots[0].where, file + ":2");
  EXPECT_EQ(setup.fixed_slots[2].name, "F3");
  EXPECT_EQ(setup.config.settle_ms, 250u);
  EXPECT_EQ(setup.config.retries, 2u);
  EXPECT_EQ(setup.pace, UploadPace::Fast);
  EXPECT_EQ(setup.part, 0x1E240u);
  EXPECT_EQ(setup.record_path, "b.jsonl");
  // Ask keeps the order written in the file, work order first.
  EXPECT_EQ(setup.config.ask, (std::vector<Ask>{Ask::WorkOrder, Ask::Operator}));
  EXPECT_FALSE(setup.sound);
  StationSetup plain;
  // Dropping the file leaves the --slot F3, so the setup still has a slot and reads without a
  // problem.
  arguments.station_file.reset();
  ASSERT_FALSE(read_station_setup(arguments, {}, plain));
  EXPECT_TRUE(plain.sound) << "a window sounds unless the file says Sound=off";
}

TEST(StationSetup, EveryProblemNamesItsFileAndLineOrItsOption) {
  TempDir dir;
  // One setup per case: the station file's text, the --slot arguments, the options and the problem
  // expected, where an empty text means no problem.
  struct Case {
    const char* what;
    std::string file;  // the station file's text; none when empty
    std::vector<std::string> slots;
    std::vector<std::pair<std::string, std::string>> options;
    std::string text;  // with {file} for the station file's path
    int exit_code;
  };
  // File problems read "error: path:line:" and exit kExitLoadFailed, while option and slot
  // problems name the program and option and exit kExitUsage; the PIN and password cases check
  // that the secret is not echoed.
  const Case cases[] = {
      {"a bad number in the file", "[Slots]\nA=ttyUSB0\n[Station]\nSettle=soon\n", {}, {},
       "error: {file}:4: Settle needs a number of milliseconds, not 'soon'", kExitLoadFailed},
      {"an unknown key", "[Slots]\nA=ttyUSB0\n[Station]\nSpeed=9\n", {}, {},
       "error: {file}:4: unknown setting 'Speed' (known: Watch, Presence, Settle, Retries, Record, Boards, "
       "ProgramDir, Hex, Part, Pace, LockAfter, SupervisorPin, Operator, WorkOrder, Ask, Serial, "
       "SerialPattern, AllowRepeat, Sound, Publish, PublishAlarm, WhenStoreAway)",
       kExitLoadFailed},
      {"not a slot", "[Slots]\nA\n", {}, {}, "error: {file}:2: not a slot (NAME=PORT): 'A'", kExitLoadFailed},
      {"a slot twice in the file", "[Slots]\nA=ttyUSB0\nA=ttyUSB1\n", {}, {},
       "error: {file}:3: slot A is given twice", kExitLoadFailed},
      {"a port twice, file and option", "[Slots]\nA=ttyUSB0\n", {"B=/dev/ttyUSB0"}, {},
       "vantrel-cli: --slot: port /dev/ttyUSB0 is given twice (slots A and B)", kExitUsage},
      {"a missing watched folder in the file", "[Station]\nWatch=/nonexistent-folder\n", {}, {},
       "error: {file}:2: Watch: /nonexistent-folder is no folder", kExitLoadFailed},
      {"a bad pace option", "[Slots]\nA=ttyUSB0\n", {}, {{"--pace", "quick"}},
       "vantrel-cli: --pace needs 'fast' or 'faithful', not 'quick'", kExitUsage},
      {"the file's bad value, the option's good one", "[Slots]\nA=ttyUSB0\n[Station]\nRetries=x\n", {},
       {{"--retries", "1"}}, "", 0},
      {"no slot at all", "", {}, {}, "vantrel-cli: station needs --slot NAME=PORT, --watch DIR or a station file with [Slots]",
       kExitUsage},
      {"no file", "-", {}, {}, "error: {file}: the station file cannot be read", kExitLoadFailed},
      {"a PIN in the clear, not echoed", "[Slots]\nA=ttyUSB0\n[Station]\nSupervisorPin=4711\n", {}, {},
       "error: {file}:4: SupervisorPin needs the PIN's hash as `vantrel-cli station --hash-pin` makes it, never the "
       "PIN itself",
       kExitLoadFailed},
      {"a pattern that is no regular expression", "[Slots]\nA=ttyUSB0\n[Station]\nSerial=scan\nSerialPattern=SN[0-9\n",
       {}, {}, "error: {file}:5: SerialPattern needs a regular expression, not 'SN[0-9'", kExitLoadFailed},
      {"a bad serial mode", "[Slots]\nA=ttyUSB0\n", {}, {{"--serial", "ask"}},
       "vantrel-cli: --serial needs 'scan' or 'none', not 'ask'", kExitUsage},
      {"a question the station cannot ask", "[Slots]\nA=ttyUSB0\n[Station]\nAsk=operator,shift\n", {}, {},
       "error: {file}:4: Ask needs 'operator', 'work-order' or both, separated by a comma, not 'operator,shift'",
       kExitLoadFailed},
      {"a question twice", "[Slots]\nA=ttyUSB0\n", {}, {{"--ask", "operator, operator"}},
       "vantrel-cli: --ask needs 'operator', 'work-order' or both, separated by a comma, not 'operator, operator'",
       kExitUsage},
      {"a bad sound setting", "[Slots]\nA=ttyUSB0\n[Station]\nSound=quiet\n", {}, {},
       "error: {file}:4: Sound needs 'on' or 'off', not 'quiet'", kExitLoadFailed},
      {"a store with a password in the file, not echoed",
       "[Slots]\nA=ttyUSB0\n[Station]\nPublish=postgresql://station:Hush-9Q@db/plant\n", {}, {},
       "error: {file}:4: Publish: " + store::password_refusal(), kExitLoadFailed},
      {"a store with a password as an option, not echoed", "[Slots]\nA=ttyUSB0\n", {},
       {{"--publish", "DSN=plant;Pwd=Hush-9Q"}}, "vantrel-cli: --publish: " + store::password_refusal(), kExitUsage},
      {"no store at all", "[Slots]\nA=ttyUSB0\n[Station]\nPublish=db.plant\n", {}, {},
       "error: {file}:4: Publish: the store is neither a postgresql:// URI (postgresql://host:port/db?user=station) nor "
       "an ODBC connection string (DSN=plant, Driver={PostgreSQL Unicode};Server=...)",
       kExitLoadFailed},
      {"a bad publish alarm", "[Slots]\nA=ttyUSB0\n[Station]\nPublishAlarm=soon\n", {}, {},
       "error: {file}:4: PublishAlarm needs a number of minutes, not 'soon'", kExitLoadFailed},
      {"a bad choice for a store away", "[Slots]\nA=ttyUSB0\n", {}, {{"--when-store-away", "ask"}},
       "vantrel-cli: --when-store-away needs 'allow' or 'refuse', not 'ask'", kExitUsage},
      {"a bad lock-after option", "[Slots]\nA=ttyUSB0\n", {}, {{"--lock-after", "often"}},
       "vantrel-cli: --lock-after needs a number of failed boards (0: never), not 'often'", kExitUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationArguments arguments;
    const std::string path = dir / "station.ini";
    // Removed first so a case without a file, or with "-", cannot find the previous case's file.
    std::remove(path.c_str());
    if (!c.file.empty()) {
      arguments.station_file = path;
      // "-" sets the path but writes nothing, which gives the unreadable-file problem.
      if (c.file != "-") std::ofstream(path) << c.file;
    }
    arguments.slot_args = c.slots;
    arguments.options = c.options;
    StationSetup setup;
    const auto problem = read_station_setup(arguments, {}, setup);
    // The case where --retries replaces a bad Retries in the file expects no problem, since the
    // option's value is the one checked.
    if (c.text.empty()) {
      EXPECT_FALSE(problem) << problem->text;
      continue;
    }
    ASSERT_TRUE(problem);
    std::string expected = c.text;
    // 6 is the length of "{file}", and only its first occurrence is replaced.
    if (const auto at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(problem->text, expected);
    EXPECT_EQ(problem->exit_code, c.exit_code);
  }
}

TEST(StationSetup, TheStoreToPublishToItsAlarmAndWhatToDoWhenItIsAway) {
  TempDir dir;
  const std::string file = dir / "line3.ini";
  // A store URI without a password, with its alarm and the refuse choice.
  std::ofstream(file) << "[Slots]\nA=ttyUSB0\n[Station]\nPublish=postgresql://db.plant/plant?user=station\n"
                         "PublishAlarm=5\nWhenStoreAway=refuse\n";
  StationArguments arguments;
  arguments.station_file = file;
  StationSetup setup;
  ASSERT_FALSE(read_station_setup(arguments, {}, setup));
  ASSERT_TRUE(setup.publish);
  EXPECT_EQ(setup.publish->shown, "postgresql://db.plant/plant?user=station");
  // The URI is turned into an ODBC connection string, with its host, database and user as Server,
  // Database and Uid.
  EXPECT_NE(setup.publish->odbc.find(";Server=db.plant;Database=plant;Uid=station"), std::string::npos);
  EXPECT_EQ(setup.publish_alarm_minutes, 5u);
  EXPECT_TRUE(setup.refuse_when_store_away);
  StationSetup plain;
  arguments.station_file.reset();
  arguments.slot_args = {"A=ttyUSB0"};
  ASSERT_FALSE(read_station_setup(arguments, {}, plain));
  // Without Publish there is no store, the alarm defaults to 15 minutes, and a store that is away
  // is allowed.
  EXPECT_FALSE(plain.publish);
  EXPECT_EQ(plain.publish_alarm_minutes, 15u);
  EXPECT_FALSE(plain.refuse_when_store_away);
}

TEST(StationSetup, TwoNamesOfOneDeviceAreOnePort) {
  // The identity the system gives: both names lead to one device.
  const PortIdentity identity = [](const std::string& port) {
    return port == "/dev/serial/by-path/pci-0:1" ? std::string("/dev/ttyUSB0") : port;
  };
  StationArguments arguments;
  // ttyUSB0 becomes /dev/ttyUSB0, the same device as B's by-path name, so B is refused and the
  // message names the port as B gave it.
  arguments.slot_args = {"A=ttyUSB0", "B=/dev/serial/by-path/pci-0:1"};
  StationSetup setup;
  const auto problem = read_station_setup(arguments, identity, setup);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->text, "vantrel-cli: --slot: port /dev/serial/by-path/pci-0:1 is given twice (slots A and B)");
}

}  // namespace
}  // namespace vantrel::station
