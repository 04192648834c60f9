// The simulated controller's behaviour: what the controller's loader
// answers to each byte the host sends, when, and how it misbehaves under
// each fault. It knows nothing of terminals or threads: the terminal side
// (sim/simulated_controller.cpp) feeds it the bytes it reads, tells it the
// line speed the host has set, writes the answers when they are due and
// closes the terminal when told to hang up. Not thread-safe: only the
// terminal's worker thread drives it; the report goes through the terminal,
// which guards it.
//
// Like the loader, it reads requests until it has accepted an upload
// request; from then on every byte belongs to a 257-byte block. A NAK'd
// block or the all-0xFF block ends the upload, and the loader waits for
// requests again; each accepted upload request starts a new image. Line
// speeds are read when a frame is complete. Answers are timed with the
// steady clock; with `wire_time` each answer waits for the frame and the
// answer to cross the line, 10 bits per byte at the speed the host has set.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sim {

enum class Fault {
  None,
  StaleBytes,            // queue junk bytes before the host opens the port
  NakUploadRequest,      // answer the upload request with NAK
  NakBlock,              // answer block `block` with NAK
  NeverAnswer,           // read everything, answer nothing
  SlowAnswer,            // answer only after `delay_ms`
  SplitReply,            // send the part-number reply in `pieces` pieces, `piece_gap_ms` apart
  ExtraBytesAfterReply,  // append `extra` bytes after the part-number reply
  GarbageAnswer,         // answer the upload request with bytes that are neither ACK nor NAK
  SilentAtBlock,         // stop answering from block `block` on
  HangUpAtBlock,         // close the terminal when block `block` arrives
  DoubleAck,             // send every ACK twice (a noisy line doubling answers)
  DoubleAckThenNak,      // send the ACK of block 0 twice, answer block `block` with NAK
};

inline constexpr std::array<Fault, 13> kAllFaults = {
    Fault::None,          Fault::StaleBytes,    Fault::NakUploadRequest, Fault::NakBlock,
    Fault::NeverAnswer,   Fault::SlowAnswer,    Fault::SplitReply,       Fault::ExtraBytesAfterReply,
    Fault::GarbageAnswer, Fault::SilentAtBlock, Fault::HangUpAtBlock,    Fault::DoubleAck,
    Fault::DoubleAckThenNak};

// Lower-case, dash-separated name of a fault ("nak-block"), and back;
// nullopt for a name that is none of them.
std::string_view fault_name(Fault fault);
std::optional<Fault> fault_from_name(std::string_view name);

struct SimOptions {
  std::uint32_t part_number = 0;  // reported as eight hex digits
  Fault fault = Fault::None;
  std::uint32_t block = 0;         // 0-based block index for the *AtBlock / NakBlock faults
  std::uint32_t delay_ms = 0;      // SlowAnswer: milliseconds before each answer
  std::uint32_t pieces = 3;        // SplitReply: number of pieces
  std::uint32_t piece_gap_ms = 150;  // SplitReply: milliseconds between pieces
  std::vector<std::uint8_t> extra = {0x55, 0xAA, 0x42};  // ExtraBytesAfterReply / GarbageAnswer / StaleBytes bytes
  bool wire_time = false;          // model 10 bits per byte at the set speed
  std::uint32_t flash_write_ms = 0;  // per-block time before the ACK
};

// What the simulator saw.
struct SimReport {
  bool part_number_requested = false;
  bool upload_requested = false;
  bool completed = false;             // the all-0xFF block arrived and was acknowledged
  std::uint32_t blocks = 0;           // data blocks received with a good checksum, the last included
  std::uint32_t bad_checksums = 0;
  std::vector<std::uint8_t> image;    // the data bytes of every accepted block, in order
  std::vector<std::string> problems;  // e.g. "block 3 sent at 9600 baud, expected 38400"
  bool hung_up = false;               // HangUpAtBlock closed the terminal
};

using SteadyClock = std::chrono::steady_clock;

// Bytes due to be written to the host at a given time.
struct PendingAnswer {
  SteadyClock::time_point due;
  std::vector<std::uint8_t> bytes;
  bool completes = false;  // the ACK of the all-0xFF block
};

class LoaderBehaviour {
 public:
  // What the behaviour needs of the terminal it answers on.
  class Terminal {
   public:
    virtual ~Terminal() = default;
    // The output speed the host has set, in bits per second; 0 when unknown.
    virtual std::uint32_t line_speed() = 0;
    // Closes the terminal, so that the host sees a hang-up.
    virtual void close_terminal() = 0;
    // Applies `change` to the shared report (the terminal guards it).
    virtual void update_report(const std::function<void(SimReport&)>& change) = 0;
  };

  LoaderBehaviour(const SimOptions& options, Terminal& terminal);

  // Takes bytes the host sent, queueing answers in outbox().
  void feed(const std::uint8_t* data, std::size_t count);
  // True once the behaviour has hung up; it takes no bytes after that.
  bool closed() const { return phase_ == Phase::Closed; }
  // Answers in the order they must leave, each not before its due time.
  std::deque<PendingAnswer>& outbox() { return outbox_; }

 private:
  // Where the loader is in an upload: requests are parsed until the upload
  // request has been accepted; from then on every byte belongs to a block.
  enum class Phase {
    Requests,  // expecting PartNumberRequest or UploadRequest
    Blocks,    // expecting 257-byte data blocks
    Silent,    // gone mute: input is read and dropped
    Closed,    // the terminal was hung up
  };

  void feed_request_byte(std::uint8_t byte);
  void on_part_number_request();
  void on_upload_request();
  void on_block();
  void hang_up();
  void check_speed(const std::string& what, std::uint32_t expected);
  SteadyClock::time_point answer_time(std::size_t wire_bytes, std::uint32_t extra_ms);
  void send(std::vector<std::uint8_t> bytes, SteadyClock::time_point due, bool completes = false);
  void add_problem(std::string problem);

  const SimOptions& options_;
  Terminal& terminal_;
  Phase phase_ = Phase::Requests;
  std::vector<std::uint8_t> frame_;  // bytes of the frame being received
  std::size_t ignored_ = 0;          // bytes dropped while looking for a request
  std::uint32_t block_index_ = 0;    // block frames received in this upload
  std::deque<PendingAnswer> outbox_;
};

}  // namespace vantrel::sim
