// The station window (VantrelStation) under load, against the simulated
// bench: the real window and `vantrel-cli simulate --bench` as child
// processes, on an X display of the bench's own (Xvfb, 1366 x 768, as a
// line's small screen) with a session bus of its own, as on a desktop, or
// on Qt's offscreen platform. The window's timing trace
// (ui/station/station_trace.h) is on only where a part says so.
//
//   startup   32 fixed slots whose ports never appear, the trace on: from
//             starting the process to the last of the 32 tiles' first
//             paints (the window's first frame with every tile).
//   idle      the same window, the trace off, for 10 s after its start: the
//             CPU it uses while it waits.
//   latency   32 boards on 32 slots at once, fast pace, wire time, the trace
//             on: for every change of a tile, from the moment the presenter
//             handed it to the window to the end of the tile's next paint.
//   parallel  one board on one slot (3 boards), then N boards on N slots at
//             once (16 and 32 unless given), the trace off: each board's
//             upload time (from the record) against the single board's, and
//             the window's CPU while the boards upload.
// Every part runs --runs times (3 unless given).
//
// The window starts first, on the bench's empty folder, and is given 3 s to
// come up; then the bench plugs its boards, all at once. CPU is read from
// /proc/PID/stat from the bench's start until the record has every board.
//
//   station_window_bench [--only startup|idle|latency|parallel] [--parallel N[,N...]]
//                        [--runs N] [--platform xcb|offscreen]
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "bench/station_bench_support.h"
#include "ui/station/station_trace.h"

namespace {

using namespace vantrel::bench;
using vantrel::test::ChildProcess;

constexpr auto kStartUp = std::chrono::seconds(3);

// A server of the bench's own (the X server, the session's message bus),
// for as long as this lives: `argv` is run with descriptor 3 open for
// writing, where the server writes its address once it is ready.
class Server {
 public:
  explicit Server(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) address_ += c;
    ::close(fds[0]);
  }
  ~Server() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Empty when it did not start.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// VantrelStation with `args`; with a trace into `trace` unless it is empty.
std::unique_ptr<ChildProcess> spawn_window(const std::vector<std::string>& args, const std::string& trace) {
  if (trace.empty()) {
    ::unsetenv(vantrel::ui::kStationTraceVariable);
  } else {
    ::setenv(vantrel::ui::kStationTraceVariable, trace.c_str(), 1);
  }
  auto window = std::make_unique<ChildProcess>(std::string(VANTREL_BIN_DIR) + "/VantrelStation", args);
  ::unsetenv(vantrel::ui::kStationTraceVariable);
  return window;
}

// Ends the window as SIGTERM does (the station stops, the window closes).
double close_window(ChildProcess& window) {
  ::kill(window.pid(), SIGTERM);
  return finish(window);
}

struct TraceLine {
  bool painted = false;
  double t = 0;  // seconds of the steady clock
  std::size_t tile = 0;
};

std::vector<TraceLine> read_trace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  std::string what;
  long long ns = 0;
  std::size_t tile = 0;
  while (in >> what >> ns >> tile) lines.push_back({what == "painted", static_cast<double>(ns) / 1e9, tile});
  return lines;
}

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

std::vector<std::string> fixed_slots(const std::string& dir, int slots, const std::string& record) {
  std::vector<std::string> args = {"--record", record, "--program-dir", VANTREL_BIN_DIR};
  for (int k = 1; k <= slots; ++k) {
    const std::string n = std::to_string(k);
    std::string slot = "S";
    slot.append(n).append("=").append(dir).append("/absent-").append(n);
    args.push_back("--slot");
    args.push_back(std::move(slot));
  }
  return args;
}

// A window watching a bench of `slots` slots, until `boards` boards are through.
struct Run {
  std::vector<double> durations;
  double window_cpu_s = 0;  // from the bench's start to the last board's record
  double wall_s = 0;
  std::string trace;  // its path when traced
  double ended_at = 0;  // when the window was told to stop (steady clock, seconds)
};

