// Vantrel.exe, the Windows window, end to end under wine: the simulated
// controller runs here on a pseudo-terminal, the window reaches it through a
// wine COM port mapped to that terminal, and a small Win32 driver
// (tests/ui/win32/window_driver.cpp, run under wine) works the window as a
// technician would and checks what the running windows show. When the driver
// asks, this test moves and presses the session display's pointer (XTest), as
// a technician's mouse would, and tells it the processor time of the
// program's process.
//
// A Linux program run by the Windows test stage (scripts/test) inside the
// wine session of scripts/wine-session: it needs VANTREL_WINE_PORTS (the
// folder of the session's port links) and VANTREL_WINDOWS_BIN (the Windows
// build's bin folder; the driver and the stand-in HSAPI.dll lie in the
// tests-bin folder beside it). Screenshots go to <Windows build>/screenshots.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/installation.h"
#include "sim/simulated_controller.h"
#include "tests/support/child_process.h"
#include "tests/support/wine_session.h"

// Last: Xlib's macros (None, Status, True...) stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComPort = "COM5";  // one of the session's ports
constexpr int kDriverLimitS = 240;        // seconds for one run of the driver

using test::read_text;
using test::windows_path;
std::string env(const char* name) { return test::session_env(name); }

// A program folder as on the distribution medium: Vantrel.exe and the
// sample Data folder, and HSAPI.dll beside them when asked for.
class ProgramFolder {
 public:
  explicit ProgramFolder(bool with_service) {
    char pattern[] = "/tmp/vantrel-wine-window-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const fs::path bin = env("VANTREL_WINDOWS_BIN");
    fs::copy_file(bin / "Vantrel.exe", dir_ / "Vantrel.exe");
    fs::copy(fs::path(VANTREL_SOURCE_DIR) / "Data", dir_ / "Data", fs::copy_options::recursive);
    if (with_service) fs::copy_file(tests_bin() / "HSAPI.dll", dir_ / "HSAPI.dll");
  }
  ~ProgramFolder() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const fs::path& path() const { return dir_; }
  fs::path service_log() const { return dir_ / "hsapi.log"; }

  static fs::path tests_bin() { return fs::path(env("VANTREL_WINDOWS_BIN")).parent_path() / "tests-bin"; }

 private:
  fs::path dir_;
};

// The session display's pointer, moved and pressed through the XTest
// extension: the X server then sends wine the same events as for a
// technician's mouse.
class XMouse {
 public:
  XMouse() : display_(XOpenDisplay(nullptr)) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (display_ != nullptr &&
        XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) == False) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  ~XMouse() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XMouse(const XMouse&) = delete;
  XMouse& operator=(const XMouse&) = delete;

  // "move X Y" (screen pixels), "down" or "up" (the left button). True once
  // the X server has taken it. A move goes the way a hand moves a mouse: in
  // small steps along the line, not in one jump, so that the windows it
  // crosses see it pass.
  bool carry_out(const std::string& action) {
    if (display_ == nullptr) return false;
    std::istringstream words(action);
    std::string verb;
    words >> verb;
    if (verb == "move") {
      int x = 0, y = 0;
      if (!(words >> x >> y)) return false;
      glide_to(x, y);
    } else if (verb == "down" || verb == "up") {
      XTestFakeButtonEvent(display_, 1, verb == "down" ? True : False, CurrentTime);
    } else {
      return false;
    }
    XSync(display_, False);
    return true;
  }

 private:
  static constexpr int kStepPixels = 12;  // at most, per motion event
  static constexpr auto kStepPause = std::chrono::milliseconds(4);

  void glide_to(int x, int y) {
    Window root = 0, child = 0;
    int from_x = x, from_y = y, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &from_x, &from_y, &window_x, &window_y,
                  &buttons);
    const int steps = std::max(1, std::max(std::abs(x - from_x), std::abs(y - from_y)) / kStepPixels);
    for (int i = 1; i <= steps; ++i) {
      XTestFakeMotionEvent(display_, -1, from_x + (x - from_x) * i / steps, from_y + (y - from_y) * i / steps,
                           CurrentTime);
      XSync(display_, False);
      if (i < steps) std::this_thread::sleep_for(kStepPause);
    }
  }

  Display* display_;
};

