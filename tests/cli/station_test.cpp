// vantrel-cli station end to end: the real program, simulated controllers on
// real pseudo-terminals, ports that appear as links in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_controller.h"
#include "station/attempt_id.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/port_holder.h"

namespace vantrel {
namespace {

using test::Child;
using test::Installation;

// Shared by the installation and every simulated controller, so the controller reports the part
// the upload expects.
constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kSmallImage = 1000;  // bytes: 4 data blocks and the all-0xFF one

using TempDir = test::TempDir;

// Each test starts its own controller from these options, with only the part number changed from
// the defaults.
sim::SimOptions controller_options() {
  sim::SimOptions o;
  o.part_number = kPart;
  return o;
}

// Waits until the child's stdout (or stderr) holds `text`; false after `limit`.
bool wait_for(const Child& child, const std::string& text, bool on_stderr = false,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // A deadline on the steady clock, which a change of the system time cannot move.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Checked every 20 ms; with the default limit, a text that never comes costs about 20 s before
    // false is returned.
    if ((on_stderr ? child.err() : child.out()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Parses one JSON value per line. A line that is not JSON throws and fails the test, and a missing
// file gives an empty list.
std::vector<nlohmann::json> record_of(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(Station, AFixedSlotUploadsTheBoardWhosePortAppearsAndRecordsIt) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  TempDir dir;
  // The link does not exist yet: the slot names a port that appears later, as a fixture's link
  // would.
  const std::string link = dir / "fixture-1";
  Child cli({"station", "--slot", "F1=" + link, "--boards", "1", "--pace", "fast", "--record", dir / "r.jsonl",
             "--program-dir", installation.dir().string()});
  // Waits until the station has announced the slot, so it is already watching when the link is
  // made.
  ASSERT_TRUE(wait_for(cli, "slot F1: " + link));
  // After 200 ms with no link, the controller must not have been asked for its part number: the
  // station touches no port until it appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(controller.report().part_number_requested) << "nothing happens before the board is there";
  // Making the link is what makes the board appear to the slot.
  std::filesystem::create_symlink(controller.port_name(), link);
  // --boards 1 makes the station end by itself after one board, so wait returns without a signal.
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  EXPECT_EQ(cli.err(), "");
  // Gives the simulator up to 2000 ms to finish before its report is read.
  controller.wait_finished(2000);
  EXPECT_TRUE(controller.report().completed);
  EXPECT_EQ(controller.report().image, installation.expected_upload());

  const std::string out = cli.out();
  // A starts-with test: the first lines come in this order, with the record path, the slot,
  // settling, then uploading.
  EXPECT_EQ(out.rfind("record: " + dir / "r.jsonl" + "\nslot F1: " + link + "\nF1: board in, settling\nF1: uploading\n", 0),
            0u)
      << out;
  EXPECT_NE(out.find("\nF1: PASS ("), std::string::npos) << out;
  EXPECT_NE(out.find("\nslot F1: boards 1, PASS 1, FAIL 0\ntotal: boards 1, PASS 1, FAIL 0, yield 100.0 %, attempts 1\n"),
            std::string::npos)
      << out;
  const auto records = record_of(dir / "r.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["slot"], "F1");
  EXPECT_EQ(records[0]["port"], link);
  EXPECT_EQ(records[0]["result"], "pass");
  EXPECT_EQ(records[0]["part_reported"], kPart);
  EXPECT_EQ(records[0]["image"]["extent"], installation.expected_upload().size());
  EXPECT_EQ(records[0]["pace"], "fast");
}

// A terminal program left open on the port may take the controller's
// answers: the operator is told who it is, and the upload goes on.
TEST(Station, APortAlsoOpenInAnotherProgramIsNamedBeforeItsUpload) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  // Another process keeps the controller's port open; the messages name it as sleep.
  test::PortHolder other(controller.port_name());
  ASSERT_GT(other.pid(), 0);
  TempDir dir;
  // With --json, events go to stdout as one JSON object per line, and the warning goes to stderr
  // with the slot and port in front.
  Child cli({"station", "--slot", "F1=" + controller.port_name(), "--boards", "1", "--pace", "fast", "--json",
             "--record", dir / "r.jsonl", "--program-dir", installation.dir().string()});
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  const std::string warning = "also open in sleep (pid " + std::to_string(other.pid()) + ")";
  EXPECT_NE(cli.err().find("F1: " + controller.port_name() + ": warning: " + warning), std::string::npos)
      << cli.err();
  bool event = false;
  std::istringstream events(cli.out());
  for (std::string line; std::getline(events, line);) {
    const auto json = nlohmann::json::parse(line);
    // The same warning also comes as a port_shared event for slot F1, whose text starts with the
    // holder's name and pid.
    if (json["event"] == "port_shared") {
      event = true;
      EXPECT_EQ(json["slot"], "F1");
      EXPECT_EQ(json["text"].get<std::string>().rfind(warning, 0), 0u) << line;
    }
  }
  EXPECT_TRUE(event) << cli.out();
  // Being warned does not stop the upload: it still passes.
  EXPECT_EQ(record_of(dir / "r.jsonl").at(0)["result"], "pass");
}

TEST(Station, AStopCancelsTheUploadInProgressRecordsItAndEndsWith8) {
  Installation installation(kPart, 40000);  // faithful pace: some 30 s, stopped long before
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  TempDir dir;
  // --retries 2 allows retries, yet a cancelled attempt must not be retried.
  Child cli({"station", "--slot", "A=" + controller.port_name(), "--settle", "0", "--retries", "2", "--record",
             dir / "r.jsonl", "--program-dir", installation.dir().string()});
  // Waits for 10 % progress so the SIGTERM lands in the middle of the upload.
  ASSERT_TRUE(wait_for(cli, "A: 10 %"));
  ::kill(cli.pid(), SIGTERM);
  // A stop during an upload ends the program with exit code 8, which the record also carries.
  EXPECT_EQ(cli.wait(), 8) << cli.err();
  const std::string out = cli.out();
  EXPECT_NE(out.find("stopping: uploads in progress are cancelled\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nA: FAIL cancelled ("), std::string::npos) << out;
  EXPECT_NE(out.find("\ntotal: boards 1, PASS 0, FAIL 1, yield 0.0 %, attempts 1\n"), std::string::npos) << out;
  const auto records = record_of(dir / "r.jsonl");
  ASSERT_EQ(records.size(), 1u) << "no retry after a cancel";
  EXPECT_EQ(records[0]["reason"], "cancelled");
  EXPECT_EQ(records[0]["exit_code"], 8);
  EXPECT_FALSE(controller.report().completed);
}

TEST(Station, AnswerPresenceUploadsTheBoardBehindAFixedPortOnce) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  TempDir dir;
  // With --presence answer, the station finds the board by probing the fixed port rather than
  // waiting for the port to appear.
  Child cli({"station", "--slot", "A=" + controller.port_name(), "--presence", "answer", "--boards", "1", "--pace",
             "fast", "--record", dir / "r.jsonl", "--program-dir", installation.dir().string()});
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  controller.wait_finished(2000);
  EXPECT_TRUE(controller.report().completed);
  EXPECT_EQ(controller.report().image, installation.expected_upload());
  const std::string out = cli.out();
  // The attempt begins with probing instead of board in, settling.
  EXPECT_NE(out.find("\nA: probing\nA: uploading\n"), std::string::npos) << out;
  ASSERT_EQ(record_of(dir / "r.jsonl").size(), 1u);
}

TEST(Station, JsonEventsAndAStationFile) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  TempDir dir;
  // The station file mixes key case (boards, Pace) and puts spaces around one equals sign, and the
  // station must accept all of it.
  std::ofstream(dir / "line.ini") << "[Slots]\nA = " << controller.port_name() << "\n[Station]\nboards=1\nPace=fast\n"
                                  << "Record=" << dir / "r.jsonl" << "\nProgramDir=" << installation.dir().string()
                                  << "\nSettle=100\n";
  // Everything comes from the file; only --json is on the command line.
  Child cli({"station", "--station-file", dir / "line.ini", "--json"});
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  std::vector<std::string> events;
  std::set<std::string> ids;  // of the events that belong to the attempt
  std::istringstream out(cli.out());
  for (std::string line; std::getline(out, line);) {
    const auto json = nlohmann::json::parse(line);  // every line is one event
    std::string event = json["event"];
    // Collects every id seen, whatever the event, so the check below can prove that only the
    // attempt's one id appears.
    if (json.contains("id")) ids.insert(json["id"].get<std::string>());
    if (event == "progress" || event == "result") {
      EXPECT_TRUE(json.contains("id")) << line;
    }
    // State, progress and result events get their detail appended, so the list reads like 'state
    // uploading' or 'progress 100'.
    if (event == "state") event += " " + json["state"].get<std::string>();
    if (event == "progress") event += " " + std::to_string(json["percent"].get<int>());
    if (event == "result") event += " " + json["result"].get<std::string>();
    events.push_back(event);
  }
  // Four at least, for the two state events checked first and the three checked last.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "state settling");
  EXPECT_EQ(events[1], "state uploading");
  // The last three events are the result, then the state it leads to, then stopped.
  EXPECT_EQ(events[events.size() - 3], "result pass");
  EXPECT_EQ(events[events.size() - 2], "state pass") << "stable keys, not the table's words";
  EXPECT_EQ(events.back(), "stopped");
  EXPECT_NE(std::find(events.begin(), events.end(), "progress 100"), events.end());
  // With --json the summary goes to stderr, leaving stdout for events.
  EXPECT_NE(cli.err().find("total: boards 1, PASS 1, FAIL 0"), std::string::npos) << cli.err();
  const auto records = record_of(dir / "r.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["final"], true);
  // One attempt, one id, in the record and in every event of the attempt.
  EXPECT_EQ(ids, std::set<std::string>{records[0]["id"].get<std::string>()});
  // The id must also have the form the station gives attempt ids.
  EXPECT_TRUE(station::is_attempt_id(records[0]["id"].get<std::string>()));
}

TEST(Station, ARecordOnAFullDiskStopsTheStation) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  // /dev/full fails every write with ENOSPC, so the first record line cannot be written.
  Child cli({"station", "--slot", "A=" + controller.port_name(), "--settle", "0", "--pace", "fast", "--record",
             "/dev/full", "--program-dir", installation.dir().string()});
  // Exit code 3, and the message says why no further board is taken.
  EXPECT_EQ(cli.wait(), 3);
  EXPECT_EQ(cli.err(), "error: the record cannot be written (No space left on device): no new board is taken\n");
}

TEST(Station, AMissingUdevFolderIsWaitedForAndAStopEndsWith0) {
  Installation installation(kPart, kSmallImage);
  TempDir dir;
  // The process id keeps the folder's name apart from those of other test runs at the same time.
  const std::string folder = "/dev/vantrel-test-absent-" + std::to_string(::getpid());
  Child cli({"station", "--watch", folder, "--record", dir / "r.jsonl", "--program-dir", installation.dir().string()});
  // The station does not give up on an absent watched folder; it says it is waiting for it.
  ASSERT_TRUE(wait_for(cli, "waiting for " + folder + " to appear\n"));
  // SIGINT is sent only once the child is known to catch it, so the signal reaches the station's
  // stop handling.
  ASSERT_TRUE(cli.catches(SIGINT));
  ::kill(cli.pid(), SIGINT);
  // With no upload in progress, a stop ends with 0, unlike the 8 of a cancelled upload.
  EXPECT_EQ(cli.wait(), 0) << cli.err();
  // With no boards, the yield is printed as '-' rather than as a percentage.
  EXPECT_NE(cli.out().find("total: boards 0, PASS 0, FAIL 0, yield -, attempts 0\n"), std::string::npos);
}

// A line engineer's mix: a fixed slot, and a watched folder that holds a
// link to the same port. One device is one slot: the board is uploaded once,
// by the fixed slot, and not by two slots fighting over one port.
TEST(Station, AFixedSlotAndAWatchedLinkToItsPortAreOneSlot) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  TempDir dir;
  std::filesystem::create_directories(dir / "watched");
  // The watched folder holds a link to the very port that slot A names.
  std::filesystem::create_symlink(controller.port_name(), dir / "watched/fixture-1");
  Child cli({"station", "--slot", "A=" + controller.port_name(), "--watch", dir / "watched", "--pace", "fast",
             "--record", dir / "r.jsonl", "--program-dir", installation.dir().string()});
  // With no --boards limit, the test waits for the pass and then stops the station with SIGINT.
  ASSERT_TRUE(wait_for(cli, "\nA: PASS (")) << cli.out() << cli.err();
  ASSERT_TRUE(cli.catches(SIGINT));
  ::kill(cli.pid(), SIGINT);
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  controller.wait_finished(2000);
  EXPECT_TRUE(controller.report().completed);
  EXPECT_EQ(controller.report().image, installation.expected_upload());

  const std::string out = cli.out();
  // The link's name never shows up in the output, so no second slot was made for it.
  EXPECT_EQ(out.find("fixture-1"), std::string::npos) << "no slot of its own for the link\n" << out;
  EXPECT_NE(out.find("\nA: board in, settling\nA: uploading\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nslot A: boards 1, PASS 1, FAIL 0\ntotal: boards 1, PASS 1, FAIL 0, yield 100.0 %, attempts 1\n"),
            std::string::npos)
      << out;
  const auto records = record_of(dir / "r.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["slot"], "A");
  EXPECT_EQ(records[0]["port"], controller.port_name());
  EXPECT_EQ(records[0]["result"], "pass");
}

TEST(Station, BadInputIsRefusedWithItsReason) {
  Installation installation(kPart, kSmallImage);
  TempDir dir;
  std::ofstream(dir / "bad-slot.ini") << "[Slots]\nA=/dev/ttyUSB0\noops\n";
  std::ofstream(dir / "bad-key.ini") << "[Station]\nColour=red\n";
  std::ofstream(dir / "bad-value.ini") << "[Slots]\nA=/dev/ttyUSB0\n[Station]\nSettle=soon\n";
  std::ofstream(dir / "twice.ini") << "[Slots]\nA=/dev/ttyUSB0\nB=/dev/ttyUSB0\n";
  std::filesystem::create_directories(dir / "folder");
  // A port and a link to it: one device under two names.
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  // A second name for the controller's port, so two --slot options can name one device in two
  // ways.
  std::filesystem::create_symlink(controller.port_name(), dir / "fixture-1");
  const std::string program = installation.dir().string();
  // Usage mistakes end with 2, and a station file or record that cannot be used ends with 3; only
  // the first line of stderr is compared.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the first line of stderr
  } cases[] = {
      {{}, 2, "vantrel-cli: station needs --slot NAME=PORT, --watch DIR or a station file with [Slots]"},
      {{"--slot", "A"}, 2, "vantrel-cli: --slot needs NAME=PORT, not 'A'"},
      {{"--slot", "A=/dev/ttyUSB0", "--slot", "A=/dev/ttyUSB1"}, 2, "vantrel-cli: --slot: slot A is given twice"},
      {{"--slot", "A=ttyUSB0", "--slot", "B=/dev/ttyUSB0"}, 2,
       "vantrel-cli: --slot: port /dev/ttyUSB0 is given twice (slots A and B)"},
      {{"--slot", "A=" + controller.port_name(), "--slot", "B=" + dir / "fixture-1"}, 2,
       "vantrel-cli: --slot: port " + dir / "fixture-1" + " is given twice (slots A and B)"},
      {{"--slot", "A=/dev/ttyUSB0", "--presence", "maybe"}, 2,
       "vantrel-cli: --presence needs 'port' or 'answer', not 'maybe'"},
      {{"--watch", dir / "absent"}, 2, "error: --watch: " + dir / "absent" + " is no folder"},
      {{"--station-file", dir / "bad-slot.ini"}, 3, "error: " + dir / "bad-slot.ini" + ":3: not a slot (NAME=PORT): 'oops'"},
      {{"--station-file", dir / "bad-key.ini"}, 3,
       "error: " + dir / "bad-key.ini" + ":2: unknown setting 'Colour' (known: Watch, Presence, Settle, Retries, "
                                         "Record, Boards, ProgramDir, Hex, Part, Pace, LockAfter, SupervisorPin, "
                                         "Operator, WorkOrder, Serial, SerialPattern, AllowRepeat, Publish, "
                                         "PublishAlarm, WhenStoreAway)"},
      {{"--station-file", dir / "bad-value.ini"}, 3,
       "error: " + dir / "bad-value.ini" + ":4: Settle needs a number of milliseconds, not 'soon'"},
      {{"--station-file", dir / "twice.ini"}, 3,
       "error: " + dir / "twice.ini" + ":3: port /dev/ttyUSB0 is given twice (slots A and B)"},
      {{"--station-file", dir / "absent.ini"}, 3, "error: " + dir / "absent.ini" + ": the station file cannot be read"},
      {{"--slot", "A=/dev/ttyUSB0", "--record", dir / "folder"}, 3,
       "error: the record cannot be opened for appending: " + dir / "folder" + ": Is a directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"station", "--program-dir", program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Every case gets --record never.jsonl unless it names its own record, so a station that
    // started by mistake would leave that file behind.
    if (std::find(args.begin(), args.end(), "--record") == args.end()) {
      args.insert(args.end(), {"--record", dir / "never.jsonl"});
    }
    SCOPED_TRACE(c.err);
    Child cli(args);
    EXPECT_EQ(cli.wait(), c.exit_code);
    const std::string err = cli.err();
    EXPECT_EQ(err.substr(0, err.find('\n')), c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "never.jsonl")) << "a station that does not start makes no record";
}


// A barcode scanner types each board's serial at the console: the board
// waits for it, a serial of another form or one that passed before (in the
// record from an earlier shift) is refused, and the serial goes into the
// record.
TEST(Station, EachBoardWaitsForItsScannedSerial) {
  Installation installation(kPart, kSmallImage);
  sim::SimulatedController controller(controller_options());
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  TempDir dir;
  const std::string record = dir / "r.jsonl";
  // An earlier shift's record already holds a pass for SN0001.
  std::ofstream(record) << R"({"time":"2026-03-01T07:05:09.042Z","slot":"A","result":"pass","exit_code":0,)"
                        << R"("duration_ms":1000,"attempt":1,"board_serial":"SN0001"})" << "\n";
  // Input::Typed gives the test the child's standard input, which type() writes to as a scanner
  // would.
  Child cli({"station", "--slot", "A=" + controller.port_name(), "--serial", "scan", "--serial-pattern", "SN[0-9]{4}",
             "--boards", "1", "--pace", "fast", "--settle", "100", "--record", record, "--json", "--operator", "Ana",
             "--program-dir", installation.dir().string()},
            Child::Input::Typed);
  // The JSON state 'scanning' shows the board is waiting for a serial.
  ASSERT_TRUE(wait_for(cli, R"("state":"scanning")")) << cli.out() << cli.err();
  ASSERT_TRUE(cli.type("sn-7\n"));
  // 'sn-7' does not match SN[0-9]{4}, so the station asks on stderr for another scan.
  ASSERT_TRUE(wait_for(cli, "A: 'sn-7' is not a serial of this line (SN[0-9]{4}); scan again", true)) << cli.err();
  ASSERT_TRUE(cli.type("SN0001\n"));
  // SN0001 matches the pattern but passed in the record before, so it is refused too.
  ASSERT_TRUE(wait_for(cli, "A: already programmed: SN0001", true)) << cli.err();
  // A fresh serial that matches lets the upload go on.
  ASSERT_TRUE(cli.type("SN0002\n"));
  ASSERT_EQ(cli.wait(), 0) << cli.err();
  EXPECT_NE(cli.err().find("A: serial SN0002"), std::string::npos) << cli.err();
  const auto records = record_of(record);
  // The old line from the earlier shift, then the new one.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["board_serial"], "SN0002");
  // The serial and the operator given on the command line both appear in the new record.
  EXPECT_EQ(records[1]["operator"], "Ana");
  EXPECT_EQ(records[1]["result"], "pass");
  EXPECT_TRUE(controller.report().completed);
}

}  // namespace
}  // namespace vantrel
