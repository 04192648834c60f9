// A timing trace of the station window, for the benchmarks
// (bench/station_window_bench.cpp): when a tile's change was handed to the
// window, and when the window finished painting a tile. Off unless the
// environment variable VANTREL_STATION_TRACE names a file; nothing is
// timed or written then.
//
// Each line is "changed T I" or "painted T I": T is the steady clock in
// nanoseconds (on Linux the monotonic clock, the same in every process, so
// that a program which started the window can compare it with its own), I
// the tile's index (0 for the first). The file is written as the window
// goes, buffered, and complete once the trace is destroyed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace vantrel::ui {

inline constexpr const char* kStationTraceVariable = "VANTREL_STATION_TRACE";

class StationTrace {
 public:
  // The trace VANTREL_STATION_TRACE asks for; nothing when it is not set or
  // its file cannot be made.
  static std::unique_ptr<StationTrace> from_environment();
  // A trace into the file at `path`; nothing when it cannot be made.
  static std::unique_ptr<StationTrace> to_file(const char* path);
  ~StationTrace();
  StationTrace(const StationTrace&) = delete;
  StationTrace& operator=(const StationTrace&) = delete;

  // The presenter has given the window tile `index` to draw anew.
  void changed(std::size_t index);
  // The window has painted tile `index`.
  void painted(std::size_t index);

 private:
  explicit StationTrace(std::FILE* file) : file_(file) {}
  void line(const char* what, std::size_t index);
  std::FILE* file_;
};

}  // namespace vantrel::ui
