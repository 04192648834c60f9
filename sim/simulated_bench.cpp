/*
 * Plays a fixture of simulated boards: each slot in turn gets a SimulatedController, a symlink to
 * its pseudo-terminal and an inotify watch on that terminal. The watch counts the station's opens
 * and closes; once the terminal has stayed closed for kBenchSettledMs, removal is scheduled, and
 * when it comes the board is stopped, tallied and reported, and the next is plugged
 * kBenchPlugGapMs later. run() steps every slot, then sleeps in poll on the inotify descriptor
 * until the nearest deadline, so start() must have opened that descriptor first. Faults come from
 * an mt19937 seeded with options.seed, so the same options replay the same boards.
 */
#include "sim/simulated_bench.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "platform/linux/inotify_events.h"
#include "sim/simulated_controller.h"

namespace vantrel::sim {
namespace {

// Caps every poll wait, so a set stop flag is seen within about this long.
constexpr int kStopLookMs = 100;  // milliseconds between looks for a stop

using Clock = std::chrono::steady_clock;

// WrongPart has no Fault of its own: it is made by reporting a different part number.
enum class BoardFault { None, WrongPart, NakUploadRequest, NakBlock, NeverAnswer, SilentAtBlock, HangUpAtBlock };

// The faults a board can draw, None left out; each is equally likely.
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

// Faults whose report line also names the block index.
bool has_block(BoardFault fault) {
  return fault == BoardFault::NakBlock || fault == BoardFault::SilentAtBlock || fault == BoardFault::HangUpAtBlock;
}

struct Slot {
  std::string name;  // slot-K
  std::string link;  // DIR/slot-K
  std::unique_ptr<SimulatedController> board;
  int board_number = 0;
  BoardFault fault = BoardFault::None;
  std::uint32_t block = 0;  // 0-based, for the faults at a block
  int watch = -1;           // inotify watch of the board's terminal
  // Floored at 0, so a close whose open was never seen cannot make it negative.
  int host_opens = 0;       // the station's open descriptors of the terminal
  bool used = false;        // the station has opened it at least once
  std::optional<Clock::time_point> closed_since;
  std::optional<Clock::time_point> remove_at;
  std::optional<Clock::time_point> plug_at;
};


}  // namespace

struct SimulatedBench::Impl {
  Impl(BenchOptions o, std::function<void(const std::string&)> r)
      : options(std::move(o)), report_line(std::move(r)), random_(options.seed) {
    for (int k = 1; k <= options.slots; ++k) {
      Slot slot;
      slot.name = "slot-" + std::to_string(k);
      slot.link = options.dir + "/" + slot.name;
      // Due at once: every slot gets a board on the first step.
      slot.plug_at = Clock::now();
      slots_.push_back(std::move(slot));
    }
  }
  ~Impl() {
    stop_thread();
    // False: boards taken out here add nothing to the tally and print no line.
    for (Slot& slot : slots_) take_out(slot, false);
    if (fd_ >= 0) ::close(fd_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void stop_thread() {
    stop_asked = true;
    if (thread.joinable()) thread.join();
  }

  // Only the inotify descriptor is made here; boards are plugged by run().
  bool start(std::string& error) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot watch the terminals (inotify)";
      return false;
    }
    return true;
  }

  // Runs until every board has been through or `stop` is set.
  BenchTally run(const std::atomic<bool>& stop) {
    while (!stop && !failed_) {
      const auto now = Clock::now();
      for (Slot& slot : slots_) step(slot, now);
      // Checked after stepping, so a board taken out on this pass already counts.
      if (done()) break;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, next_wait_ms());
      if (p.revents & POLLIN) read_events();
    }
    // Boards still plugged when the loop ends are reported and tallied too.
    for (Slot& slot : slots_) take_out(slot, true);
    return tally_;
  }

