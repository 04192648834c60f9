// vantrel-cli simulate --bench: a fixture of simulated boards for trying
// `vantrel-cli station --watch DIR` without hardware.
//
// Each of the N slots holds one board at a time: a simulated controller
// whose pseudo-terminal appears as the link DIR/slot-K ("plugged"). The
// bench sees the station open and close the terminal (inotify on the
// terminal's device); once the station has closed it and kept it closed for
// kSettledMs (no further attempt follows), the result is in, and after
// kRemovalMs the link goes and the board is "taken out". The next board is
// plugged kPlugGapMs later, until M boards have been through.
//
// A fraction P of the boards gets a fault that must make its upload fail
// (drawn from a generator seeded with S, so a run repeats): a wrong part
// number, a NAK of the upload request or of a block, no answer, silence
// from a block on, a hang-up at a block. The bench prints a line for each
// board taken out and its tally at the end.
#include "cli/simulate_bench.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "platform/linux/inotify_events.h"
#include "core/installation.h"
#include "sim/simulated_controller.h"

namespace vantrel::cli {
namespace {

constexpr std::uint32_t kSettledMs = 400;  // milliseconds the terminal stays closed before the result counts as in
constexpr std::uint32_t kRemovalMs = 200;  // milliseconds from the result to the board's removal
constexpr std::uint32_t kPlugGapMs = 200;  // milliseconds from a removal to the next board
constexpr int kStopLookMs = 100;           // milliseconds between looks for a stop signal

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_bench_stop(int) { g_stop = 1; }

using Clock = std::chrono::steady_clock;

// The faults a board can get; each must make its upload fail.
enum class BoardFault { None, WrongPart, NakUploadRequest, NakBlock, NeverAnswer, SilentAtBlock, HangUpAtBlock };

constexpr BoardFault kFaults[] = {BoardFault::WrongPart,   BoardFault::NakUploadRequest, BoardFault::NakBlock,
                                  BoardFault::NeverAnswer, BoardFault::SilentAtBlock,    BoardFault::HangUpAtBlock};

const char* fault_text(BoardFault fault) {
  switch (fault) {
    case BoardFault::None: return "none";
    case BoardFault::WrongPart: return "wrong-part";
    case BoardFault::NakUploadRequest: return "nak-upload-request";
    case BoardFault::NakBlock: return "nak-block";
    case BoardFault::NeverAnswer: return "never-answer";
    case BoardFault::SilentAtBlock: return "silent-at-block";
    case BoardFault::HangUpAtBlock: return "hang-up-at-block";
  }
  return "?";
}

bool has_block(BoardFault fault) {
  return fault == BoardFault::NakBlock || fault == BoardFault::SilentAtBlock || fault == BoardFault::HangUpAtBlock;
}

struct Slot {
  std::string name;  // slot-K
  std::string link;  // DIR/slot-K
  std::unique_ptr<sim::SimulatedController> board;
  int board_number = 0;
  BoardFault fault = BoardFault::None;
  std::uint32_t block = 0;  // 0-based, for the faults at a block
  int watch = -1;           // inotify watch of the board's terminal
  int host_opens = 0;       // the station's open descriptors of the terminal
  bool used = false;        // the station has opened it at least once
  std::optional<Clock::time_point> closed_since;
  std::optional<Clock::time_point> remove_at;
  std::optional<Clock::time_point> plug_at;
};

struct Tally {
  int boards = 0;
  int faulted = 0;
  int completed = 0;
  int completed_faulted = 0;  // must stay 0
};

class Bench {
 public:
  Bench(std::string dir, int slots, int boards, double fault_rate, std::uint32_t seed, std::uint32_t part,
        std::uint32_t blocks, bool wire_time)
      : dir_(std::move(dir)),
        boards_(boards),
        fault_rate_(fault_rate),
        random_(seed),
        part_(part),
        blocks_(blocks),
        wire_time_(wire_time) {
    for (int k = 1; k <= slots; ++k) {
      Slot slot;
      slot.name = "slot-" + std::to_string(k);
      slot.link = dir_ + "/" + slot.name;
      slot.plug_at = Clock::now();
      slots_.push_back(std::move(slot));
    }
  }
  ~Bench() {
    for (Slot& slot : slots_) take_out(slot, false);
    if (fd_ >= 0) ::close(fd_);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  bool start(std::string& error) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot watch the terminals (inotify)";
      return false;
    }
    return true;
  }

  // Runs until every board has been through or a stop signal came.
  int run() {
    while (!g_stop) {
      const auto now = Clock::now();
      for (Slot& slot : slots_) step(slot, now);
      if (done()) break;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, next_wait_ms());
      if (p.revents & POLLIN) read_events();
    }
    for (Slot& slot : slots_) take_out(slot, true);
    std::printf("bench: boards %d, without fault %d, with fault %d, completed %d, completed with fault %d\n",
                tally_.boards, tally_.boards - tally_.faulted, tally_.faulted, tally_.completed,
                tally_.completed_faulted);
    std::fflush(stdout);
    return tally_.completed_faulted == 0 ? kExitOk : kExitUnexpected;
  }

