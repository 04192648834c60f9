// Vantrel.exe, the Windows window, end to end under wine: the simulated
// controller runs here on a pseudo-terminal, the window reaches it through a
// wine COM port mapped to that terminal, and a small Win32 driver
// (tests/ui/win32/window_driver.cpp, run under wine) works the window as a
// technician would and checks what the running windows show.
//
// A Linux program run by the Windows test stage (scripts/test) inside the
// wine session of scripts/wine-session: it needs VANTREL_WINE_PORTS (the
// folder of the session's port links) and VANTREL_WINDOWS_BIN (the Windows
// build's bin folder; the driver and the stand-in HSAPI.dll lie in the
// tests-bin folder beside it). Screenshots go to <Windows build>/screenshots.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/installation.h"
#include "sim/simulated_controller.h"
#include "tests/support/child_process.h"
#include "tests/support/wine_session.h"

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
  test::ChildProcess driver(test::wine_launcher(), all, extra_env);
  DriverRun run;
  if (!driver.started()) return run;
  run.exit_code = driver.wait(std::chrono::seconds(kDriverLimitS));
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
