// The production station under load, against the simulated bench: the real
// `vantrel-cli station --watch` and `vantrel-cli simulate --bench` as child
// processes.
//
//   idle      16 fixed slots whose ports never appear, for 10 s: the CPU the
//             station uses while it waits (it must be close to nothing).
//   parallel  one board on one slot, then N boards on N slots at once (16
//             unless given; several counts run one after the other), at the
//             fast pace with wire time: each board's upload time (from the
//             record) against the single board's, and the station's CPU
//             per uploading slot.
//   soak      N boards (2000 unless given) through 16 slots: the station's
//             resident memory and open descriptors after the first 100
//             boards and near the end.
//
//   station_bench [--soak-boards N] [--parallel N[,N...]] [--only idle|parallel|soak]
#include <cstdlib>
#include <functional>
#include <thread>

#include "bench/station_bench_support.h"

namespace {

using namespace vantrel::bench;

// A bench of `slots` slots and a station watching it, until `boards` boards are through.
struct Run {
  double station_cpu_s = 0;
  double bench_cpu_s = 0;
  double wall_s = 0;
  std::vector<double> durations;
};

Run line_run(const std::string& dir, int slots, int boards, bool wire_time,
             const std::function<void(pid_t station, const std::string& record)>& watch = {},
             const std::string& publish = {}) {
  const std::string bench_dir = dir + "/bench-" + std::to_string(slots);
  const std::string record = dir + "/record-" + std::to_string(slots) + "-" + std::to_string(boards) +
                             (publish.empty() ? "" : "-published") + ".jsonl";
  const auto bench = spawn_cli(bench_args(bench_dir, slots, boards, wire_time));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  std::vector<std::string> args = {"station"};
  for (std::string& arg : station_args(bench_dir, boards, record)) args.push_back(std::move(arg));
  if (!publish.empty()) args.insert(args.end(), {"--publish", publish});
  const auto station = spawn_cli(args);
  if (watch) watch(station->pid(), record);
  Run run;
  run.station_cpu_s = finish(*station);
  run.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  run.bench_cpu_s = finish(*bench);
  run.durations = durations_s(record);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int soak_boards = 2000;
  std::vector<int> parallel = {16};
  std::string only;
  std::string publish;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--soak-boards") soak_boards = std::atoi(argv[i + 1]);
    if (option == "--only") only = argv[i + 1];
    if (option == "--publish") publish = argv[i + 1];
    if (option == "--parallel") {
      parallel.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) parallel.push_back(std::atoi(n.c_str()));
    }
  }
  const auto part = [&only](const char* name) { return only.empty() || only == name; };
  char pattern[] = "/tmp/vantrel-station-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);

  // Publishing to the plant's store on against off: one board alone, then
  // 16 at once without and with publishing, in turns.
  if (!publish.empty()) {
    const Run one = line_run(dir, 1, 3, true);
    const double single = mean(one.durations);
    std::printf("single slot: %zu boards, mean upload %.3f s\n", one.durations.size(), single);
    for (int round = 0; round < 2; ++round) {
      for (const bool on : {false, true}) {
        const Run sixteen = line_run(dir, 16, 16, true, {}, on ? publish : std::string());
        const double worst =
            sixteen.durations.empty() ? 0 : *std::max_element(sixteen.durations.begin(), sixteen.durations.end());
        std::printf("16 slots at once, publishing %s: mean upload %.3f s (%+.1f %%), slowest %.3f s (%+.1f %%), "
                    "station CPU %.3f s\n",
                    on ? "on " : "off", mean(sixteen.durations), (mean(sixteen.durations) / single - 1) * 100, worst,
                    (worst / single - 1) * 100, sixteen.station_cpu_s);
        fs::remove(dir + "/record-16-16" + std::string(on ? "-published" : "") + ".jsonl");
        fs::remove(dir + "/record-16-16" + std::string(on ? "-published" : "") + ".jsonl.published");
      }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
  }

  // Idle: 16 slots whose ports never come.
  if (part("idle")) {
    std::vector<std::string> args = {"station", "--record", dir + "/idle.jsonl", "--program-dir", VANTREL_BIN_DIR};
    for (int k = 1; k <= 16; ++k) args.insert(args.end(), {"--slot", "S" + std::to_string(k) + "=" + dir + "/absent-" + std::to_string(k)});
    const auto station = spawn_cli(args);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start
    const double before = cpu_so_far(station->pid());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double used = cpu_so_far(station->pid()) - before;
    ::kill(station->pid(), SIGTERM);
    finish(*station);
    std::printf("idle, 16 empty slots watched: %.3f s CPU in 10 s (%.2f %% of one core)\n", used, used * 10);
  }

  // Parallel: one board alone, then N at once.
  if (part("parallel")) {
    const Run one = line_run(dir, 1, 3, true);
    const double single = mean(one.durations);
    std::printf("single slot: %zu boards, mean upload %.3f s\n", one.durations.size(), single);
    for (const int slots : parallel) {
      const Run many = line_run(dir, slots, slots, true);
      const double worst = many.durations.empty() ? 0 : *std::max_element(many.durations.begin(), many.durations.end());
      std::printf("%d slots at once: %zu boards, mean upload %.3f s (%+.1f %%), slowest %.3f s (%+.1f %%)\n", slots,
                  many.durations.size(), mean(many.durations), (mean(many.durations) / single - 1) * 100, worst,
                  (worst / single - 1) * 100);
      const double upload_time = std::accumulate(many.durations.begin(), many.durations.end(), 0.0);
      std::printf("station CPU: %.3f s for %.1f slot-seconds of uploading (%.2f %% of one core per uploading slot); "
                  "the bench's %d simulated boards: %.3f s CPU in %.1f s\n",
                  many.station_cpu_s, upload_time, upload_time > 0 ? many.station_cpu_s / upload_time * 100 : 0, slots,
                  many.bench_cpu_s, many.wall_s);
    }
  }

  // Soak: memory and descriptors over many boards.
  if (part("soak")) {
    long rss_start = -1, fds_start = -1, rss_end = -1, fds_end = -1;
    const std::size_t boards = static_cast<std::size_t>(soak_boards);
    const Run soak = line_run(dir, 16, soak_boards, false, [&](pid_t station, const std::string& record) {
      while (lines_of(record) < std::min<std::size_t>(100, boards / 2)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      rss_start = resident_kib(station);
      fds_start = open_descriptors(station);
      while (lines_of(record) < boards - std::min<std::size_t>(20, boards / 10)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      rss_end = resident_kib(station);
      fds_end = open_descriptors(station);
    });
    std::printf("soak, %d boards through 16 slots in %.0f s: resident %ld KiB after %zu boards, %ld KiB near the end; "
                "open descriptors %ld and %ld\n",
                soak_boards, soak.wall_s, rss_start, std::min<std::size_t>(100, boards / 2), rss_end, fds_start, fds_end);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
