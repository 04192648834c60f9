// CPU time of a real `vantrel-cli upload` of 8 KiB against the simulated
// controller (wire time modelled). The upload is paced by 100 ms ticks and
// takes several seconds of wall time; the program should sleep between
// ticks, so its CPU time (user + system, from wait4) should be a small
// fraction of that. Counters are per upload.
//
// BM_CliUploadHangUp: the controller's side of the line goes away at block
// 3; the run must end with exit code 6 without spinning on the dead line.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"

namespace {

constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kImageBytes = 8 * 1024;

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
    vantrel::test::Child run(
        {"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string()});
    if (!run.started()) {
      state.SkipWithError("cannot start vantrel-cli");
      return;
    }
    const int exit = run.wait(std::chrono::minutes(10));
    wall += run.wall_s();
    user += run.user_s();
    sys += run.sys_s();
    if (exit != exit_code || !controller.wait_finished(2000)) {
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
