// The installer window's behaviour, once for every front end, through fake
// views: the Connect dialog's stand-down, list and preselection, the Install
// command and its failures, Enter and Cancel, the upload with its outcomes,
// and start-up with the resume at the end.
#include "ui/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/ui/ui_fakes.h"

namespace vantrel::testing {
namespace {

constexpr std::uint32_t kPart = 0x0001E240;  // 123456

// The Connect dialog on screen, as a record.
class FakeConnectView final : public ui::ConnectView {
 public:
  // The log is optional; when given, every box appends "box" to it so the test can check where
  // boxes fall among the service calls and probes.
  explicit FakeConnectView(EventLog* log = nullptr) : log_(log) {}

  // Records the list and the index the dialog was told to preselect, so tests can compare both
  // against the expected upper-case list.
  void show_entries(const std::vector<std::string>& entries, int selected) override {
    shown = entries;
    selection = selected;
  }
  int selected_entry() const override { return selection; }
  void show_box(std::string_view text) override {
    boxes.emplace_back(text);
    if (log_) log_->push_back("box");
  }
  void end_dialog(bool ok) override { result = ok; }

  // Imitates a click by the shown (upper-case) text and returns the new selection. For example,
  // with shown {"COM1", "COM3"}, select("COM3") gives 1. A text not in the list gives -1, the same
  // as no selection.
  int select(const std::string& text) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == text) return selection = static_cast<int>(i);
    }
    return selection = -1;
  }

  std::vector<std::string> shown;
  // Starting at -2 lets a test tell a dialog that never filled its list from one that filled it
  // with nothing selected (-1).
  int selection = -2;  // -2: never shown
  std::vector<std::string> boxes;
  // Stays empty while the dialog is open; true after OK, false after Cancel.
  std::optional<bool> result;

 private:
  EventLog* log_;
};

// --- Connect dialog ------------------------------------------------------

class PortChoiceTest : public ::testing::Test {
 protected:
  // The port provider, the service and the view all write into this one log, so a test sees
  // service calls, listing, probing and boxes in their real order.
  EventLog log_;
  FakePortProvider ports_{&log_};
  FakeService service_{&log_};
  // Passed by reference to every PortChoice, so an accepted stand-down set by one dialog is still
  // seen by the next.
  bool stood_down_ = false;
  FakeConnectView view_{&log_};
};

