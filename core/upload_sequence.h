// One upload, as a state machine that takes one step per timer tick.
//
// The sequence asks the controller for its part number, compares it with
// the expected one, asks the controller to accept a program, and then sends
// the image block by block (257 bytes each), waiting for an ACK after every
// block, until it has sent the first all-0xFF block. It never touches a
// widget or a terminal: everything it shows goes through its SequenceOwner
// (the installer window, the console, or a test fake). It keeps its own
// status text and progress and pushes each change to the owner, which only
// shows them and is never asked for them back.
//
// An answer only counts for the frame just written: input that is waiting
// when a request or a block is about to go out is dropped first. A port that
// reports its device gone (SerialPort::failure) ends the wait at once with
// message 6 instead of at the deadline; port_failure() then keeps the
// system's reason for the owner to show.
//
// Timing: the owner calls tick() every 100 ms (kTickPeriodMs) while the timer
// it was asked to start runs. Every wait for the controller has a deadline of
// 5000 ms (kAnswerTimeoutMs) on the injected millisecond clock, counted from
// the moment the write of the frame returned.
//
// Pace (see upload_pace.h): in the faithful pace, the default, each tick
// takes one step. In the fast pace each tick, and each wake() in between,
// takes every step that can be taken now and stops where the sequence has to
// wait: for the controller's answer, for the settle time after the switch to
// the block speed (kSpeedSwitchSettleMs), or for the next tick after a write
// that did not go out. start() asks the port to call wake() when input
// arrives (SerialPort::wake_on_input). A port that cannot do that (a Win32
// handle without overlapped I/O cannot wait for input without holding up its
// other calls) is looked at instead: while the timer runs, the sequence also
// asks its owner for a short second timer, one call of wake() every
// kWakePollMs, which costs a few microseconds a call and keeps each step
// within a few milliseconds of its cause. The 100 ms tick still drives the
// deadlines either way. Wakes are ignored while the timer is stopped and
// while one of the sequence's own boxes is open, as ticks are.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/controller_frames.h"
#include "core/hex_image.h"
#include "core/messages.h"
#include "core/serial_port.h"
#include "core/upload_outcome.h"
#include "core/upload_pace.h"

namespace vantrel {

inline constexpr std::uint32_t kTickPeriodMs = 100;      // milliseconds between ticks
inline constexpr std::uint32_t kAnswerTimeoutMs = 5000;  // milliseconds to wait for an answer
inline constexpr std::uint32_t kWriteGiveUpMs = 5000;    // milliseconds of failing writes before giving up
// The controller changes its own line speed only after it has sent the ACK of
// the upload request; the faithful pace always leaves it a tick for that.
inline constexpr std::uint32_t kSpeedSwitchSettleMs = 100;  // milliseconds from the switch to 38400 baud to the first block
// The fast pace on a port that cannot wake the sequence: how often the
// owner's second timer calls wake().
inline constexpr std::uint32_t kWakePollMs = 5;  // milliseconds between wakes

inline constexpr std::string_view kStatusRequestingPartNumber = "Requesting Part Number...";
inline constexpr std::string_view kStatusStartingUpload = "Starting upload...";
inline constexpr std::string_view kStatusSearching = "Searching for controller";
inline constexpr std::string_view kStatusUploading = "Uploading program to controller...";
inline constexpr std::string_view kStatusComplete = "Upload Complete...";
inline constexpr std::string_view kStatusLoadFailed = "Load Failed.  Exit and try again.";
inline constexpr std::string_view kStatusPreparing = "Preparing data for Upload...";

// The values are the installer's established state numbers, kept as they
// are on purpose: there is no state 1, and nothing relies on the numbers
// being consecutive (the program never counts or stores them; state_name()
// names them in reports).
enum class UploadState {
  Idle = 0,                   // nothing running (before the start, and after a NAK)
  SendUploadRequest = 2,      // send UploadRequest
  AwaitAck = 3,               // wait for ACK or NAK
  SendBlock = 4,              // send the next data block
  Finish = 5,                 // close the port and end the window with OK
  SendPartNumberRequest = 6,  // send PartNumberRequest
  AwaitPartNumber = 7,        // collect the 21-byte PartNumberReply
};

std::string_view state_name(UploadState state);

enum class WindowResult { Ok, Cancel };

// A 32-bit millisecond tick count, as the system's uptime counter gives it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t now_ms() = 0;
};

// What the sequence needs from whoever runs it: where to show what it
// reports, the modal boxes, and the timers. The owner only shows the status
// and the progress; the sequence keeps them (status(), progress()).
class SequenceOwner {
 public:
  virtual ~SequenceOwner() = default;
  virtual void set_status(std::string_view text) = 0;
  virtual void set_progress(int position) = 0;
  virtual void set_progress_range(int low, int high) = 0;  // always 0 to 100
  virtual void show_message(MessageId id) = 0;             // modal, OK button
  virtual bool ask_yes_no(std::string_view question) = 0;  // modal; true for Yes
  virtual void start_timer() = 0;                          // tick every kTickPeriodMs
  virtual void stop_timer() = 0;
  // A second timer that calls the sequence's wake() every kWakePollMs; asked
  // for only in the fast pace on a port that cannot wake the sequence itself
  // (see wake_polled()), and only while the tick timer runs.
  virtual void start_wake_poll() = 0;
  virtual void stop_wake_poll() = 0;
  virtual void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) = 0;
  virtual void end_window(WindowResult result) = 0;
};

