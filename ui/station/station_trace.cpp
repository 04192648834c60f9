/*
 * Opens a trace file, either the one the environment variable names or a given path, and writes
 * one timestamped line for each tile change or paint until the destructor closes and flushes it.
 */
#include "ui/station/station_trace.h"

#include <chrono>
#include <cstdlib>

namespace vantrel::ui {

std::unique_ptr<StationTrace> StationTrace::from_environment() {
  const char* path = std::getenv(kStationTraceVariable);
  // An unset or empty variable yields no trace object at all, so no file is created.
  if (path == nullptr || path[0] == '\0') return nullptr;
  return to_file(path);
}

std::unique_ptr<StationTrace> StationTrace::to_file(const char* path) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return nullptr;
  // Written in large pieces, seldom, not at every line.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  return std::unique_ptr<StationTrace>(new StationTrace(file));
}

StationTrace::~StationTrace() { std::fclose(file_); }

void StationTrace::changed(std::size_t index) { line("changed", index); }

void StationTrace::painted(std::size_t index) { line("painted", index); }

void StationTrace::line(const char* what, std::size_t index) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // The cast to long long matches %lld on every platform; a paint of tile 3 at 5000000000 ns gives
  // "painted 5000000000 3".
  std::fprintf(file_, "%s %lld %zu\n", what, static_cast<long long>(ns), index);
}

}  // namespace vantrel::ui