// ports are name/openable pairs; shown is the exact list expected on screen; selected is the
// expected preselected text.
struct ListCase {
  const char* name;
  std::vector<FakePortProvider::Entry> ports;  // in the system's order
  std::vector<std::string> shown;              // what the list shows
  std::string selected;                        // "" for no selection
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class PortListTest : public PortChoiceTest, public ::testing::WithParamInterface<ListCase> {};

// The dialog sorts the upper-case names for display but preselects by probing in the system's
// order.
TEST_P(PortListTest, ListsSortedUpperCaseAndPreselectsTheFirstOpenable) {
  const ListCase& c = GetParam();
  ports_.ports = c.ports;
  ui::PortChoice choice(ports_, service_, stood_down_);
  choice.dialog_opened(view_);
  EXPECT_EQ(view_.shown, c.shown);
  // An empty expected text means no port opened during probing, so nothing may be preselected
  // (-1).
  if (c.selected.empty()) {
    EXPECT_EQ(view_.selection, -1);
  } else {
    ASSERT_GE(view_.selection, 0);
    EXPECT_EQ(view_.shown[static_cast<std::size_t>(view_.selection)], c.selected);
  }
}

// Sorting is plain text, so COM10 comes before COM2. Preselection follows system order, not the
// shown order. In the second case, COM4 fails and COM9 opens, so COM9 is preselected even though
// COM2, also openable, is listed first.
INSTANTIATE_TEST_SUITE_P(
    Lists, PortListTest,
    ::testing::Values(
        ListCase{"OnlyTheSecondOpens", {{"COM3", true}, {"COM1", false}}, {"COM1", "COM3"}, "COM3"},
        ListCase{"FirstOfSeveralInSystemOrder",
                 {{"COM4", false}, {"COM9", true}, {"COM2", true}},
                 {"COM2", "COM4", "COM9"},
                 "COM9"},
        ListCase{"TwoDigitNumbersSortAsText",
                 {{"COM10", false}, {"COM2", true}, {"COM1", true}},
                 {"COM1", "COM10", "COM2"},
                 "COM2"},
        ListCase{"LowerCaseNamesShownUpper",
                 {{"ttyUSB0", true}, {"ttyS0", true}},
                 {"TTYS0", "TTYUSB0"},
                 "TTYUSB0"},
        ListCase{"NoneOpens", {{"COM1", false}, {"COM2", false}}, {"COM1", "COM2"}, ""},
        ListCase{"NoPorts", {}, {}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Building the choice has no side effects; on opening, the stand-down calls come before the port
// list. COM7 is never probed because COM6 already opened.
TEST_F(PortChoiceTest, StandsDownBeforeListingAndStopsProbingAtTheFirstThatOpens) {
  ports_.ports = {{"COM5", false}, {"COM6", true}, {"COM7", true}};
  ui::PortChoice choice(ports_, service_, stood_down_);
  EXPECT_TRUE(log_.empty()) << "nothing happens before the dialog has opened";
  choice.dialog_opened(view_);
  EXPECT_EQ(log_, (EventLog{"101", "107(0)", "109(0,0)", "list", "probe COM5", "probe COM6"}));
  EXPECT_TRUE(stood_down_);
}

// First run: status 0 stops after 107 and the flag stays false. Second run: accepted, so the flag
// becomes true. Third run: result101 of 1 fails at once, yet the flag stays true because a refusal
// never clears it. No refusal ever shows a box.
TEST_F(PortChoiceTest, ARefusedStandDownIsSilentAndAnEarlierOneStays) {
  ports_.ports = {{"COM1", true}};
  service_.status107 = 0;  // not running
  ui::PortChoice(ports_, service_, stood_down_).dialog_opened(view_);
  EXPECT_FALSE(stood_down_);
  service_.status107 = ui::kServiceRunning;
  ui::PortChoice(ports_, service_, stood_down_).dialog_opened(view_);
  EXPECT_TRUE(stood_down_);
  service_.result101 = 1;
  log_.clear();
  ui::PortChoice(ports_, service_, stood_down_).dialog_opened(view_);
  EXPECT_TRUE(stood_down_) << "once accepted, it stays accepted";
  EXPECT_EQ(log_, (EventLog{"101", "list", "probe COM1"})) << "a second run repeats the calls and probing";
  EXPECT_TRUE(view_.boxes.empty());
}

// The list shows upper-case names, but OK opens the system's own spelling: picking "TTYUSB1" opens
// "ttyUSB1". take_port hands the open port out without closing it.
TEST_F(PortChoiceTest, OkOpensTheSystemsNameOfTheSelectedEntry) {
  ports_.ports = {{"ttyACM0", true}, {"ttyUSB1", true}};
  ui::PortChoice choice(ports_, service_, stood_down_);
  choice.dialog_opened(view_);
  view_.select("TTYUSB1");
  choice.ok(view_);
  EXPECT_EQ(view_.result, std::optional<bool>(true));
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"ttyUSB1"}));
  PortHandle port = choice.take_port();
  EXPECT_NE(port, nullptr);
  EXPECT_FALSE(ports_.wire->closed);
  EXPECT_TRUE(view_.boxes.empty());
}

// With selection -1, every OK is ignored: nothing is opened and no box appears. Only Cancel ends
// the dialog, and it ends with no port.
TEST_F(PortChoiceTest, OkWithNothingSelectedDoesNothing) {
  ports_.ports = {{"COM1", false}};
  ui::PortChoice choice(ports_, service_, stood_down_);
  choice.dialog_opened(view_);
  choice.ok(view_);
  choice.ok(view_);
  EXPECT_FALSE(view_.result.has_value()) << "the dialog stays open";
  EXPECT_TRUE(ports_.opened.empty());
  EXPECT_TRUE(view_.boxes.empty());
  choice.cancel(view_);
  EXPECT_EQ(view_.result, std::optional<bool>(false));
  EXPECT_EQ(choice.take_port(), nullptr);
}

// The box text must start with the fixed message, a blank line and the system's reason. opened
// keeps every attempt in order, so the failed COM2 is listed before the later COM1.
TEST_F(PortChoiceTest, APortThatFailsGivesMessage4AndTheDialogStaysOpen) {
  ports_.ports = {{"COM1", true}, {"COM2", false, "Permission denied"}};
  ui::PortChoice choice(ports_, service_, stood_down_);
  choice.dialog_opened(view_);
  view_.select("COM2");
  choice.ok(view_);
  EXPECT_FALSE(view_.result.has_value());
  ASSERT_EQ(view_.boxes.size(), 1u);
  const std::string& text = view_.boxes.front();
  EXPECT_EQ(text.rfind("Unable to open serial port, please make sure correct COM port is selected.\n\n"
                       "Permission denied",
                       0),
            0u)
      << text;
  // The technician picks the other port.
  view_.select("COM1");
  choice.ok(view_);
  EXPECT_EQ(view_.result, std::optional<bool>(true));
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"COM2", "COM1"}));
}