 private:
  bool done() const {
    if (boards_ == 0 || plugged_ < boards_) return false;
    return std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.board != nullptr; });
  }

  int next_wait_ms() const {
    auto wait = std::chrono::milliseconds(kStopLookMs);
    const auto now = Clock::now();
    for (const Slot& slot : slots_) {
      for (const auto& at : {slot.plug_at, slot.remove_at,
                             slot.closed_since ? std::optional(*slot.closed_since + std::chrono::milliseconds(kSettledMs))
                                               : std::nullopt}) {
        if (at) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*at - now));
      }
    }
    return static_cast<int>(std::max<std::int64_t>(wait.count(), 0) + 1);
  }

  void step(Slot& slot, Clock::time_point now) {
    if (!slot.board && slot.plug_at && now >= *slot.plug_at) plug(slot);
    // A board that hung up took its terminal with it: the station's closing
    // of it may never be seen.
    if (slot.board && !slot.closed_since && !slot.remove_at && slot.board->finished() &&
        slot.board->report().hung_up) {
      slot.closed_since = now;
    }
    if (slot.board && !slot.remove_at && slot.closed_since &&
        now >= *slot.closed_since + std::chrono::milliseconds(kSettledMs)) {
      slot.remove_at = now + std::chrono::milliseconds(kRemovalMs);
    }
    if (slot.board && slot.remove_at && now >= *slot.remove_at) {
      take_out(slot, true);
      if (boards_ == 0 || plugged_ < boards_) slot.plug_at = now + std::chrono::milliseconds(kPlugGapMs);
    }
  }

  void plug(Slot& slot) {
    slot.plug_at.reset();
    if (boards_ != 0 && plugged_ >= boards_) return;
    slot.board_number = ++plugged_;
    slot.fault = BoardFault::None;
    slot.block = 0;
    if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) < fault_rate_) {
      slot.fault = kFaults[std::uniform_int_distribution<std::size_t>(0, std::size(kFaults) - 1)(random_)];
      slot.block = std::uniform_int_distribution<std::uint32_t>(0, blocks_ > 1 ? blocks_ - 2 : 0)(random_);
    }
    sim::SimOptions options;
    options.part_number = slot.fault == BoardFault::WrongPart ? part_ + 1 : part_;
    options.block = slot.block;
    options.wire_time = wire_time_;
    switch (slot.fault) {
      case BoardFault::NakUploadRequest: options.fault = sim::Fault::NakUploadRequest; break;
      case BoardFault::NakBlock: options.fault = sim::Fault::NakBlock; break;
      case BoardFault::NeverAnswer: options.fault = sim::Fault::NeverAnswer; break;
      case BoardFault::SilentAtBlock: options.fault = sim::Fault::SilentAtBlock; break;
      case BoardFault::HangUpAtBlock: options.fault = sim::Fault::HangUpAtBlock; break;
      default: break;
    }
    auto board = std::make_unique<sim::SimulatedController>(options);
    std::string error;
    if (!board->start(&error)) {
      std::fprintf(stderr, "error: %s: %s\n", slot.name.c_str(), error.c_str());
      g_stop = 1;
      return;
    }
    slot.watch = ::inotify_add_watch(fd_, board->port_name().c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    slot.host_opens = 0;
    slot.used = false;
    slot.closed_since.reset();
    slot.remove_at.reset();
    std::error_code ignored;
    std::filesystem::remove(slot.link, ignored);
    std::filesystem::create_symlink(board->port_name(), slot.link, ignored);
    slot.board = std::move(board);
  }

  void read_events() {
    read_inotify_events(fd_, [this](const inotify_event& event) {
      for (Slot& slot : slots_) {
        if (!slot.board || slot.watch != event.wd) continue;
        if (event.mask & IN_OPEN) {
          ++slot.host_opens;
          slot.used = true;
          slot.closed_since.reset();
          slot.remove_at.reset();
        }
        if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
          slot.host_opens = std::max(0, slot.host_opens - 1);
          if (slot.host_opens == 0 && slot.used) slot.closed_since = Clock::now();
        }
      }
    });
  }

  void take_out(Slot& slot, bool report) {
    if (!slot.board) return;
    std::error_code ignored;
    std::filesystem::remove(slot.link, ignored);
    if (slot.watch >= 0) ::inotify_rm_watch(fd_, slot.watch);
    slot.watch = -1;
    slot.board->stop();
    const sim::SimReport r = slot.board->report();
    slot.board.reset();
    slot.remove_at.reset();
    slot.closed_since.reset();
    if (!report) return;
    ++tally_.boards;
    if (slot.fault != BoardFault::None) ++tally_.faulted;
    if (r.completed) ++tally_.completed;
    if (r.completed && slot.fault != BoardFault::None) ++tally_.completed_faulted;
    std::string fault = fault_text(slot.fault);
    if (has_block(slot.fault)) fault += " " + std::to_string(slot.block);
    std::printf("%s board %d: fault %s; part number %s, upload %s, blocks %" PRIu32 ", completed %s\n",
                slot.name.c_str(), slot.board_number, fault.c_str(),
                r.part_number_requested ? "requested" : "not requested",
                r.upload_requested ? "requested" : "not requested", r.blocks, r.completed ? "yes" : "no");
    std::fflush(stdout);
  }

  std::string dir_;
  int boards_;
  double fault_rate_;
  std::mt19937 random_;
  std::uint32_t part_;
  std::uint32_t blocks_;  // blocks of the image, the all-0xFF one included
  bool wire_time_;        // the boards model the line's 10 bits per byte
  int fd_ = -1;
  int plugged_ = 0;
  std::vector<Slot> slots_;
  Tally tally_;
};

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
  g_stop = 0;
  struct sigaction action {};
  action.sa_handler = on_bench_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  Bench bench(dir, static_cast<int>(slots), static_cast<int>(boards), fault_rate, seed, part_number, blocks,
              wire_time);
  std::string error;
  if (!bench.start(error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitUnexpected;
  }
  std::printf("bench: %s, %u slots, %s boards, fault rate %g, seed %u\n", dir.c_str(), slots,
              boards ? std::to_string(boards).c_str() : "unlimited", fault_rate, seed);
  std::fflush(stdout);
  return bench.run();
}

}  // namespace vantrel::cli
