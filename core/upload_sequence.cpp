/*
 * Runs one firmware upload as a state machine over a SerialPort. It asks for the part number at
 * request speed and compares the reply with the expected one, then sends the upload request and
 * waits for an ACK. After that it sends data blocks at block speed, each needing an ACK, until an
 * all-0xFF block ends the upload. attach() must precede start(), which resets the state and starts
 * the owner's timer; tick() (and wake() at the fast pace) run step(), which does one state's work.
 * The first failure is kept in outcome_, and message boxes go through in_box(), which makes ticks
 * arriving meanwhile be dropped.
 */
#include "core/upload_sequence.h"

#include <algorithm>
#include <cstdio>

namespace vantrel {
namespace {

// Plain "now is before the deadline" on a 32-bit millisecond count, safe
// across the count's wrap-around.
bool before(std::uint32_t now, std::uint32_t deadline) {
  // Worked case: now 0xFFFFFFF0 with deadline 0x10 gives a difference of 0xFFFFFFE0, which is -32,
  // so it is still before; now 0x5 with deadline 0xFFFFFFF0 gives 0x15, so the deadline has
  // passed.
  return static_cast<std::int32_t>(now - deadline) < 0;
}

}  // namespace

std::string_view state_name(UploadState state) {
  switch (state) {
    case UploadState::Idle: return "Idle";
    case UploadState::SendUploadRequest: return "SendUploadRequest";
    case UploadState::AwaitAck: return "AwaitAck";
    case UploadState::SendBlock: return "SendBlock";
    case UploadState::Finish: return "Finish";
    case UploadState::SendPartNumberRequest: return "SendPartNumberRequest";
    case UploadState::AwaitPartNumber: return "AwaitPartNumber";
  }
  return "?";
}

UploadSequence::UploadSequence(SequenceOwner& owner, Clock& clock) : owner_(owner), clock_(clock) {}

UploadSequence::~UploadSequence() = default;

template <typename F>
auto UploadSequence::in_box(F&& show) {
  struct Guard {
    bool& flag;
    bool saved;
    ~Guard() { flag = saved; }
  } guard{in_box_, in_box_};
  in_box_ = true;
  return show();
}

void UploadSequence::attach(PortHandle port, const FirmwareImage& image,
                            std::uint32_t expected_part_number) {
  port_ = std::move(port);
  image_ = &image;
  expected_part_number_ = expected_part_number;
}

void UploadSequence::start() {
  outcome_ = {};
  failed_ = false;
  state_ = UploadState::SendPartNumberRequest;
  offset_ = 0;
  reply_fill_ = 0;
  write_failing_ = false;
  settle_until_.reset();
  // wake_polled_ is true only at the fast pace on a port that cannot call wake(); the owner then
  // polls instead.
  wake_polled_ = pace_ == UploadPace::Fast && port_ && !port_->wake_on_input([this] { wake(); });
  start_timer();
  owner_.set_progress_range(0, 100);
  show_progress(0);
}

void UploadSequence::start_timer() {
  timer_on_ = true;
  owner_.start_timer();
  if (wake_polled_) owner_.start_wake_poll();
}

void UploadSequence::stop_timer() {
  timer_on_ = false;
  owner_.stop_timer();
  if (wake_polled_) owner_.stop_wake_poll();
}

void UploadSequence::set_line(std::uint32_t baud) {
  if (!port_) return;
  port_->set_line(baud);
  // The settle time starts only on a switch into block speed, not when block speed is set again;
  // it is cleared once the first block is written.
  if (baud == kBlockBaud && line_baud_ != kBlockBaud) settle_until_ = clock_.now_ms() + kSpeedSwitchSettleMs;
  line_baud_ = baud;
}

void UploadSequence::close() { close_port(port_); }

// The first failure only starts the clock; later failures report true once kWriteGiveUpMs has
// passed since then. A full write clears write_failing_.
bool UploadSequence::write_failed_too_long(std::uint32_t now) {
  if (!write_failing_) {
    write_failing_ = true;
    write_failing_since_ = now;
    return false;
  }
  return now - write_failing_since_ >= kWriteGiveUpMs;
}

bool UploadSequence::port_gone() {
  // Idle and Finish skip the check, so a port closed at the end is not reported as lost.
  if (!port_ || state_ == UploadState::Idle || state_ == UploadState::Finish) return false;
  std::string reason = port_->failure();
  if (reason.empty()) return false;
  port_failure_ = std::move(reason);
  return true;
}

void UploadSequence::failed(FailKind kind) {
  // The first failure wins: a refusal followed by a cancel stays Refused.
  if (failed_) return;
  failed_ = true;
  outcome_.kind = kind;
  outcome_.block = failing_block();
  if (kind == FailKind::PortLost) outcome_.system_reason = port_failure_;
}

std::optional<std::uint32_t> UploadSequence::failing_block() const {
  // offset_ counts the bytes of the blocks written. After two blocks, AwaitAck reports block 2
  // (its ACK is awaited) and SendBlock reports block 3. With nothing sent yet, AwaitAck is waiting
  // on the upload request itself, so no block is reported.
  const std::uint32_t sent = offset_ / static_cast<std::uint32_t>(kBlockSize);
  switch (state_) {
    case UploadState::AwaitAck:
      if (sent > 0) return sent;
      return std::nullopt;
    case UploadState::SendBlock:
      return sent + 1;
    default:
      return std::nullopt;
  }
}

void UploadSequence::give_up_no_response() {
  // A failure reason recorded by port_gone() turns the time-out into PortLost.
  failed(port_failure_.empty() ? FailKind::NoResponse : FailKind::PortLost);
  stop_timer();
  in_box([&] { owner_.show_message(MessageId::NoResponse); });
}

// Writes a request frame. True when it went out in full; otherwise the same
// frame goes out again at the next tick.
bool UploadSequence::write_request(const std::uint8_t* frame, std::size_t size) {
  if (port_) port_->discard_input();
  const IoResult r = port_ ? port_->write_bytes(frame, size) : IoResult{};
  const std::uint32_t now = clock_.now_ms();
  // A short write counts as a failure; the whole frame is written again at the next step.
  if (r.count == size) {
    write_failing_ = false;
    deadline_ = now + kAnswerTimeoutMs;
    return true;
  }
  if (write_failed_too_long(now)) {
    give_up_no_response();
  } else if (r.ok) {
    in_box([&] { owner_.show_message(MessageId::UploadRequestFailed); });
  }
  return false;
}

void UploadSequence::tick() {
  // stepping_ also drops a tick that arrives from an owner call made inside step().
  if (in_box_ || stepping_) return;  // a box of ours is open; this tick is dropped
  if (pace_ == UploadPace::Fast) {
    run_ready_steps();
  } else {
    step();
  }
}

void UploadSequence::wake() {
  // Ignored while the timer is stopped, whether for the cancel question or after the end.
  if (pace_ != UploadPace::Fast || !timer_on_ || in_box_ || stepping_) return;
  run_ready_steps();
}

void UploadSequence::run_ready_steps() {
  // Ends: every step that returns true has moved the state on or consumed
  // input, and the upload has a last block; a stopped timer (a time-out, the
  // end) stops it too.
  while (step() && timer_on_) {
  }
}

// Returns whether the step moved the state on or consumed input, so that run_ready_steps() can
// take the next one at once; the guard clears stepping_ on every return.
bool UploadSequence::step() {
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{stepping_};
  stepping_ = true;
  if (port_gone()) {
    // Waiting out the deadline on a device that is known to be gone helps
    // nobody: the answer cannot come.
    give_up_no_response();
    return false;
  }
  // Only SendBlock changes p, so every other step re-shows the same progress.
  int p = progress_;
  bool more = false;

  switch (state_) {
    case UploadState::SendPartNumberRequest:
      show_status(kStatusRequestingPartNumber);
      set_line(kRequestBaud);
      if (write_request(PartNumberRequest.data(), PartNumberRequest.size())) {
        reply_fill_ = 0;
        state_ = UploadState::AwaitPartNumber;
        more = true;
      }
      break;

    case UploadState::AwaitPartNumber: {
      if (!before(clock_.now_ms(), deadline_)) {
        give_up_no_response();
        break;
      }
      if (!port_ || port_->bytes_waiting() == 0) break;
      const IoResult r = port_->read_bytes(reply_.data() + reply_fill_, reply_.size() - reply_fill_);
      if (!r.ok) break;
      // The reply is put together across reads; more is set only when bytes came.
      reply_fill_ += std::min(r.count, reply_.size() - reply_fill_);
      more = r.count > 0;
      if (reply_fill_ < reply_.size()) break;
      reported_part_number_ = decode_part_number(reply_.data());
      outcome_.part_reported = reported_part_number_;
      // The comparison waits for the whole reply; a mismatch goes to Finish, so the next step
      // closes the port and ends the window.
      if (reported_part_number_ == expected_part_number_) {
        state_ = UploadState::SendUploadRequest;
      } else {
        failed(FailKind::WrongController);
        in_box([&] { owner_.show_mismatch(reported_part_number_, expected_part_number_); });
        state_ = UploadState::Finish;
      }
      break;
    }

    case UploadState::SendUploadRequest:
      show_status(kStatusStartingUpload);
      set_line(kRequestBaud);
      if (write_request(UploadRequest.data(), UploadRequest.size())) {
        state_ = UploadState::AwaitAck;
        more = true;
      }
      break;

    case UploadState::AwaitAck: {
      if (!before(clock_.now_ms(), deadline_)) give_up_no_response();  // and look once more below
      // Once blocks have begun, "uploading" stays shown between their ACKs.
      if (status_ != kStatusUploading) show_status(kStatusSearching);
      if (!port_ || port_->bytes_waiting() == 0) break;
      std::uint8_t answer = 0;
      const IoResult r = port_->read_bytes(&answer, 1);
      if (r.count == 1) {
        if (answer == ACK) {
          set_line(kBlockBaud);
          state_ = UploadState::SendBlock;
          more = true;
        } else if (answer == NAK) {
          failed(FailKind::Refused);
          in_box([&] { owner_.show_message(MessageId::ControllerRefused); });
          show_status(kStatusLoadFailed);
          state_ = UploadState::Idle;
        } else {
          // Any other byte is skipped, and the next one is read at once.
          more = true;  // not an answer; what follows may be
        }
      } else if (r.ok) {
        // The read succeeded but returned no byte, although bytes were waiting.
        in_box([&] { owner_.show_message(MessageId::ConfirmFailed); });
      }
      break;
    }

    case UploadState::SendBlock: {
      show_status(kStatusUploading);
      // The faithful pace leaves the controller a whole tick to change its
      // speed; the fast pace waits as long before the first block.
      if (pace_ == UploadPace::Fast && settle_until_ && before(clock_.now_ms(), *settle_until_)) break;
      const DataBlockFrame frame = build_block_frame(*image_, offset_);
      if (trace_) trace_block(frame);
      if (port_) port_->discard_input();
      const IoResult r = port_ ? port_->write_bytes(frame.bytes.data(), frame.bytes.size()) : IoResult{};
      const std::uint32_t now = clock_.now_ms();
      if (r.count == frame.bytes.size()) {
        write_failing_ = false;
        settle_until_.reset();
        // The all-0xFF block marks the end: offset_ stays as it is, and p = 100 ends the upload
        // below.
        if (frame.all_ff) {
          show_status(kStatusComplete);
          p = 100;
        } else {
          offset_ += kBlockSize;
          // For example, offset_ 256 with an extent of 1024 gives 25.
          p = static_cast<int>(offset_ * 100u / image_->extent);
          deadline_ = now + kAnswerTimeoutMs;
          state_ = UploadState::AwaitAck;
          more = true;
        }
      } else if (write_failed_too_long(now)) {
        give_up_no_response();
      }
      break;
    }

    // Reached after a part-number mismatch or a cancel; the cancel has already ended the window
    // with Cancel.
    case UploadState::Finish:
      close();
      stop_timer();
      owner_.end_window(WindowResult::Ok);
      break;

    case UploadState::Idle:
      break;
  }

  show_progress(p);
  if (p == 100) {
    // pass is set only here.
    outcome_.pass = true;
    close();  // no answer is awaited for the all-0xFF block
    stop_timer();
    in_box([&] { owner_.show_message(MessageId::UploadComplete); });
    owner_.end_window(WindowResult::Ok);
  }
  return more;
}

void UploadSequence::show_status(std::string_view text) {
  status_ = text;
  owner_.set_status(text);
}

void UploadSequence::show_progress(int position) {
  progress_ = position;
  owner_.set_progress(position);
}

// The timer is stopped while the question is open, so no step runs meanwhile; "no" restarts it.
void UploadSequence::cancel() {
  if (ended_while_idle()) return;
  stop_timer();
  if (in_box([&] { return owner_.ask_yes_no(kCancelQuestion); })) {
    end_cancelled();
  } else {
    start_timer();
  }
}

// Like cancel(), but it ends at once without asking.
void UploadSequence::abort() {
  if (ended_while_idle()) return;
  stop_timer();
  end_cancelled();
}

bool UploadSequence::ended_while_idle() {
  // Nothing runs (before the start, after a refusal): nothing to ask.
  if (state_ != UploadState::Idle) return false;
  // A refusal already recorded keeps its kind, because failed() ignores later calls.
  failed(FailKind::Cancelled);  // unless a refusal ended it already
  owner_.end_window(WindowResult::Cancel);
  return true;
}

void UploadSequence::end_cancelled() {
  failed(FailKind::Cancelled);
  close();
  state_ = UploadState::Finish;
  owner_.end_window(WindowResult::Cancel);
}

// Writes the block's kBlockSize data bytes as decimals, then the byte after them as the checksum,
// and hands the text to trace_.
void UploadSequence::trace_block(const DataBlockFrame& frame) const {
  std::string text = "New\n\n";
  char buf[32];
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    std::snprintf(buf, sizeof buf, "%d, ", frame.bytes[i]);
    text += buf;
    if (i % 20 == 0) text += '\n';
  }
  std::snprintf(buf, sizeof buf, "\nMyChecksum = %d\n", frame.bytes[kBlockSize]);
  text += buf;
  trace_(text);
}

}  // namespace vantrel