// The result is the fixed message alone when there is neither a reason nor diagnosis lines.
// Otherwise a blank line follows, then each diagnosis line, then the reason last, one per line.
TEST(PortOpenFailedTextTest, AddsTheDiagnosisWithTheSystemsReasonBelow) {
  const std::string busy = ui::port_open_failed_text("Device or resource busy");
  EXPECT_NE(busy.find("\n\nDevice or resource busy"), std::string::npos);
  EXPECT_EQ(busy.find("dialout"), std::string::npos);
  EXPECT_EQ(ui::port_open_failed_text(""),
            "Unable to open serial port, please make sure correct COM port is selected.");
  // The group hint is the diagnosis's (read from the device node), never
  // guessed from the reason's words.
  EXPECT_EQ(ui::port_open_failed_text("Permission denied").find("dialout"), std::string::npos);
  EXPECT_EQ(ui::port_open_failed_text("Access is denied.", {"in use by another program"}),
            "Unable to open serial port, please make sure correct COM port is selected.\n\n"
            "in use by another program\nAccess is denied.");
  EXPECT_EQ(ui::port_open_failed_text("", {"held by minicom (pid 4242)", "line 2"}),
            "Unable to open serial port, please make sure correct COM port is selected.\n\n"
            "held by minicom (pid 4242)\nline 2");
}

// Diagnoses are looked up by the system's name. A failed open puts the diagnosis above the reason.
// A port that opens but has a diagnosis still ends the dialog with OK, after a box of the form
// "SHOWN NAME: diagnosis". chosen_name gives the system's spelling.
TEST_F(PortChoiceTest, AFailedOpenShowsTheDiagnosisAndAnotherProgramOnTheOpenedPortIsNamedBeforeTheUpload) {
  ports_.ports = {{"ttyUSB1", false, "Device or resource busy"}, {"ttyUSB0", true}};
  ports_.diagnosis["ttyUSB1"] = {"held by minicom (pid 4242)"};
  ports_.diagnosis["ttyUSB0"] = {"also open in screen (pid 77): it may take the controller's answers"};
  ui::PortChoice choice(ports_, service_, stood_down_);
  choice.dialog_opened(view_);
  view_.select("TTYUSB1");
  choice.ok(view_);
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_NE(view_.boxes[0].find("selected.\n\nheld by minicom (pid 4242)\nDevice or resource busy"), std::string::npos)
      << view_.boxes[0];
  view_.select("TTYUSB0");
  choice.ok(view_);
  EXPECT_EQ(view_.result, std::optional<bool>(true));
  ASSERT_EQ(view_.boxes.size(), 2u);
  EXPECT_EQ(view_.boxes[1], "TTYUSB0: also open in screen (pid 77): it may take the controller's answers");
  EXPECT_EQ(choice.chosen_name(), "ttyUSB0");
}

// The path goes in literally, so printf-style sequences in it are shown unchanged. A nonempty
// reason follows after a blank line.
TEST(HexOpenFailedTextTest, PutsThePathInAsText) {
  EXPECT_EQ(ui::hex_open_failed_text("/x/%s %n %d.hex", ""), "Failed to open HEX File /x/%s %n %d.hex");
  EXPECT_EQ(ui::hex_open_failed_text("a.hex", "No such file or directory"),
            "Failed to open HEX File a.hex\n\nNo such file or directory");
}

// --- Main window ---------------------------------------------------------

// The main window on screen, as a record; runs the Connect dialog with a
// scripted technician and answers boxes as told.
class FakeMainWindow final : public ui::MainWindowView {
 public:
  explicit FakeMainWindow(EventLog& log) : log_(log) {}

  // What the technician does in the Connect dialog; by default OK on the
  // preselected port.
  std::function<void(ui::PortChoice&, FakeConnectView&)> in_connect = [](ui::PortChoice& choice,
                                                                        FakeConnectView& view) {
    // The default presses OK on whatever the dialog preselected; with the fixture's single
    // openable COM1, that opens COM1.
    choice.ok(view);
  };
  // Called while a box or the mismatch dialog is open; returns the answer
  // to a question (true for Yes).
  std::function<bool(const std::string&)> in_box = [](const std::string&) { return true; };