class UploadSequence {
 public:
  UploadSequence(SequenceOwner& owner, Clock& clock);
  ~UploadSequence();
  UploadSequence(const UploadSequence&) = delete;
  UploadSequence& operator=(const UploadSequence&) = delete;

  // Takes over the open port. The image (with its extent computed, never 0)
  // must outlive the upload.
  void attach(PortHandle port, const FirmwareImage& image, std::uint32_t expected_part_number);
  // The pace of the upload; set before start(). Faithful unless set.
  void set_pace(UploadPace pace) { pace_ = pace; }
  UploadPace pace() const { return pace_; }
  // Whether this upload asks its owner for the wake poll: the fast pace on a
  // port that does not wake the sequence itself. Decided by start().
  bool wake_polled() const { return wake_polled_; }
  // Begins the upload: state SendPartNumberRequest, timer on, progress 0.
  void start();
  // Called for every timer tick: one step in the faithful pace, every step
  // that can be taken now in the fast one.
  void tick();
  // Something the sequence may be waiting for has happened (input arrived).
  // The fast pace takes every step that can be taken now; the faithful pace
  // ignores it and waits for its tick.
  void wake();
  // The user asked to leave (Escape, close box, Ctrl-C): the owner is asked
  // whether to cancel while an upload runs.
  void cancel();
  // Ends the run at once, without asking: for owners that never ask a
  // person (the console after a failure or Ctrl-C, a station's stop).
  void abort();

  // Receives, for every block sent, the block's bytes and checksum as text
  // (a diagnostic trace; off unless set).
  void set_trace(std::function<void(std::string_view)> sink) { trace_ = std::move(sink); }

  UploadState state() const { return state_; }
  std::uint32_t offset() const { return offset_; }
  // The status text last shown ("" before the first) and the progress (0-100).
  const std::string& status() const { return status_; }
  int progress() const { return progress_; }
  bool port_open() const { return port_ != nullptr; }
  std::uint32_t expected_part_number() const { return expected_part_number_; }
  // The part number the controller reported, once a whole reply has arrived.
  std::uint32_t reported_part_number() const { return reported_part_number_; }
  // How the run went, as data: the reported part number as soon as a whole
  // reply has arrived, the failure (its kind, block and the system's reason)
  // as soon as the sequence shows it, a pass once the last block went out.
  // Read it when the owner's end_window() comes; a run that ended without a
  // failure or a pass is Cancelled (through cancel() or abort()).
  const UploadOutcome& outcome() const { return outcome_; }
  // The system's reason when the upload stopped because the port's device
  // was gone (set before message 6 is shown); empty otherwise.
  const std::string& port_failure() const { return port_failure_; }
  // What an owner shows with message `id` besides its text: the system's
  // reason when message 6 comes because the port's device is gone (adapter
  // pulled, line hung up); empty otherwise.
  std::string_view message_detail(MessageId id) const {
    return id == MessageId::NoResponse ? std::string_view(port_failure_) : std::string_view();
  }

 private:
  // Runs a modal box of the owner; ticks that arrive meanwhile are dropped.
  template <typename F>
  auto in_box(F&& show);
  // One step of the state machine. True when a further step may be possible
  // at once: the state moved on, or input was consumed.
  bool step();
  // Steps until the sequence has to wait (fast pace).
  void run_ready_steps();
  void start_timer();
  void stop_timer();
  // Keep and show the status text / the progress.
  void show_status(std::string_view text);
  void show_progress(int position);
  void set_line(std::uint32_t baud);
  void close();
  // Tracks failing writes of one frame; true when they have failed for too long.
  bool write_failed_too_long(std::uint32_t now);
  // True (and port_failure_ set) when the port's device is gone while the
  // sequence still needs it.
  bool port_gone();
  void give_up_no_response();
  // Keeps the first failure of the run (with the block it stopped at).
  void failed(FailKind kind);
  // The data block the run stopped at, 1 for the first: the block whose ACK
  // was awaited, or the block that could not be sent. Nothing before the
  // first block (the part-number or the upload request).
  std::optional<std::uint32_t> failing_block() const;
  void end_cancelled();
  // In Idle a cancel or abort ends the run at once; true when it did.
  bool ended_while_idle();
  bool write_request(const std::uint8_t* frame, std::size_t size);
  void trace_block(const DataBlockFrame& frame) const;

  SequenceOwner& owner_;
  Clock& clock_;
  PortHandle port_;
  const FirmwareImage* image_ = nullptr;
  std::uint32_t expected_part_number_ = 0;
  std::uint32_t reported_part_number_ = 0;
  UploadState state_ = UploadState::Idle;
  std::uint32_t offset_ = 0;
  std::string status_;
  int progress_ = 0;
  std::uint32_t deadline_ = 0;
  std::array<std::uint8_t, kPartNumberReplySize> reply_{};
  std::size_t reply_fill_ = 0;
  bool in_box_ = false;
  bool stepping_ = false;  // inside step(): a wake from within a port call is not taken
  UploadPace pace_ = UploadPace::Faithful;
  bool timer_on_ = false;         // whether the owner's timer runs, as the sequence asked
  bool wake_polled_ = false;      // see wake_polled()
  std::uint32_t line_baud_ = 0;   // the speed last set; 0 before the first
  // Fast pace: the first block waits until then after the switch to block speed.
  std::optional<std::uint32_t> settle_until_;
  std::function<void(std::string_view)> trace_;
  bool write_failing_ = false;
  std::uint32_t write_failing_since_ = 0;
  std::string port_failure_;
  UploadOutcome outcome_;
  bool failed_ = false;  // outcome_ holds the run's failure
};

}  // namespace vantrel
