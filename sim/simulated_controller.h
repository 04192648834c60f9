// A simulated controller: plays the controller's loader on a pseudo-terminal
// so that uploads can be tested and demonstrated without hardware.
//
// The simulator owns the master side of a pseudo-terminal; the installer
// opens the slave side (port_name()) like any serial device. It answers the
// part-number request, the upload request and every data block as the real
// loader does, keeps the received image, checks the line speed the host has
// set for each frame, and can be told to misbehave in one of several ways.
// It runs on a thread of its own and needs no event loop.
//
// Like the loader, it reads requests until it has accepted an upload
// request; from then on every byte belongs to a 257-byte block. A NAK'd
// block or the all-0xFF block ends the upload, and the loader waits for
// requests again; each accepted upload request starts a new image. Line
// speeds are read from the terminal when a frame is complete. Answers are
// timed with the steady clock; with `wire_time` each answer waits for the
// frame and the answer to cross the line, 10 bits per byte at the speed
// the host has set.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

class SimulatedController {
 public:
  explicit SimulatedController(SimOptions options);
  ~SimulatedController();  // stops the thread and closes the terminal
  SimulatedController(const SimulatedController&) = delete;
  SimulatedController& operator=(const SimulatedController&) = delete;

  // Creates the pseudo-terminal and starts answering; once per object.
  // False, with the system's reason in `error`, when no terminal can be had.
  bool start(std::string* error = nullptr);
  // Stops answering and closes the terminal; the host then sees a hang-up.
  void stop();

  // The path the host opens, e.g. /dev/pts/7.
  std::string port_name() const;

  // Waits until the upload has completed, the terminal was hung up, or
  // `timeout_ms` has passed; true when something ended it.
  bool wait_finished(std::uint32_t timeout_ms);
  bool finished() const;

  SimReport report() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::sim