// The processor time the system has charged to the process whose program
// (its first argument, as wine shows it) is `program`, in milliseconds; -1
// when there is none.
double cpu_ms_of(const std::string& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string first = read_text(entry.path() / "cmdline");
    first = first.substr(0, first.find('\0'));
    while (!first.empty() && first.back() == ' ') first.pop_back();  // wine pads it
    if (first != program) continue;
    // After the command's name in parentheses: state is field 3, utime 14,
    // stime 15.
    const std::string stat = read_text(entry.path() / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return -1;
}

// Carries out the driver's requests while it runs (see class TestHost in
// tests/ui/win32/window_driver.cpp): each line "host N REQUEST" of its
// output is answered by the file N in `dir`. `program` is the Windows path of
// the program the driver works.
class HostService {
 public:
  HostService(const test::ChildProcess& driver, fs::path dir, std::string program)
      : driver_(driver), dir_(std::move(dir)), program_(std::move(program)), thread_([this] { serve(); }) {}
  ~HostService() {
    stop_ = true;
    thread_.join();
  }
  HostService(const HostService&) = delete;
  HostService& operator=(const HostService&) = delete;

 private:
  std::string answer(const std::string& request) {
    if (request == "cpu") {
      const double ms = cpu_ms_of(program_);
      return ms < 0 ? "failed: no process " + program_ : "ok " + std::to_string(ms);
    }
    if (!mouse_) mouse_ = std::make_unique<XMouse>();  // the display is opened at the first request
    return mouse_->carry_out(request) ? "ok" : "failed";
  }

  void serve() {
    std::size_t answered = 0;
    while (!stop_) {
      const std::string output = driver_.out();
      std::size_t seen = 0;
      std::size_t at = 0;
      for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = output.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("host ", 0) != 0 || seen++ < answered) continue;
        std::istringstream words(line.substr(5));
        std::string number, request;
        words >> number;
        std::getline(words >> std::ws, request);
        std::ofstream(dir_ / (number + ".new")) << answer(request);
        fs::rename(dir_ / (number + ".new"), dir_ / number);  // whole, or not there
        ++answered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  const test::ChildProcess& driver_;
  const fs::path dir_;
  const std::string program_;
  std::unique_ptr<XMouse> mouse_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct DriverRun {
  int exit_code = -1;
  std::string output;
};

// Runs the driver under wine with extra environment variables; its output
// goes to the test log as well.
// Screenshots go to `shots`.
DriverRun run_driver(const ProgramFolder& folder, const fs::path& shots, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env) {
  fs::create_directories(shots);
  std::vector<std::string> all = {(ProgramFolder::tests_bin() / "window_driver.exe").string(),
                                  windows_path(folder.path() / "Vantrel.exe"), windows_path(shots)};
  all.insert(all.end(), args.begin(), args.end());
  // Where the answers to the driver's requests go.
  const fs::path host_dir = folder.path() / "host";
  fs::create_directories(host_dir);
  std::vector<std::string> environment = extra_env;
  environment.push_back("VANTREL_HOST_DIR=" + windows_path(host_dir));
  test::ChildProcess driver(test::wine_launcher(), all, environment);
  DriverRun run;
  if (!driver.started()) return run;
  {
    HostService host(driver, host_dir, windows_path(folder.path() / "Vantrel.exe"));
    run.exit_code = driver.wait(std::chrono::seconds(kDriverLimitS));
  }
  run.output = driver.out() + driver.raw_err();
  if (run.exit_code == -1) run.output += "\n(driver killed after " + std::to_string(kDriverLimitS) + " s, or ended by a signal)";
  std::cout << run.output;
  return run;
}

class WineWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::in_wine_session()) {
      GTEST_FAIL() << "run inside the wine session of scripts/wine-session (scripts/test does)";
    }
    // Xvfb has no window manager: wine draws the captions and frames itself,
    // so that the screenshots show them.
    static const int decorated = std::system(
        ("'" + std::string(VANTREL_SOURCE_DIR) +
         "/scripts/wine' reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1")
            .c_str());
    static_cast<void>(decorated);
  }
};