Run window_run(const std::string& dir, int slots, int boards, bool traced) {
  static int runs = 0;
  const std::string name = std::to_string(slots) + "-" + std::to_string(++runs);
  const std::string bench_dir = dir + "/bench-" + name;
  const std::string record = dir + "/record-" + name + ".jsonl";
  fs::create_directories(bench_dir);
  Run run;
  if (traced) run.trace = dir + "/trace-" + name + ".txt";
  const auto window = spawn_window(station_args(bench_dir, boards, record), run.trace);
  std::this_thread::sleep_for(kStartUp);
  const double cpu_before = cpu_so_far(window->pid());
  const auto start = Clock::now();
  const auto bench = spawn_cli(bench_args(bench_dir, slots, boards, true));
  while (attempts_in(record) < static_cast<std::size_t>(boards) && Clock::now() - start < std::chrono::minutes(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.window_cpu_s = cpu_so_far(window->pid()) - cpu_before;
  run.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  finish(*bench);  // the bench ends once every board is out
  run.ended_at = seconds(Clock::now());
  close_window(*window);
  run.durations = durations_s(record);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> parallel = {16, 32};
  std::string only;
  std::string platform = "xcb";
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--only") only = argv[i + 1];
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--platform") platform = argv[i + 1];
    if (option == "--parallel") {
      parallel.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) parallel.push_back(std::atoi(n.c_str()));
    }
  }
  const auto part = [&only](const char* name) { return only.empty() || only == name; };
  // A desktop's X display and session bus (without one, Qt would start a
  // bus of its own at the window's start, through the X display).
  std::unique_ptr<Server> display, bus;
  if (platform == "xcb") {
    display = std::make_unique<Server>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                                "1366x768x24", "-nolisten", "tcp"});
    bus = std::make_unique<Server>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                            "--print-address=3"});
    if (display->address().empty() || bus->address().empty()) {
      std::fprintf(stderr, "station_window_bench: Xvfb or dbus-daemon did not start (or run with --platform "
                           "offscreen)\n");
      return 1;
    }
    ::setenv("DISPLAY", (":" + display->address()).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  char pattern[] = "/tmp/vantrel-window-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::printf("platform %s%s\n", platform.c_str(), display ? (" on Xvfb :" + display->address()).c_str() : "");

  if (part("startup")) {
    for (int r = 0; r < runs; ++r) {
      const std::string trace = dir + "/startup-" + std::to_string(r) + ".txt";
      const double started = seconds(Clock::now());
      const auto window = spawn_window(fixed_slots(dir, 32, dir + "/startup.jsonl"), trace);
      std::this_thread::sleep_for(kStartUp);
      close_window(*window);
      std::map<std::size_t, double> first_paint;
      double first_change = 0;
      for (const TraceLine& line : read_trace(trace)) {
        if (line.painted) first_paint.emplace(line.tile, line.t);
        if (!line.painted && first_change == 0) first_change = line.t;
      }
      double last = 0;
      for (const auto& [tile, t] : first_paint) last = std::max(last, t);
      std::printf("startup: %zu tiles painted; process start to the first tile handed to the window %.0f ms, "
                  "to the last tile's first paint %.0f ms\n",
                  first_paint.size(), (first_change - started) * 1000, (last - started) * 1000);
    }
  }

  if (part("idle")) {
    for (int r = 0; r < runs; ++r) {
      const auto window = spawn_window(fixed_slots(dir, 32, dir + "/idle.jsonl"), {});
      std::this_thread::sleep_for(kStartUp);
      const double before = cpu_so_far(window->pid());
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const double used = cpu_so_far(window->pid()) - before;
      const double all = close_window(*window);
      std::printf("idle, 32 empty slots: %.3f s CPU in 10 s (%.2f %% of one core); the whole run %.3f s\n", used,
                  used * 10, all);
    }
  }

  if (part("latency")) {
    for (int r = 0; r < runs; ++r) {
      const Run run = window_run(dir, 32, 32, true);
      // Each paint shows the tile's earliest change not yet painted (and any later one).
      std::map<std::size_t, double> pending;
      std::vector<double> ms;
      std::size_t changes = 0, paints = 0;
      for (const TraceLine& line : read_trace(run.trace)) {
        if (line.t > run.ended_at) break;
        if (line.painted) {
          ++paints;
          const auto it = pending.find(line.tile);
          if (it == pending.end()) continue;
          ms.push_back((line.t - it->second) * 1000);
          pending.erase(it);
        } else {
          ++changes;
          pending.emplace(line.tile, line.t);
        }
      }
      std::printf("latency, 32 slots: %zu changes, %zu paints; change to paint median %.1f ms, 99th percentile "
                  "%.1f ms, slowest %.1f ms; %zu changes never painted; %zu boards, mean upload %.3f s\n",
                  changes, paints, percentile(ms, 0.5), percentile(ms, 0.99), ms.empty() ? 0 : slowest(ms),
                  pending.size(), run.durations.size(), mean(run.durations));
    }
  }

  if (part("parallel")) {
    for (int r = 0; r < runs; ++r) {
      const Run one = window_run(dir, 1, 3, false);
      const double single = mean(one.durations);
      std::printf("single slot: %zu boards, mean upload %.3f s\n", one.durations.size(), single);
      for (const int slots : parallel) {
        const Run many = window_run(dir, slots, slots, false);
        const double worst = slowest(many.durations);
        std::printf("%d slots at once: %zu boards, mean upload %.3f s (%+.1f %%), slowest %.3f s (%+.1f %%); "
                    "window CPU %.3f s in %.2f s (%.1f %% of one core)\n",
                    slots, many.durations.size(), mean(many.durations), (mean(many.durations) / single - 1) * 100,
                    worst, (worst / single - 1) * 100, many.window_cpu_s, many.wall_s,
                    many.window_cpu_s / many.wall_s * 100);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