  BenchOptions options;
  std::function<void(const std::string&)> report_line;
  std::atomic<bool> stop_asked{false};
  std::thread thread;

 private:
  bool done() const {
    // With boards 0 this is never true; otherwise every board must be plugged and every slot empty
    // again.
    if (options.boards == 0 || plugged_ < options.boards) return false;
    return std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.board != nullptr; });
  }

  int next_wait_ms() const {
    auto wait = std::chrono::milliseconds(kStopLookMs);
    const auto now = Clock::now();
    for (const Slot& slot : slots_) {
      // A closed terminal's deadline is when it has settled, not when it closed.
      for (const auto& at : {slot.plug_at, slot.remove_at,
                             slot.closed_since ? std::optional(*slot.closed_since + std::chrono::milliseconds(kBenchSettledMs))
                                               : std::nullopt}) {
        if (at) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*at - now));
      }
    }
    // Overdue deadlines clamp to 0; the +1 keeps truncation from waking early, e.g. a deadline
    // 37.6 ms away truncates to 37 and the wait is 38 ms.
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
        now >= *slot.closed_since + std::chrono::milliseconds(kBenchSettledMs)) {
      // Set once; with the defaults the board goes 400 + 200 = 600 ms after the last close.
      slot.remove_at = now + std::chrono::milliseconds(options.removal_ms);
    }
    if (slot.board && slot.remove_at && now >= *slot.remove_at) {
      take_out(slot, true);
      // plug() checks the count again, so this only spares a pointless wake.
      if (options.boards == 0 || plugged_ < options.boards) slot.plug_at = now + std::chrono::milliseconds(kBenchPlugGapMs);
    }
  }

  void plug(Slot& slot) {
    // Cleared even on the early return below, which leaves the slot empty for good.
    slot.plug_at.reset();
    if (options.boards != 0 && plugged_ >= options.boards) return;
    // Numbers boards across all slots, 1 to M.
    slot.board_number = ++plugged_;
    slot.fault = BoardFault::None;
    slot.block = 0;
    if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) < options.fault_rate) {
      slot.fault = kFaults[std::uniform_int_distribution<std::size_t>(0, std::size(kFaults) - 1)(random_)];
      // Drawn from 0 to blocks-2, so the last, all-0xFF block is never the target: with 5 blocks,
      // 0 to 3; with 0 or 1 blocks, always 0.
      slot.block = std::uniform_int_distribution<std::uint32_t>(0, options.blocks > 1 ? options.blocks - 2 : 0)(random_);
    }
    // The slot's 1-based number, from its place in slots_, as failing_slots names it.
    const int number = static_cast<int>(&slot - slots_.data()) + 1;
    if (std::find(options.failing_slots.begin(), options.failing_slots.end(), number) != options.failing_slots.end()) {
      slot.fault = BoardFault::NakBlock;  // a bad fixture: refused at the first block
      slot.block = 0;
    }
    SimOptions board_options;
    board_options.part_number = slot.fault == BoardFault::WrongPart ? options.part + 1 : options.part;
    board_options.block = slot.block;
    board_options.wire_time = options.wire_time;
    // WrongPart and None keep Fault::None; the part number alone makes the difference.
    switch (slot.fault) {
      case BoardFault::NakUploadRequest: board_options.fault = Fault::NakUploadRequest; break;
      case BoardFault::NakBlock: board_options.fault = Fault::NakBlock; break;
      case BoardFault::NeverAnswer: board_options.fault = Fault::NeverAnswer; break;
      case BoardFault::SilentAtBlock: board_options.fault = Fault::SilentAtBlock; break;
      case BoardFault::HangUpAtBlock: board_options.fault = Fault::HangUpAtBlock; break;
      default: break;
    }
    auto board = std::make_unique<SimulatedController>(board_options);
    std::string error;
    if (!board->start(&error)) {
      if (report_line) report_line("error: " + slot.name + ": " + error);
      // Ends run()'s loop; the board is dropped and the slot stays empty.
      failed_ = true;
      return;
    }
    // Watches opens and both kinds of close of the device, by any process.
    slot.watch = ::inotify_add_watch(fd_, board->port_name().c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    slot.host_opens = 0;
    slot.used = false;
    slot.closed_since.reset();
    slot.remove_at.reset();
    std::error_code ignored;
    // A link left from an earlier board or run is replaced.
    std::filesystem::remove(slot.link, ignored);
    std::filesystem::create_symlink(board->port_name(), slot.link, ignored);
    slot.board = std::move(board);
  }

  void read_events() {
    read_inotify_events(fd_, [this](const inotify_event& event) {
      for (Slot& slot : slots_) {
        if (!slot.board || slot.watch != event.wd) continue;
        // A new open cancels any settle or removal under way, so a retry by the station keeps the
        // board plugged.
        if (event.mask & IN_OPEN) {
          ++slot.host_opens;
          slot.used = true;
          slot.closed_since.reset();
          slot.remove_at.reset();
        }
        if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
          slot.host_opens = std::max(0, slot.host_opens - 1);
          // Only after at least one open, so a terminal the station never used is not taken out by
          // this.
          if (slot.host_opens == 0 && slot.used) slot.closed_since = Clock::now();
        }
      }
    });
  }

  // With report false the board is still stopped and unlinked but not counted.
  void take_out(Slot& slot, bool report) {
    if (!slot.board) return;
    std::error_code ignored;
    std::filesystem::remove(slot.link, ignored);
    if (slot.watch >= 0) ::inotify_rm_watch(fd_, slot.watch);
    slot.watch = -1;
    slot.board->stop();
    // Read after stop(), once the worker has been joined, so the report is final.
    const SimReport r = slot.board->report();
    slot.board.reset();
    slot.remove_at.reset();
    slot.closed_since.reset();
    if (!report) return;
    ++tally_.boards;
    if (slot.fault != BoardFault::None) ++tally_.faulted;
    if (r.completed) ++tally_.completed;
    // Counts faulted boards that completed anyway.
    if (r.completed && slot.fault != BoardFault::None) ++tally_.completed_faulted;
    std::string fault = fault_text(slot.fault);
    if (has_block(slot.fault)) {
      // Appended in two steps: GCC 12 at -O3 warns (-Wrestrict) about "literal" + std::string&&.
      fault += ' ';
      fault += std::to_string(slot.block);
    }
    // The tally above is kept even when no line is wanted.
    if (!report_line) return;
    report_line(slot.name + " board " + std::to_string(slot.board_number) + ": fault " + fault + "; part number " +
                (r.part_number_requested ? "requested" : "not requested") + ", upload " +
                (r.upload_requested ? "requested" : "not requested") + ", blocks " + std::to_string(r.blocks) +
                ", completed " + (r.completed ? "yes" : "no"));
  }

  std::mt19937 random_;
  int fd_ = -1;
  int plugged_ = 0;
  bool failed_ = false;  // a board could not be made
  std::vector<Slot> slots_;
  BenchTally tally_;
};


SimulatedBench::SimulatedBench(BenchOptions options, std::function<void(const std::string&)> report)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(report))) {}

SimulatedBench::~SimulatedBench() = default;

bool SimulatedBench::start(std::string* error) {
  std::string reason;
  if (impl_->start(reason)) return true;
  if (error) *error = reason;
  return false;
}

BenchTally SimulatedBench::run(const std::atomic<bool>& stop) { return impl_->run(stop); }

// Any earlier background run is joined first; the flag is cleared before the new thread reads it,
// and its tally is dropped.
void SimulatedBench::run_in_background() {
  impl_->stop_thread();
  impl_->stop_asked = false;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(impl->stop_asked); });
}

void SimulatedBench::stop() { impl_->stop_thread(); }

}  // namespace vantrel::sim