  // Each run uses a fresh FakeConnectView with no log, so boxes shown inside the dialog are copied
  // into boxes but not into the log, which gets only "connect". A dialog the script leaves open
  // counts as cancelled.
  bool run_connect_dialog(ui::PortChoice& choice) override {
    log_.push_back("connect");
    FakeConnectView view;
    choice.dialog_opened(view);
    connect_views.push_back(view.shown);
    in_connect(choice, view);
    for (const std::string& box : view.boxes) boxes.push_back(box);
    return view.result.value_or(false);
  }
  void show_upload_look() override {
    upload_look = true;
    log_.push_back("upload look");
  }
  // The scripted answer is called so a test can act while the box is open, but a plain box ignores
  // the answer; only ask_yes_no returns it.
  void show_box(std::string_view text) override {
    boxes.emplace_back(text);
    log_.push_back("box");
    in_box(std::string(text));
  }
  bool ask_yes_no(std::string_view question) override {
    questions.emplace_back(question);
    log_.push_back("question");
    return in_box(std::string(question));
  }
  // Records the (controller, software) pair in that order, then lets the script run as if a box
  // were open.
  void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) override {
    mismatches.emplace_back(controller_type, software_type);
    log_.push_back("mismatch");
    in_box("mismatch");
  }
  void set_status(std::string_view text) override { status_ = text; }
  void set_progress(int position) override { progress_ = position; }
  void set_progress_range(int low, int high) override { range = {low, high}; }
  void start_timer() override { timer_on = true; }
  void stop_timer() override { timer_on = false; }
  void start_wake_poll() override {
    wake_poll_on = true;
    log_.push_back("poll on");
  }
  void stop_wake_poll() override {
    wake_poll_on = false;
    log_.push_back("poll off");
  }
  void end_window(WindowResult r) override {
    result = r;
    log_.push_back(r == WindowResult::Ok ? "end OK" : "end Cancel");
  }

  bool upload_look = false;
  bool timer_on = false;
  bool wake_poll_on = false;
  // Starts at a value the window never sets, so a test can tell whether any status was written.
  std::string status_ = "Static";
  int progress_ = 0;
  std::pair<int, int> range{0, 0};
  std::vector<std::vector<std::string>> connect_views;
  std::vector<std::string> boxes;
  std::vector<std::string> questions;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> mismatches;
  std::optional<WindowResult> result;

 private:
  EventLog& log_;
};

// Box texts are compared exactly, character for character, with what the window shows.
const std::string kMessage3 = "Program Successfully uploaded to the controler.";
const std::string kMessage5 = "Error received from controller.  Verify the microcontroller is compatible.";
const std::string kQuestion = "Do you want to cancel upload?";

class InstallerWindowTest : public ::testing::Test {
 protected:
  // One openable COM1 means the default OK in the Connect dialog always opens a port.
  void SetUp() override { ports_.ports = {{"COM1", true}}; }

  // Writes the settings file, then builds a new window. Assigning to window_ destroys any earlier
  // window, which releases the port it held. The config is read from the folder just written.
  ui::InstallerWindow& window(const std::string& hex_name = "fw.hex", const std::string& extra_settings = {}) {
    folder_.settings(hex_name, extra_settings);
    window_ = std::make_unique<ui::InstallerWindow>(view_, ports_, clock_, service_, stood_down_);
    window_->set_config(load_install_config(folder_.path()));
    return *window_;
  }

  // Runs the timer as the window's would, until it stops or the window ends.
  int run_ticks(int limit = 10000) {
    int ticks = 0;
    while (view_.timer_on && !view_.result && ticks < limit) {
      clock_.now += kTickPeriodMs;
      window_->tick();
      ++ticks;
    }
    return ticks;
  }

  InstallFolder folder_;
  EventLog log_;
  FakePortProvider ports_;
  FakeClock clock_;
  FakeService service_;
  bool stood_down_ = false;
  FakeMainWindow view_{log_};
  std::unique_ptr<ui::InstallerWindow> window_;
};

TEST_F(InstallerWindowTest, TakesTheSettingsTexts) {
  // ForceSN=77 becomes expected_part_number 77. The version, date and the two description lines
  // come from the default settings that InstallFolder writes.
  ui::InstallerWindow& w = window("fw.hex", "ForceSN=77\n");
  EXPECT_EQ(w.version_text, "4.10");
  EXPECT_EQ(w.date_text, "2026-12-01");
  EXPECT_EQ(w.install_line1, "Uploads controller program 4.10");
  EXPECT_EQ(w.install_line2, "for Kessmark K2000 micro controllers.");
  EXPECT_EQ(w.expected_part_number, 77u);
  EXPECT_NE(w.hex_path.find("fw.hex"), std::string::npos);
  EXPECT_TRUE(w.paints_description());
}

// The same upload at either pace; the settings' UploadPace key chooses it.
struct PaceCase {
  const char* name;
  const char* settings;
  UploadPace pace;
  int ticks;  // to the end of the upload
};

class InstallerPaceTest : public InstallerWindowTest, public ::testing::WithParamInterface<PaceCase> {};