TEST_F(WineWindowTest, TechnicianUploadsWithReturnAndTheControllerReceivesTheImage) {
  ProgramFolder folder(true);
  const Installation installation = load_installation(folder.path().string());
  ASSERT_TRUE(installation.load) << installation.load.reason;
  sim::SimOptions options;
  options.part_number = installation.expected_part_number;
  sim::SimulatedController controller(options);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  test::ComPortMapping mapping(kComPort, controller.port_name());

  const fs::path shots = fs::path(env("VANTREL_WINDOWS_BIN")).parent_path() / "screenshots";
  const DriverRun run = run_driver(folder, shots, {"upload", kComPort},
                                   {"VANTREL_HSAPI_LOG=" + windows_path(folder.service_log()),
                                    "VANTREL_EXPECT_HSAPI=accepted"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;

  ASSERT_TRUE(controller.wait_finished(5000));
  const sim::SimReport report = controller.report();
  EXPECT_TRUE(report.completed);
  EXPECT_TRUE(report.problems.empty()) << (report.problems.empty() ? "" : report.problems.front());
  const std::uint32_t extent = installation.image->extent;
  ASSERT_EQ(report.image.size(), extent);
  EXPECT_TRUE(std::equal(report.image.begin(), report.image.end(), installation.image->bytes.begin()))
      << "the controller received another image";
  EXPECT_EQ(read_text(folder.service_log()), "101\n107 0 word\n109 0 0\n109 1 0\n");
}

TEST_F(WineWindowTest, AControllerOfAnotherTypeGetsTheMismatchDialogAndTheProgramEnds) {
  ProgramFolder folder(false);
  const Installation installation = load_installation(folder.path().string());
  ASSERT_TRUE(installation.load) << installation.load.reason;
  sim::SimOptions options;
  options.part_number = installation.expected_part_number + 1;
  sim::SimulatedController controller(options);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  test::ComPortMapping mapping(kComPort, controller.port_name());

  const fs::path shots = fs::path(env("VANTREL_WINDOWS_BIN")).parent_path() / "screenshots";
  const DriverRun run = run_driver(folder, shots,
                                   {"mismatch", kComPort, std::to_string(options.part_number),
                                    std::to_string(installation.expected_part_number)},
                                   {});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  EXPECT_FALSE(controller.report().upload_requested) << "nothing is sent to another controller";
}

// The picture button worked with the mouse, as a technician clicks it: its
// three looks read back from the screen, a press released beside it, the
// program idle while the pointer rests on it, and a table of clicks that
// each open Connect once. One run of the driver for all of it: each start of
// wine costs seconds.
TEST_F(WineWindowTest, TheMouseClicksThePictureButtonAndItShowsEachLook) {
  ProgramFolder folder(false);
  const fs::path shots = fs::path(env("VANTREL_WINDOWS_BIN")).parent_path() / "screenshots";
  for (const char* look : {"normal", "hover", "pressed"}) {
    fs::remove(shots / ("win32_button_" + std::string(look) + ".bmp"));
  }
  const DriverRun run = run_driver(folder, shots, {"button"}, {});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  for (const char* rest :
       {"ok the pointer over the button, resting", "ok back over the button after a press, resting"}) {
    EXPECT_NE(run.output.find(rest), std::string::npos) << rest << "\n" << run.output;
  }
  // The driver's table holds four clicks: each must have been tried.
  std::istringstream lines(run.output);
  int clicks_opened = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool opened = line.find(" on the button opens \"Connect\"") != std::string::npos;
    if (line.rfind("ok ", 0) == 0 && opened) ++clicks_opened;
  }
  EXPECT_EQ(clicks_opened, 4) << run.output;
  for (const char* look : {"normal", "hover", "pressed"}) {
    EXPECT_TRUE(fs::exists(shots / ("win32_button_" + std::string(look) + ".bmp"))) << look;
  }
}

TEST_F(WineWindowTest, F1WithoutAHelpPageSaysSo) {
  ProgramFolder folder(false);  // no Vantrel.html beside the program
  const DriverRun run = run_driver(folder, folder.path() / "screenshots", {"help-missing"}, {});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
}

TEST_F(WineWindowTest, TheProgramFileCarriesItsTemplatesTextsPicturesIconManifestAndVersion) {
  ProgramFolder folder(false);
  const DriverRun run = run_driver(folder, folder.path() / "screenshots", {"resources"}, {});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ok icon 128"), std::string::npos) << run.output;
}

struct ServiceCase {
  const char* name;
  bool with_library;
  const char* status_word;  // what 107 reports; "1" is running
  const char* expect;       // VANTREL_EXPECT_HSAPI for the driver
  const char* log;          // the whole call log afterwards
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

class WineServiceTest : public WineWindowTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(WineServiceTest, ConnectAndCancelMakesTheCallsInOrderAndResumesOnlyAnAcceptedStandDown) {
  const ServiceCase& c = GetParam();
  ProgramFolder folder(c.with_library);
  const DriverRun run = run_driver(folder, folder.path() / "screenshots", {"connect-cancel"},
                                   {"VANTREL_HSAPI_LOG=" + windows_path(folder.service_log()),
                                    std::string("VANTREL_HSAPI_STATUS=") + c.status_word,
                                    std::string("VANTREL_EXPECT_HSAPI=") + c.expect});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  EXPECT_EQ(read_text(folder.service_log()), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Services, WineServiceTest,
    ::testing::Values(ServiceCase{"Accepted", true, "1", "accepted", "101\n107 0 word\n109 0 0\n109 1 0\n"},
                      ServiceCase{"NotRunning", true, "0", "refused", "101\n107 0 word\n"},
                      ServiceCase{"NoLibrary", false, "1", "absent", ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel
