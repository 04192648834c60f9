/*
 * Plays a controller's loader behind a simulated terminal. Bytes from the host are parsed in
 * phases: first part-number and upload requests, then fixed-size blocks after an accepted upload
 * request. Answers wait in outbox_ with due times. An answer's due time adds any extra delay, the
 * SlowAnswer delay and, with wire_time set, the wire time at the terminal's current speed. The
 * configured Fault alters one step, and every finding goes into the terminal's SimReport.
 * fault_name and fault_from_name map faults to names and back.
 */
#include "sim/loader_behaviour.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/controller_frames.h"

namespace vantrel::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// True when bytes could still become frame: it is no longer than the frame and equal so far. An
// empty vector is a prefix of any frame.
template <std::size_t N>
bool is_prefix_of(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, N>& frame) {
  return bytes.size() <= N && std::equal(bytes.begin(), bytes.end(), frame.begin());
}

}  // namespace

LoaderBehaviour::LoaderBehaviour(const SimOptions& options, Terminal& terminal)
    : options_(options), terminal_(terminal) {}

void LoaderBehaviour::add_problem(std::string problem) {
  terminal_.update_report([&](SimReport& r) { r.problems.push_back(std::move(problem)); });
}

void LoaderBehaviour::check_speed(const std::string& what, std::uint32_t expected) {
  const std::uint32_t baud = terminal_.line_speed();
  if (baud != expected) {
    add_problem(what + " sent at " + std::to_string(baud) + " baud, expected " + std::to_string(expected));
  }
}

// Example: 12 wire bytes at 9600 baud add 12 * 10 * 1000000 / 9600 = 12500 microseconds, truncated
// by integer division. A zero baud adds no wire time.
SteadyClock::time_point LoaderBehaviour::answer_time(std::size_t wire_bytes, std::uint32_t extra_ms) {
  microseconds wait = milliseconds(extra_ms);
  if (options_.fault == Fault::SlowAnswer) wait += milliseconds(options_.delay_ms);
  if (options_.wire_time) {
    const std::uint32_t baud = terminal_.line_speed();
    if (baud > 0) wait += microseconds(wire_bytes * kBitsPerByte * 1000000u / baud);
  }
  return SteadyClock::now() + wait;
}

void LoaderBehaviour::send(std::vector<std::uint8_t> bytes, SteadyClock::time_point due, bool completes) {
  // Answers leave in the order they were given, whatever their delays.
  if (!outbox_.empty()) due = std::max(due, outbox_.back().due);
  outbox_.push_back(PendingAnswer{due, std::move(bytes), completes});
}

void LoaderBehaviour::feed(const std::uint8_t* data, std::size_t count) {
  // Once hung up, the rest of this call's bytes are not looked at; in Silent every byte is
  // swallowed.
  for (std::size_t i = 0; i < count && phase_ != Phase::Closed; ++i) {
    switch (phase_) {
      case Phase::Requests:
        feed_request_byte(data[i]);
        break;
      case Phase::Blocks:
        frame_.push_back(data[i]);
        // on_block empties frame_ on every path, so the next block starts from nothing.
        if (frame_.size() == kBlockFrameSize) on_block();
        break;
      case Phase::Silent:
      case Phase::Closed:
        break;
    }
  }
  // Dropped bytes are reported once per feed call as a single count.
  if (ignored_ > 0) {
    add_problem("ignored " + std::to_string(ignored_) + " bytes that are no request");
    ignored_ = 0;
  }
}

void LoaderBehaviour::feed_request_byte(std::uint8_t byte) {
  frame_.push_back(byte);
  // Loops because, after a leading byte is dropped, the remaining bytes may start or complete a
  // request. For example, a stray byte followed by a whole request costs one ignored byte, and the
  // request is still recognised.
  while (!frame_.empty()) {
    const bool part_number = is_prefix_of(frame_, PartNumberRequest);
    const bool upload = is_prefix_of(frame_, UploadRequest);
    if (part_number && frame_.size() == PartNumberRequest.size()) {
      frame_.clear();
      on_part_number_request();
      return;
    }
    if (upload && frame_.size() == UploadRequest.size()) {
      frame_.clear();
      on_upload_request();
      return;
    }
    if (part_number || upload) return;  // a request so far: wait for the rest
    // Not the start of any request: drop one byte and look again.
    frame_.erase(frame_.begin());
    ++ignored_;
  }
}

void LoaderBehaviour::on_part_number_request() {
  check_speed("part-number request", kRequestBaud);
  terminal_.update_report([](SimReport& r) { r.part_number_requested = true; });
  // The request is recorded in the report even when no answer follows.
  if (options_.fault == Fault::NeverAnswer) return;

  const PartNumberReply encoded = encode_part_number_reply(options_.part_number);
  std::vector<std::uint8_t> reply(encoded.begin(), encoded.end());
  // The wire time covers the request and the reply together.
  const SteadyClock::time_point due = answer_time(PartNumberRequest.size() + reply.size(), 0);
  if (options_.fault == Fault::SplitReply) {
    // pieces is clamped to between 1 and the reply's size. For example, a 10-byte reply in 3
    // pieces gets a piece_size of 4 and pieces of 4, 4 and 2 bytes. They are due at due, due plus
    // one gap, and due plus two gaps.
    const std::size_t pieces = std::clamp<std::size_t>(options_.pieces, 1, reply.size());
    const std::size_t piece_size = (reply.size() + pieces - 1) / pieces;
    std::size_t at = 0;
    for (std::size_t i = 0; at < reply.size(); ++i, at += piece_size) {
      const std::size_t end = std::min(reply.size(), at + piece_size);
      send(std::vector<std::uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(at),
                                     reply.begin() + static_cast<std::ptrdiff_t>(end)),
           due + milliseconds(i * options_.piece_gap_ms));
    }
    return;
  }
  if (options_.fault == Fault::ExtraBytesAfterReply) {
    // The extra bytes travel in the same answer as the reply, but they are not counted in its wire
    // time.
    reply.insert(reply.end(), options_.extra.begin(), options_.extra.end());
  }
  send(std::move(reply), due);
}

