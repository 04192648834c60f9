// The two paces side by side: a real `vantrel-cli upload` of a 64 KiB image
// (256 data blocks and the closing all-0xFF block) against the simulated
// controller, with the line's time modelled (10 bits a byte at the speed
// the host has set) and 5 ms of flash writing per block.
//
// Each pace is set against its own bound:
// - fast: what the line and the controller need: the part-number request
//   and its reply at 9600 baud, the upload request and its ACK at 9600, the
//   settle time after the switch to 38400, and for every data block the
//   block and its ACK at 38400 plus the flash write. The closing block is
//   not answered (nobody waits for it) and costs nothing here.
// - faithful: 100 ms ticks: 4 for the two requests and their answers, 2 for
//   each data block, 1 for the closing block.
// percent_of_bound = bound / wall; host_ms_per_block = (wall - bound) per
// data block, process start (Qt, loading the HEX file) included. CPU time
// (user + system) comes from wait4 and shows whether the waiting sleeps.
//
// One upload per pace (about 19 s and 52 s): run it once, with nice.
#include <benchmark/benchmark.h>

#include <string>

#include "core/controller_frames.h"
#include "core/upload_sequence.h"
#include "sim/simulated_controller.h"
#include "tests/cli/cli_test_support.h"

namespace {

using namespace vantrel;

constexpr std::uint32_t kPart = 0x00B00417;
constexpr std::size_t kImageBytes = 64 * 1024;
constexpr std::uint32_t kDataBlocks = kImageBytes / kBlockSize;
constexpr std::uint32_t kFlashWriteMs = 5;  // milliseconds the simulated controller takes per block
constexpr double kBitsPerByte = 10;         // start bit, 8 data bits, stop bit

// Seconds that `bytes` take on the line at `baud`.
constexpr double line_s(std::size_t bytes, std::uint32_t baud) {
  return static_cast<double>(bytes) * kBitsPerByte / baud;
}

double fast_bound_s() {
  const double requests = line_s(PartNumberRequest.size() + kPartNumberReplySize, kRequestBaud) +
                          line_s(UploadRequest.size() + 1, kRequestBaud);
  const double settle = kSpeedSwitchSettleMs / 1000.0;
  const double per_block = line_s(kBlockFrameSize + 1, kBlockBaud) + kFlashWriteMs / 1000.0;
  return requests + settle + kDataBlocks * per_block;
}

double faithful_bound_s() { return (4 + 2 * kDataBlocks + 1) * kTickPeriodMs / 1000.0; }

void BM_Upload64KiB(benchmark::State& state) {
  const UploadPace pace = state.range(0) == 0 ? UploadPace::Faithful : UploadPace::Fast;
  state.SetLabel(std::string(pace_name(pace)));
  test::Installation installation(kPart, kImageBytes);
  double wall = 0;
  double user = 0;
  double sys = 0;
  for (auto _ : state) {
    sim::SimOptions options;
    options.part_number = kPart;
    options.wire_time = true;
    options.flash_write_ms = kFlashWriteMs;
    sim::SimulatedController controller(options);
    std::string error;
    if (!controller.start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    vantrel::test::Child run({"upload", "--port", controller.port_name(), "--program-dir", installation.dir().string(),
                        "--pace", std::string(pace_name(pace))});
    if (!run.started()) {
      state.SkipWithError("cannot start vantrel-cli");
      return;
    }
    if (run.wait(std::chrono::minutes(10)) != 0 || !controller.wait_finished(2000) ||
        controller.report().image != installation.expected_upload()) {
      state.SkipWithError("the upload did not complete");
      return;
    }
    wall += run.wall_s();
    user += run.user_s();
    sys += run.sys_s();
  }
  const double runs = static_cast<double>(state.iterations());
  const double bound = pace == UploadPace::Fast ? fast_bound_s() : faithful_bound_s();
  wall /= runs;
  state.counters["wall_s"] = wall;
  state.counters["bound_s"] = bound;
  state.counters["percent_of_bound"] = bound / wall * 100.0;
  state.counters["host_ms_per_block"] = (wall - bound) / kDataBlocks * 1e3;
  state.counters["user_ms"] = user / runs * 1e3;
  state.counters["sys_ms"] = sys / runs * 1e3;
  state.counters["cpu_percent_of_wall"] = (user + sys) / runs / wall * 100.0;
}
// Argument: 0 the faithful pace, 1 the fast one.
BENCHMARK(BM_Upload64KiB)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
