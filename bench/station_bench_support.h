// What the station's benchmarks share (station_bench, the console;
// station_window_bench, the window): the simulated bench and the station's
// options they are run with, the processes' CPU, memory and descriptors
// from /proc, and the records' upload times.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"

namespace vantrel::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// vantrel-cli with `args`, as a child process.
inline std::unique_ptr<test::Child> spawn_cli(const std::vector<std::string>& args) {
  return std::make_unique<test::Child>(args);
}

// CPU seconds the child used, once it has ended.
inline double finish(test::ChildProcess& child) {
  child.wait(std::chrono::hours(4));
  return child.user_s() + child.sys_s();
}

// CPU seconds a running process has used so far (/proc/PID/stat).
inline double cpu_so_far(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

inline long open_descriptors(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++n;
  }
  return n;
}

// The upload times of the record's passed boards, in seconds.
inline std::vector<double> durations_s(const std::string& record) {
  std::vector<double> out;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.value("result", "") == "pass") out.push_back(json["duration_ms"].get<double>() / 1000);
  }
  return out;
}

// The attempts in the record so far (its events not counted).
inline std::size_t attempts_in(const std::string& record) {
  std::size_t n = 0;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.contains("result")) ++n;
  }
  return n;
}

inline std::size_t lines_of(const std::string& path) {
  std::ifstream in(path);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

inline double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

inline double slowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// `vantrel-cli simulate --bench`'s arguments: `slots` slots in `bench_dir`,
// `boards` boards in all, the sample image's part number and size, wire
// time (10 bits a byte at the set speed) when asked.
inline std::vector<std::string> bench_args(const std::string& bench_dir, int slots, int boards, bool wire_time) {
  std::vector<std::string> args = {"simulate", "--bench", bench_dir, "--slots", std::to_string(slots),
                                   "--boards", std::to_string(boards), "--program-dir", VANTREL_BIN_DIR};
  if (wire_time) args.push_back("--wire-time");
  return args;
}

// The station's options for watching that bench, as the console and the
// window both take them: the fast pace, 100 ms of settling, `boards` boards.
inline std::vector<std::string> station_args(const std::string& bench_dir, int boards, const std::string& record) {
  return {"--watch", bench_dir, "--boards", std::to_string(boards), "--pace", "fast", "--settle", "100",
          "--record", record, "--program-dir", VANTREL_BIN_DIR};
}

}  // namespace vantrel::bench
