// Ticks per block of a 64 KiB upload in virtual time, against a controller
// that answers at once: the sequence's own pace, with no tick wasted. At
// 100 ms a tick, 2 ticks a block bound the transfer at 1280 bytes/s.
#include <benchmark/benchmark.h>

#include "tests/support/sequence_fakes.h"

namespace {

using namespace vantrel;

void BM_UploadTicks(benchmark::State& state) {
  const auto blocks = static_cast<std::uint32_t>(state.range(0) / 256);
  double ticks = 0;
  for (auto _ : state) {
    testing::SequenceRig rig(blocks);
    rig.sequence.start();
    ticks = rig.run([&] { return rig.owner.ended; });
    if (rig.owner.messages != std::vector<int>{3}) state.SkipWithError("upload did not complete");
  }
  // Setup: part-number request, reply, upload request, ACK (4 ticks); then
  // 2 ticks per data block; then 1 for the closing all-0xFF block.
  state.counters["ticks"] = ticks;
  state.counters["ticks_per_block"] = (ticks - 4 - 1) / blocks;
  state.counters["virtual_s"] = ticks * kTickPeriodMs / 1000.0;
}
BENCHMARK(BM_UploadTicks)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
