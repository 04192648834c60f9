// From a station window's command line to a running station, for every
// toolkit: the options are vantrel-cli station's (and a station file as
// the first argument), read into the same set-up and checked by it; the
// installation is loaded as the console loads it; the session starts with
// the presenter as its observer. With --simulate N (Linux) a simulated bench
// of N slots runs inside the program, its slots watched in a folder of its
// own, as `Vantrel --simulate` runs a simulated controller.
//
// Ownership: the loop, the view and the clock are the caller's and must
// outlive the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "station/station_setup.h"
#include "ui/station/station_presenter.h"

namespace vantrel::ui {

inline constexpr const char* kStationProgram = "VantrelStation";

struct StationCommandLine {
  station::StationArguments arguments;
  bool help = false;
  // A simulated bench of this many slots (1 to 64); 0: none.
  int simulate = 0;
  std::vector<int> simulate_failing;  // --simulate-fail K: every board of slot-K fails
  double simulate_fault_rate = 0.0;
  std::optional<std::uint32_t> simulate_removal_ms;
};

// The usage text, for --help and a bad argument.
std::string station_window_usage();

// Reads the arguments (without the program's name). A problem names the
// option, exit 2.
std::optional<station::SetupProblem> read_station_command_line(const std::vector<std::string>& args,
                                                                StationCommandLine& command_line);

class StationRun {
 public:
  // Nothing, with the problem in `problem` (in the console's words), when
  // the set-up, the installation, the bench or the session cannot be had.
  static std::unique_ptr<StationRun> start(const StationCommandLine& command_line, MainLoop& loop,
                                           StationWindowView& view, Clock& clock, station::SetupProblem* problem);
  ~StationRun();
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;

  StationPresenter& presenter();
  station::Station& station();
  const station::StationSetup& setup() const;
  // The simulated bench's folder; empty without one.
  const std::string& bench_folder() const;

 private:
  struct Parts;
  explicit StationRun(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantrel::ui
