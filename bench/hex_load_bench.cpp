// Loading a full 524000-byte image from Intel HEX text, in MB/s of text,
// side by side with objcopy converting the same file to binary.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/hex_file.h"

namespace {

using namespace vantrel;

// Writes the full image as HEX with `per_record` data bytes a line and an
// extended linear address record per 64 KiB; returns its path.
const std::string& hex_file(int per_record) {
  // Each record length's file is written once per process and its path kept here for every later
  // call; per_record indexes this array, so it must stay below 256.
  static std::string paths[256];
  std::string& path = paths[per_record];
  if (!path.empty()) return path;
  path = (std::filesystem::temp_directory_path() /
          ("vantrel_bench_" + std::to_string(::getpid()) + "_" + std::to_string(per_record) + ".hex"))
             .string();
  // A fixed seed gives the same bytes on every run, so both benchmarks read identical text.
  std::mt19937 rng(7);
  std::string text;
  char line[600];
  for (std::uint32_t a = 0; a < kImageCapacity;) {
    // At each 64 KiB boundary an extended linear address record sets the upper 16 bits; its
    // checksum covers 2 (length) + 4 (type) + both segment bytes, e.g. seg 1 sums to 7, giving F9.
    if ((a & 0xFFFF) == 0) {
      const unsigned seg = a >> 16;
      std::snprintf(line, sizeof line, ":02000004%04X%02X\r\n", seg, (0x100 - (6 + (seg >> 8) + (seg & 0xFF))) & 0xFF);
      text += line;
    }
    // The last record shrinks when fewer than per_record bytes remain.
    const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(per_record),
                                                    static_cast<std::uint32_t>(kImageCapacity) - a);
    // The checksum sum starts with the length and both address bytes; record type 00 adds nothing.
    unsigned sum = n + ((a >> 8) & 0xFF) + (a & 0xFF);
    int len = std::snprintf(line, sizeof line, ":%02X%04X00", n, a & 0xFFFF);
    for (std::uint32_t i = 0; i < n; ++i) {
      const unsigned b = rng() & 0xFF;
      sum += b;
      len += std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len), "%02X", b);
    }
    // The two's complement of the low byte makes all bytes of the record sum to zero modulo 256.
    std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
    a += n;
  }
  text += ":00000001FF\r\n";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void BM_LoadHexImage(benchmark::State& state) {
  const std::string& path = hex_file(static_cast<int>(state.range(0)));
  const auto size = std::filesystem::file_size(path);
  // One image is allocated up front and overwritten by every iteration.
  auto image = std::make_unique<FirmwareImage>();
  for (auto _ : state) {
    std::uint32_t part_number = 0;
    const HexLoadResult r = load_hex_file(path, *image, part_number);
    if (!r) state.SkipWithError(r.reason.c_str());
    benchmark::DoNotOptimize(image->bytes.data());
  }
  // Bytes counted are the HEX text's, so the rate is MB/s of text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LoadHexImage)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjcopyToBinary(benchmark::State& state) {
  const std::string& path = hex_file(static_cast<int>(state.range(0)));
  const auto size = std::filesystem::file_size(path);
  const std::string out = path + ".bin";
  // Every iteration goes through the shell, so objcopy's process start is timed too.
  const std::string cmd = "objcopy -I ihex -O binary '" + path + "' '" + out + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("objcopy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  std::remove(out.c_str());
}
BENCHMARK(BM_ObjcopyToBinary)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // For a benchmark filtered out, this call writes its file only to delete it.
  for (int n : {16, 32}) std::remove(hex_file(n).c_str());
  return 0;
}