// The same three-block file with part number kPart is uploaded at each pace. The port is closed at
// the end, and the window ends OK after message 3.
TEST_P(InstallerPaceTest, WholeUploadEndsWithMessage3AndClosesThePort) {
  const PaceCase& c = GetParam();
  folder_.write("data/fw.hex", hex_text(3, kPart));
  ui::InstallerWindow& w = window("fw.hex", c.settings);
  EXPECT_EQ(w.upload_pace, c.pace);
  w.install();
  EXPECT_EQ(w.sequence().pace(), c.pace);
  EXPECT_TRUE(w.upload_look());
  EXPECT_FALSE(w.paints_description());
  // Progress is set to run from 0 to 100 for the upload.
  EXPECT_EQ(view_.range, (std::pair<int, int>{0, 100}));
  EXPECT_EQ(run_ticks(), c.ticks);
  EXPECT_EQ(log_, (EventLog{"connect", "upload look", "box", "end OK"}));
  EXPECT_EQ(view_.boxes, (std::vector<std::string>{kMessage3}));
  EXPECT_EQ(view_.status_, "Upload Complete...");
  EXPECT_EQ(view_.progress_, 100);
  EXPECT_FALSE(view_.timer_on);
  EXPECT_TRUE(ports_.wire->closed);
  // Part-number request, upload request, three data blocks and the all-0xFF block.
  ASSERT_EQ(ports_.wire->writes.size(), 6u);
  // writes[2] is the first data block, which goes out at kBlockBaud.
  EXPECT_EQ(ports_.wire->writes[2].baud, kBlockBaud);
}

// The faithful pace takes 11 ticks for three blocks. "UploadPace=quick" is not recognised and
// falls back to Faithful, the same as having no key.
INSTANTIATE_TEST_SUITE_P(
    Settings, InstallerPaceTest,
    ::testing::Values(PaceCase{"NoKey", "", UploadPace::Faithful, 2 + 2 + 2 * 3 + 1},
                      // Requests and the switch in the first tick, every block after the settle time.
                      PaceCase{"Fast", "UploadPace=fast\n", UploadPace::Fast, 2},
                      PaceCase{"OtherValue", "UploadPace=quick\n", UploadPace::Faithful, 2 + 2 + 2 * 3 + 1}),
    [](const ::testing::TestParamInfo<PaceCase>& p) { return std::string(p.param.name); });

// The window's second timer: asked for in the fast pace on a port that
// cannot wake the upload (a Win32 port), and its periods move the upload on
// between ticks.
struct WakePollWindowCase {
  // port_wakes sets whether the fake port can wake the upload; fast is whether a poll period sends
  // the upload request at once; polled is whether the second timer is expected.
  const char* name;
  const char* settings;
  bool port_wakes;
  bool fast;
  bool polled;
};

class InstallerWakePollTest : public InstallerWindowTest,
                              public ::testing::WithParamInterface<WakePollWindowCase> {};

// With auto_answer off, the first tick sends only the part-number request. The reply is then
// queued by hand and one poll period is run directly, even where no poll timer was started.
TEST_P(InstallerWakePollTest, SecondTimerOnlyForTheFastPaceOnAPortWithoutWakes) {
  const WakePollWindowCase& c = GetParam();
  folder_.write("data/fw.hex", hex_text(3, kPart));
  ui::InstallerWindow& w = window("fw.hex", c.settings);
  ports_.wire->wakes = c.port_wakes;
  ports_.wire->auto_answer = false;
  w.install();
  EXPECT_EQ(view_.wake_poll_on, c.polled);
  run_ticks(1);
  ASSERT_EQ(ports_.wire->writes.size(), 1u) << "the part-number request";
  // The reply arrives between ticks: a period of the poll takes it in the
  // fast pace and sends the upload request at once.
  ports_.wire->queue(Wire::reply_for(kPart));
  ports_.wire->auto_answer = true;
  w.wake_poll();
  // Only the fast pace acts inside the poll period; the faithful pace waits for the next tick.
  EXPECT_EQ(ports_.wire->writes.size(), c.fast ? 2u : 1u);
  run_ticks();
  EXPECT_EQ(view_.boxes, (std::vector<std::string>{kMessage3}));
  EXPECT_FALSE(view_.wake_poll_on) << "the second timer ends with the upload";
  // When polled, the second timer is started and stopped once each; otherwise neither happens.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "poll on"), c.polled ? 1 : 0);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "poll off"), c.polled ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    PaceAndPort, InstallerWakePollTest,
    ::testing::Values(WakePollWindowCase{"FastPortWithoutWakes", "UploadPace=fast\n", false, true, true},
                      WakePollWindowCase{"FastWakingPort", "UploadPace=fast\n", true, true, false},
                      WakePollWindowCase{"FaithfulPortWithoutWakes", "", false, false, false}),
    [](const ::testing::TestParamInfo<WakePollWindowCase>& p) { return std::string(p.param.name); });