void LoaderBehaviour::on_upload_request() {
  check_speed("upload request", kRequestBaud);
  // Every upload request starts a new image.
  terminal_.update_report([](SimReport& r) {
    r.upload_requested = true;
    r.completed = false;
    r.blocks = 0;
    r.image.clear();
  });
  // NeverAnswer, NakUploadRequest and GarbageAnswer leave the phase at Requests, so the next bytes
  // are read as requests again. Every other fault accepts the request and moves to Blocks from
  // index 0.
  switch (options_.fault) {
    case Fault::NeverAnswer:
      return;
    case Fault::NakUploadRequest:
      send({NAK}, answer_time(UploadRequest.size() + 1, 0));
      return;
    case Fault::GarbageAnswer:
      send(options_.extra, answer_time(UploadRequest.size() + options_.extra.size(), 0));
      return;
    default:
      if (options_.fault == Fault::DoubleAck) {
        send({ACK, ACK}, answer_time(UploadRequest.size() + 2, 0));
      } else {
        send({ACK}, answer_time(UploadRequest.size() + 1, 0));
      }
      phase_ = Phase::Blocks;
      block_index_ = 0;
      return;
  }
}

void LoaderBehaviour::on_block() {
  // The index is advanced before any fault check, so options_.block names a zero-based block
  // counted from the accepted upload request.
  const std::uint32_t index = block_index_++;
  check_speed("block " + std::to_string(index), kBlockBaud);
  if (options_.fault == Fault::HangUpAtBlock && index == options_.block) {
    hang_up();
    return;
  }
  if (options_.fault == Fault::SilentAtBlock && index == options_.block) {
    phase_ = Phase::Silent;
    frame_.clear();
    return;
  }

  std::vector<std::uint8_t> data;
  data.swap(frame_);
  // The wire time covers the block frame plus the one answer byte, and the simulated flash write
  // time is added to it.
  const SteadyClock::time_point due = answer_time(kBlockFrameSize + 1, options_.flash_write_ms);
  // The cast keeps the low byte of 256 minus the checksum, which is zero only when the checksum's
  // low byte is zero.
  const std::uint8_t sum = static_cast<std::uint8_t>(256u - block_checksum(data.data(), data.size()));
  // After a NAK the host gives the upload up; a new attempt begins with requests.
  if (sum != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "block %u: bytes add up to 0x%02X, not 0", static_cast<unsigned>(index),
                  static_cast<unsigned>(sum));
    add_problem(text);
    terminal_.update_report([](SimReport& r) { ++r.bad_checksums; });
    send({NAK}, due);
    phase_ = Phase::Requests;
    return;
  }
  // These faults refuse a block at the chosen index even when its checksum is good, and the phase
  // returns to Requests.
  if ((options_.fault == Fault::NakBlock || options_.fault == Fault::DoubleAckThenNak) && index == options_.block) {
    send({NAK}, due);
    phase_ = Phase::Requests;
    return;
  }

  // A block whose kBlockSize data bytes are all 0xFF ends the image. It is still appended to the
  // report and acknowledged, and its ACK is marked as completing.
  const bool last = std::all_of(data.begin(), data.begin() + kBlockSize, [](std::uint8_t b) { return b == 0xFF; });
  terminal_.update_report([&](SimReport& r) {
    ++r.blocks;
    r.image.insert(r.image.end(), data.begin(), data.begin() + kBlockSize);
  });
  // The host does not wait for the last ACK, but a loader sends it anyway.
  const bool doubled = options_.fault == Fault::DoubleAck || (options_.fault == Fault::DoubleAckThenNak && index == 0);
  send(doubled ? std::vector<std::uint8_t>{ACK, ACK} : std::vector<std::uint8_t>{ACK}, due, last);
  // Going back to Requests lets a further upload follow.
  if (last) phase_ = Phase::Requests;
}

void LoaderBehaviour::hang_up() {
  terminal_.close_terminal();
  // Queued answers are dropped so that nothing leaves after the hang-up.
  outbox_.clear();
  frame_.clear();
  phase_ = Phase::Closed;
  terminal_.update_report([](SimReport& r) { r.hung_up = true; });
}

std::string_view fault_name(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::StaleBytes: return "stale-bytes";
    case Fault::NakUploadRequest: return "nak-upload-request";
    case Fault::NakBlock: return "nak-block";
    case Fault::NeverAnswer: return "never-answer";
    case Fault::SlowAnswer: return "slow-answer";
    case Fault::SplitReply: return "split-reply";
    case Fault::ExtraBytesAfterReply: return "extra-bytes-after-reply";
    case Fault::GarbageAnswer: return "garbage-answer";
    case Fault::SilentAtBlock: return "silent-at-block";
    case Fault::HangUpAtBlock: return "hang-up-at-block";
    case Fault::DoubleAck: return "double-ack";
    case Fault::DoubleAckThenNak: return "double-ack-then-nak";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

std::optional<Fault> fault_from_name(std::string_view name) {
  // Searches kAllFaults in order; a name must match exactly, case included.
  for (Fault fault : kAllFaults) {
    if (fault_name(fault) == name) return fault;
  }
  return std::nullopt;
}

}  // namespace vantrel::sim
