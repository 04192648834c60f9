// vantrel-cli simulate --bench: a fixture of simulated boards for trying
// `vantrel-cli station --watch DIR` without hardware (sim/simulated_bench.h
// plays it; this reads the options and prints its lines).
// The bench prints a line for each board taken out and its tally at the end.
#include "cli/simulate_bench.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "core/installation.h"
#include "sim/simulated_bench.h"

namespace vantrel::cli {
namespace {

// Set by a stop signal; the bench looks at it every 100 ms at most.
std::atomic<bool> g_bench_stop{false};
extern "C" void on_bench_stop(int) { g_bench_stop = true; }

// The faults a board can get; each must make its upload fail.
}  // namespace

int simulate_bench(const std::vector<std::string>& args) {
  CommandLine command_line;
  CLI::App& app = command_line.app();
  std::string dir;
  std::uint32_t slots = 1;
  std::uint32_t boards = 0;
  std::uint32_t seed = 1;
  double fault_rate = 0.0;
  std::optional<std::uint32_t> part;
  std::optional<std::string> program_dir;
  bool wire_time = false;
  std::vector<std::uint32_t> failing_slots;
  app.add_option("--bench", dir);
  app.add_option("--slots", slots)->transform(u32_number("a number from 1 to 64", 1, 64));
  app.add_option("--boards", boards)->transform(u32_number());
  app.add_option("--fault-rate", fault_rate)
      ->check(accepted(
          [](const std::string& text) {
            char* end = nullptr;
            const double rate = std::strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' && rate >= 0.0 && rate <= 1.0;
          },
          "a fraction from 0 to 1"));
  app.add_option("--seed", seed)->transform(u32_number());
  app.add_option("--fail-slot", failing_slots)->transform(u32_number("a slot's number (1 for slot-1)", 1, 64));
  app.add_option("--part", part)->transform(u32_number("a number (decimal or 0x hex)"));
  app.add_option("--program-dir", program_dir);
  app.add_flag("--wire-time", wire_time);
  if (const auto end = command_line.parse(args)) return *end;
  if (dir.empty()) return bad_arguments("--bench needs a folder");

  // The boards answer with the installation's part number, and the faults
  // at a block fall inside its image.
  const Installation installation = load_installation(program_dir.value_or(executable_dir()));
  const std::uint32_t extent = installation.load && installation.image ? installation.image->extent : 0;
  const std::uint32_t blocks = std::max<std::uint32_t>(extent / static_cast<std::uint32_t>(kBlockSize), 1);
  const std::uint32_t part_number =
      part.value_or(installation.load ? installation.expected_part_number : installation.config.expected_part_number);

  std::error_code error_code;
  std::filesystem::create_directories(dir, error_code);
  if (error_code) {
    std::fprintf(stderr, "error: %s: %s\n", dir.c_str(), error_code.message().c_str());
    return kExitUnexpected;
  }
  g_bench_stop = false;
  struct sigaction action {};
  action.sa_handler = on_bench_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  sim::BenchOptions options;
  options.dir = dir;
  options.slots = static_cast<int>(slots);
  options.boards = static_cast<int>(boards);
  options.fault_rate = fault_rate;
  options.seed = seed;
  options.part = part_number;
  options.blocks = blocks;
  options.wire_time = wire_time;
  options.failing_slots.assign(failing_slots.begin(), failing_slots.end());
  sim::SimulatedBench bench(options, [](const std::string& line) {
    std::fprintf(line.rfind("error: ", 0) == 0 ? stderr : stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  });
  std::string error;
  if (!bench.start(&error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitUnexpected;
  }
  std::printf("bench: %s, %u slots, %s boards, fault rate %g, seed %u\n", dir.c_str(), slots,
              boards ? std::to_string(boards).c_str() : "unlimited", fault_rate, seed);
  std::fflush(stdout);
  const sim::BenchTally tally = bench.run(g_bench_stop);
  std::printf("bench: boards %d, without fault %d, with fault %d, completed %d, completed with fault %d\n",
              tally.boards, tally.boards - tally.faulted, tally.faulted, tally.completed, tally.completed_faulted);
  std::fflush(stdout);
  return tally.completed_faulted == 0 ? kExitOk : kExitUnexpected;
}

}  // namespace vantrel::cli