// enter() gives the Install command, so both it and install() open the Connect dialog, which gives
// the two "connect" entries. A cancelled dialog opens no port and keeps the first look.
TEST_F(InstallerWindowTest, CancellingConnectKeepsTheFirstLookAndTheCommandCanBeGivenAgain) {
  ui::InstallerWindow& w = window();
  view_.in_connect = [](ui::PortChoice& choice, FakeConnectView& v) { choice.cancel(v); };
  w.enter();
  EXPECT_FALSE(w.upload_look());
  EXPECT_TRUE(ports_.opened.empty());
  w.install();
  EXPECT_EQ(log_, (EventLog{"connect", "connect"}));
  // Cancel before any upload: the window ends at once, without a question.
  w.cancel();
  EXPECT_EQ(view_.result, std::optional<WindowResult>(WindowResult::Cancel));
  EXPECT_TRUE(view_.questions.empty());
}

// The port is opened first, then closed again when the file cannot be opened, so holds_port is
// false. Each new command opens a port again, so opened grows to two.
TEST_F(InstallerWindowTest, HexFileThatCannotBeOpenedKeepsTheFirstLookAndClosesThePort) {
  ui::InstallerWindow& w = window("missing %s %n %d.hex");
  w.install();
  EXPECT_FALSE(w.upload_look());
  EXPECT_TRUE(ports_.wire->closed);
  EXPECT_FALSE(w.holds_port());
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].rfind("Failed to open HEX File " + w.hex_path + "\n\n", 0), 0u) << view_.boxes[0];
  // The command can be given again.
  w.install();
  EXPECT_EQ(log_, (EventLog{"connect", "box", "connect", "box"}));
  EXPECT_EQ(ports_.opened.size(), 2u);
}

// The controller never answers, so three ticks leave the upload waiting for the part number. Later
// enter() and install() calls are ignored: one port per window run.
TEST_F(InstallerWindowTest, EnterDuringTheUploadDoesNothingAndCancelAsks) {
  folder_.write("data/fw.hex", hex_text(2, kPart));
  ui::InstallerWindow& w = window();
  ports_.wire->auto_answer = false;  // the controller never answers
  w.enter();
  run_ticks(3);
  ASSERT_EQ(w.sequence().state(), UploadState::AwaitPartNumber);
  w.enter();
  w.install();
  EXPECT_EQ(ports_.opened.size(), 1u) << "one upload per run of the window";

  // Answering No leaves the timer, the state and the window as they were.
  view_.in_box = [](const std::string&) { return false; };
  w.cancel();
  EXPECT_TRUE(view_.timer_on) << "answered No: the upload goes on";
  EXPECT_EQ(w.sequence().state(), UploadState::AwaitPartNumber);
  EXPECT_FALSE(view_.result.has_value());

  // Answering Yes asks the same question again, then ends with Cancel, closes the port and stops
  // the timer.
  view_.in_box = [](const std::string&) { return true; };
  w.cancel();
  EXPECT_EQ(view_.questions, (std::vector<std::string>{kQuestion, kQuestion}));
  EXPECT_EQ(view_.result, std::optional<WindowResult>(WindowResult::Cancel));
  EXPECT_TRUE(ports_.wire->closed) << "a confirmed cancel closes the port";
  EXPECT_FALSE(view_.timer_on);
}

TEST_F(InstallerWindowTest, CancelAfterANakClosesWithoutAQuestionAndTheWindowKeepsThePortTillItGoes) {
  folder_.write("data/fw.hex", hex_text(2, kPart));
  ui::InstallerWindow& w = window();
  // Only a frame the size of the upload request gets a NAK; returning false leaves every other
  // frame to the fake's usual answers.
  ports_.wire->on_frame = [&](const std::vector<std::uint8_t>& frame) {
    if (frame.size() != UploadRequest.size()) return false;
    ports_.wire->input.push_back(NAK);
    return true;
  };
  w.install();
  // After the NAK, message 5 and the failure status are shown, but the port stays open. Cancel
  // then ends without a question, and the port closes only when the window object is destroyed.
  run_ticks(20);
  EXPECT_EQ(view_.boxes, (std::vector<std::string>{kMessage5}));
  EXPECT_EQ(view_.status_, "Load Failed.  Exit and try again.");
  EXPECT_FALSE(ports_.wire->closed) << "the port stays open after a NAK";
  w.cancel();
  EXPECT_TRUE(view_.questions.empty());
  EXPECT_EQ(view_.result, std::optional<WindowResult>(WindowResult::Cancel));
  window_.reset();
  EXPECT_TRUE(ports_.wire->closed);
}

