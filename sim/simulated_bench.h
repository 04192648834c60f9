// A station's fixture of simulated boards (Linux): `vantrel-cli simulate
// --bench` and the station window's --simulate both play it.
//
// Each of the N slots holds one board at a time: a simulated controller
// whose pseudo-terminal appears as the link DIR/slot-K ("plugged"). The
// bench sees the station open and close the terminal (inotify on the
// terminal's device); once the station has closed it and kept it closed for
// kBenchSettledMs (no further attempt follows), the result is in, and after
// the removal time the link goes and the board is "taken out". The next
// board is plugged kBenchPlugGapMs later, until M boards have been through.
//
// A fraction P of the boards gets a fault that must make its upload fail
// (drawn from a generator seeded with S, so a run repeats): a wrong part
// number, a NAK of the upload request or of a block, no answer, silence
// from a block on, a hang-up at a block. Every board of a slot named in
// `failing_slots` is refused at its first block: a bad fixture.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::sim {

inline constexpr std::uint32_t kBenchSettledMs = 400;  // the terminal stays closed this long: the result is in
inline constexpr std::uint32_t kBenchRemovalMs = 200;  // from the result to the board's removal
inline constexpr std::uint32_t kBenchPlugGapMs = 200;  // from a removal to the next board

struct BenchOptions {
  std::string dir;  // where the slots' links appear
  int slots = 1;
  int boards = 0;  // boards in all; 0: until stopped
  double fault_rate = 0.0;
  std::uint32_t seed = 1;
  std::uint32_t part = 0;    // the part number the boards report
  std::uint32_t blocks = 1;  // blocks of the image, the all-0xFF one included
  bool wire_time = false;    // the boards model the line's 10 bits per byte
  std::vector<int> failing_slots;  // 1 for slot-1: every board of it fails
  std::uint32_t removal_ms = kBenchRemovalMs;
};

struct BenchTally {
  int boards = 0;
  int faulted = 0;
  int completed = 0;
  int completed_faulted = 0;  // must stay 0
};

class SimulatedBench {
 public:
  // `report`: a line for each board taken out (may be empty).
  SimulatedBench(BenchOptions options, std::function<void(const std::string&)> report);
  ~SimulatedBench();  // stops the thread, if one runs, and takes every board out
  SimulatedBench(const SimulatedBench&) = delete;
  SimulatedBench& operator=(const SimulatedBench&) = delete;

  // Prepares the watch of the terminals; false with the reason in `error`.
  bool start(std::string* error);
  // Plays the bench on this thread until every board has been through or
  // `stop` is set (looked at every 100 ms at most).
  BenchTally run(const std::atomic<bool>& stop);
  // Plays it on a thread of its own until stop() or the destructor.
  void run_in_background();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::sim
