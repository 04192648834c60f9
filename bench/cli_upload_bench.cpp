// CPU time of a real `vantrel-cli upload` of 8 KiB against the simulated
// controller (wire time modelled). The upload is paced by 100 ms ticks and
// takes several seconds of wall time; the program should sleep between
// ticks, so its CPU time (user + system, from wait4) should be a small
// fraction of that. Counters are per upload.
//
// BM_CliUploadHangUp: the controller's side of the line goes away at block
// 3; the run must end with exit code 6 without spinning on the dead line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"

namespace {

constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kImageBytes = 8 * 1024;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs the upload once per iteration against a controller made from
// `options` and expects `exit_code`.
void run_uploads(benchmark::State& state, const vantrel::sim::SimOptions& options, int exit_code) {
  vantrel::test::Installation installation(kPart, kImageBytes);
  double user = 0;
  double sys = 0;
  double wall = 0;
  for (auto _ : state) {
    vantrel::sim::SimulatedController controller(options);
    std::string error;
    if (!controller.start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const std::string program = std::string(VANTREL_BIN_DIR) + "/vantrel-cli";
    std::vector<std::string> args = {program, "upload", "--port", controller.port_name(), "--program-dir",
                                     installation.dir().string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("cannot start vantrel-cli");
      return;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    user += seconds(usage.ru_utime);
    sys += seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != exit_code || !controller.wait_finished(2000)) {
      state.SkipWithError("the upload did not end as expected");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["user_ms"] = user / runs * 1e3;
  state.counters["sys_ms"] = sys / runs * 1e3;
  state.counters["cpu_ms"] = (user + sys) / runs * 1e3;
  state.counters["wall_s"] = wall / runs;
  state.counters["cpu_percent_of_wall"] = (user + sys) / wall * 100.0;
}
void BM_CliUpload8KiB(benchmark::State& state) {
  vantrel::sim::SimOptions options;
  options.part_number = kPart;
  options.wire_time = true;
  options.flash_write_ms = static_cast<std::uint32_t>(state.range(0));
  run_uploads(state, options, 0);
}
// Argument: the simulated flash-write time per block, in milliseconds.
BENCHMARK(BM_CliUpload8KiB)->Arg(0)->Arg(20)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CliUploadHangUp(benchmark::State& state) {
  vantrel::sim::SimOptions options;
  options.part_number = kPart;
  options.wire_time = true;
  options.fault = vantrel::sim::Fault::HangUpAtBlock;
  options.block = 3;
  run_uploads(state, options, 6);
}
BENCHMARK(BM_CliUploadHangUp)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