TEST_F(InstallerWindowTest, ADeviceThatWentAwayGivesMessage6WithTheSystemsReasonAtOnce) {
  folder_.write("data/fw.hex", hex_text(2, kPart));
  ui::InstallerWindow& w = window();
  w.install();
  // Mid-transfer: the first block has gone out and its answer is awaited.
  ports_.wire->on_frame = [](const std::vector<std::uint8_t>& frame) { return frame.size() == kBlockFrameSize; };
  run_ticks(8);
  ASSERT_EQ(w.sequence().state(), UploadState::AwaitAck);
  ASSERT_EQ(ports_.wire->writes.size(), 3u);
  // With the wire failing, the very next tick ends the upload with NoResponse, a blank line and
  // the system's reason.
  ports_.wire->failure = "Input/output error";
  EXPECT_EQ(run_ticks(), 1);
  EXPECT_EQ(view_.boxes, (std::vector<std::string>{std::string(message_text(MessageId::NoResponse)) +
                                                   "\n\nInput/output error"}));
  EXPECT_FALSE(view_.timer_on);
}

// The explanation lines go after a blank line, followed by the reason if there is one. explained
// records each request as "NAME kind: reason". Silence gives "no response" with an empty reason; a
// failure gives "vanished" with its reason.
TEST_F(InstallerWindowTest, MessagesFiveAndSixCarryTheDiagnosisOfTheChosenPort) {
  folder_.write("data/fw.hex", hex_text(2, kPart));
  ports_.explanation = {"ModemManager is running"};
  {
    ui::InstallerWindow& w = window();
    w.install();
    ports_.wire->on_frame = [](const std::vector<std::uint8_t>&) { return true; };  // silence
    run_ticks();
    EXPECT_EQ(view_.boxes,
              (std::vector<std::string>{std::string(message_text(MessageId::NoResponse)) + "\n\nModemManager is running"}));
    EXPECT_EQ(ports_.explained, (std::vector<std::string>{"COM1 no response: "}));
  }
  // Clearing the records means the second run is checked on its own.
  view_.boxes.clear();
  ports_.explained.clear();
  ports_.wire->failure = "Input/output error";
  ui::InstallerWindow& w = window();
  w.install();
  run_ticks();
  EXPECT_EQ(view_.boxes, (std::vector<std::string>{std::string(message_text(MessageId::NoResponse)) +
                                                   "\n\nModemManager is running\nInput/output error"}));
  EXPECT_EQ(ports_.explained, (std::vector<std::string>{"COM1 vanished: Input/output error"}));
}

// The file carries no part number, and ForceSN=-1 wraps to 4294967295 as an unsigned 32-bit value.
// The controller reports 0x0001E241, which is 123457, so the mismatch dialog gets (123457,
// 4294967295). The window then ends OK, with no message 3 and the port closed.
TEST_F(InstallerWindowTest, AnotherControllerGetsTheMismatchDialogAndTheWindowEnds) {
  folder_.write("data/fw.hex", hex_text(2));
  ui::InstallerWindow& w = window("fw.hex", "ForceSN=-1\n");
  ports_.wire->part_number = 0x0001E241;
  w.install();
  run_ticks();
  EXPECT_EQ(view_.mismatches, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{123457u, 4294967295u}}));
  EXPECT_EQ(view_.result, std::optional<WindowResult>(WindowResult::Ok));
  EXPECT_TRUE(view_.boxes.empty()) << "no message 3 after a mismatch";
  EXPECT_TRUE(ports_.wire->closed);
}

// message_start is the text expected before the path; detail is a piece that must appear anywhere
// in the box.
struct BadHexCase {
  const char* name;
  std::string text;
  std::string message_start;
  std::string detail;
};

void PrintTo(const BadHexCase& c, std::ostream* out) { *out << c.name; }

// Every block holds one byte other than 0xFF: nothing ends the upload.
std::string hex_without_empty_block() {
  std::string text;
  unsigned segment = 0;
  for (unsigned block = 0; block < kWholeBlocks; ++block) {
    const unsigned address = block * 256;
    if ((address >> 16) != segment) {
      segment = address >> 16;
      text += testing::hex_record(4, 0, {0, static_cast<std::uint8_t>(segment)}) + "\n";
    }
    text += testing::hex_record(0, static_cast<std::uint16_t>(address & 0xFFFF), {0x00}) + "\n";
  }
  return text;
}

class BadHexTest : public InstallerWindowTest, public ::testing::WithParamInterface<BadHexCase> {};

// The file is read after the port opens and the upload look is shown. A bad file leaves the
// sequence Idle, with no timer and nothing written, while the window keeps the port open.
TEST_P(BadHexTest, ShowsWhyKeepsThePortAndStartsNoUpload) {
  const BadHexCase& c = GetParam();
  folder_.write("data/fw.hex", c.text);
  ui::InstallerWindow& w = window();
  w.install();
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].rfind(c.message_start + w.hex_path, 0), 0u) << view_.boxes[0];
  EXPECT_NE(view_.boxes[0].find(c.detail), std::string::npos) << view_.boxes[0];
  EXPECT_TRUE(w.upload_look());
  EXPECT_EQ(view_.status_, "Preparing data for Upload...");
  EXPECT_EQ(w.sequence().state(), UploadState::Idle);
  EXPECT_FALSE(view_.timer_on);
  EXPECT_TRUE(w.holds_port());
  EXPECT_FALSE(ports_.wire->closed);
  EXPECT_TRUE(ports_.wire->writes.empty());
  // Cancel closes the window at once; the port goes with it.
  w.cancel();
  EXPECT_TRUE(view_.questions.empty());
  EXPECT_EQ(view_.result, std::optional<WindowResult>(WindowResult::Cancel));
  window_.reset();
  EXPECT_TRUE(ports_.wire->closed);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadHexTest,
    ::testing::Values(BadHexCase{"BadChecksum", ":0400000001020304F0\n", "Failed to load HEX File ", "line 1: "},
                      BadHexCase{"NoEmptyBlock", hex_without_empty_block(), "The HEX File ",
                                 "no empty 256-byte block"}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Start-up and end ----------------------------------------------------

// An application whose main window opens the Connect dialog (or not) and
// then is cancelled.
class FakeApplication final : public ui::ApplicationView {
 public:
  // Holds the test's port provider, service and flag by reference, so the window it builds shares
  // them with run_installer.
  FakeApplication(PortProvider& ports, ui::ServiceControl& service, bool& stood_down, bool open_connect)
      : ports_(ports), service_(service), stood_down_(stood_down), open_connect_(open_connect) {}

  // Builds a window with its own log, view and clock, and a script that cancels the Connect
  // dialog. It records the version text, optionally gives the Install command, then cancels. ended
  // shows whether the window set a result.
  void run_main_window(const InstallConfig& config) override {
    EventLog log;
    FakeMainWindow view(log);
    view.in_connect = [](ui::PortChoice& choice, FakeConnectView& v) { choice.cancel(v); };
    FakeClock clock;
    ui::InstallerWindow window(view, ports_, clock, service_, stood_down_);
    window.set_config(config);
    version_seen = window.version_text;
    if (open_connect_) window.install();
    window.cancel();
    ended = view.result.has_value();
  }

  std::string version_seen;
  bool ended = false;

 private:
  PortProvider& ports_;
  ui::ServiceControl& service_;
  bool& stood_down_;
  bool open_connect_;
};

struct ResumeCase {
  const char* name;
  std::uint32_t service_status;  // 1: running, so the stand-down is accepted
  bool open_connect;             // whether the technician gets as far as the Connect dialog
  std::vector<std::string> calls;
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {};

// The stand-down happens only when the Connect dialog opens, so a run that never reaches it makes
// no service calls. The closing resume 109(1,0) follows only an accepted stand-down. The dialog is
// always cancelled, so no port is opened, and run_installer returns false.
TEST_P(ResumeTest, ReadsTheSettingsAndResumesExactlyWhenTheStandDownWasAccepted) {
  const ResumeCase& c = GetParam();
  InstallFolder folder;
  folder.settings("fw.hex");
  FakeService service;
  service.status107 = c.service_status;
  FakePortProvider ports;
  ports.ports = {{"COM1", true}};
  bool stood_down = false;
  FakeApplication app(ports, service, stood_down, c.open_connect);
  EXPECT_FALSE(ui::run_installer(app, folder.path(), service, stood_down));
  EXPECT_EQ(app.version_seen, "4.10");
  EXPECT_TRUE(app.ended);
  EXPECT_EQ(service.calls, c.calls);
  EXPECT_TRUE(ports.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ResumeTest,
    ::testing::Values(ResumeCase{"Accepted", 1, true, {"101", "107(0)", "109(0,0)", "109(1,0)"}},
                      ResumeCase{"NotRunning", 0, true, {"101", "107(0)"}},
                      ResumeCase{"NeverConnected", 1, false, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::testing
