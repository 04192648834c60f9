// Fakes for running an UploadSequence in virtual time: a port that plays a
// controller (or misbehaves on request), a settable clock, and an owner that
// records what the sequence showed. The controller answers at once, or
// `answer_delay_ms` later; an answer that arrives later wakes the sequence
// through the port, as a real port does in the fast pace.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/controller_frames.h"
#include "core/upload_sequence.h"

namespace vantrel::testing {

class FakeClock final : public Clock {
 public:
  std::uint32_t now_ms() override { return now; }
  std::uint32_t now = 1000;
};

// What the fake port knows; shared so that tests can look at it after the
// sequence has closed (destroyed) the port.
struct Wire {
  struct Write {
    std::vector<std::uint8_t> bytes;
    std::uint32_t baud;
  };
  struct Arrival {
    std::uint32_t at;  // clock time at which the bytes arrive
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Write> writes;          // every frame that went out in full
  std::vector<std::uint32_t> write_times;  // the clock at each of those writes
  std::deque<std::uint8_t> input;     // bytes the controller has sent
  std::vector<std::uint8_t> discarded;  // bytes dropped by discard_input, in order
  int discard_calls = 0;
  std::string failure;                // what the port reports once its device is gone
  std::deque<Arrival> in_flight;      // answers on their way, in order of arrival
  const FakeClock* clock = nullptr;   // for the times above
  std::function<void()> wake;         // set through SerialPort::wake_on_input
  bool wakes = true;                  // false: a port that cannot wake (wake_on_input declines)
  std::uint32_t baud = 0;
  bool closed = false;
  int write_calls = 0;
  // A port that closes in the background: its close waits in finish_close
  // until the test runs it, and the device does not open again before.
  bool closes_in_background = false;
  std::function<void()> finish_close;

  // Controller behaviour: answer automatically as a good controller would.
  bool auto_answer = true;
  std::uint32_t part_number = 0x0001E240;
  std::uint32_t answer_delay_ms = 0;  // from the end of a write to the arrival of its automatic answer
  // Called for every frame written in full, before the automatic answer;
  // return true to suppress the automatic answer.
  std::function<bool(const std::vector<std::uint8_t>&)> on_frame;
  // Overrides for the next write / read calls.
  std::function<IoResult(std::size_t count)> write_result;
  std::function<IoResult(std::uint8_t* buffer, std::size_t count)> read_result;

  std::uint32_t now() const { return clock ? clock->now : 0; }
  void queue(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  // Bytes that arrive `delay_ms` from now (at once for 0).
  void queue_later(const std::vector<std::uint8_t>& bytes, std::uint32_t delay_ms) {
    if (delay_ms == 0) {
      queue(bytes);
    } else {
      in_flight.push_back({now() + delay_ms, bytes});
    }
  }
  // The controller's reply, as the core encodes it.
  static std::vector<std::uint8_t> reply_for(std::uint32_t part_number) {
    const PartNumberReply reply = encode_part_number_reply(part_number);
    return {reply.begin(), reply.end()};
  }
};

class FakePort final : public SerialPort {
 public:
  explicit FakePort(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  ~FakePort() override {
    wire_->wake = nullptr;
    if (wire_->closes_in_background) {
      // Not owning: the wire holds this close, and must not keep itself alive.
      wire_->finish_close = [wire = std::weak_ptr<Wire>(wire_), closed = std::move(closed_)] {
        if (auto w = wire.lock()) w->closed = true;
        if (closed) closed();
      };
      closed_ = nullptr;
      return;
    }
    wire_->closed = true;
  }

  void set_line(std::uint32_t baud) override { wire_->baud = baud; }

  IoResult write_bytes(const std::uint8_t* data, std::size_t count) override {
    ++wire_->write_calls;
    const IoResult r = wire_->write_result ? wire_->write_result(count) : IoResult{true, count};
    if (r.count != count) return r;
    std::vector<std::uint8_t> frame(data, data + count);
    wire_->writes.push_back({frame, wire_->baud});
    wire_->write_times.push_back(wire_->now());
    if (wire_->on_frame && wire_->on_frame(frame)) return r;
    if (wire_->auto_answer) {
      wire_->queue_later(count == PartNumberRequest.size() ? Wire::reply_for(wire_->part_number)
                                                           : std::vector<std::uint8_t>{ACK},
                         wire_->answer_delay_ms);
    }
    return r;
  }

  bool wake_on_input(std::function<void()> wake) override {
    if (wire_->wakes) wire_->wake = std::move(wake);
    return wire_->wakes;
  }

  std::size_t bytes_waiting() override { return wire_->input.size(); }

  void discard_input() override {
    ++wire_->discard_calls;
    wire_->discarded.insert(wire_->discarded.end(), wire_->input.begin(), wire_->input.end());
    wire_->input.clear();
  }

  std::string failure() const override { return wire_->failure; }

  IoResult read_bytes(std::uint8_t* buffer, std::size_t count) override {
    if (wire_->read_result) return wire_->read_result(buffer, count);
    std::size_t n = 0;
    while (n < count && !wire_->input.empty()) {
      buffer[n++] = wire_->input.front();
      wire_->input.pop_front();
    }
    return {true, n};
  }

 private:
  std::shared_ptr<Wire> wire_;
};

class FakeOwner final : public SequenceOwner {
 public:
  void set_status(std::string_view text) override {
    if (status_ != text) statuses.emplace_back(text);
    status_ = text;
  }
  // What was last shown.
  std::string status() const { return status_; }
  int progress() const { return progress_; }
  void set_progress(int position) override {
    if (position != progress_) progress_steps.push_back(position);
    progress_ = position;
  }
  void set_progress_range(int low, int high) override { range = {low, high}; }
  void show_message(MessageId id) override {
    messages.push_back(static_cast<int>(id));
    events.push_back("message " + std::to_string(static_cast<int>(id)));
    if (during_box) during_box();
  }
  bool ask_yes_no(std::string_view question) override {
    questions.emplace_back(question);
    events.push_back("question");
    if (during_box) during_box();
    return answer_yes;
  }
  void start_timer() override {
    timer_on = true;
    events.push_back("timer on");
  }
  void stop_timer() override {
    timer_on = false;
    events.push_back("timer off");
  }
  void start_wake_poll() override {
    wake_poll_on = true;
    events.push_back("poll on");
  }
  void stop_wake_poll() override {
    wake_poll_on = false;
    events.push_back("poll off");
  }
  void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) override {
    mismatches.push_back({controller_type, software_type});
    events.push_back("mismatch");
    if (during_box) during_box();
  }
  void end_window(WindowResult r) override {
    ended = true;
    result = r;
    events.push_back(r == WindowResult::Ok ? "end OK" : "end Cancel");
  }

  std::string status_;
  int progress_ = -1;
  std::vector<std::string> statuses;
  std::vector<int> progress_steps;
  std::pair<int, int> range{-1, -1};
  std::vector<int> messages;
  std::vector<std::string> questions;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> mismatches;
  std::vector<std::string> events;
  std::function<void()> during_box;  // runs while a modal box is open
  bool answer_yes = true;
  bool timer_on = false;
  bool wake_poll_on = false;
  bool ended = false;
  WindowResult result = WindowResult::Ok;
};

// A sequence with its fakes, driven in virtual time: timer ticks every
// 100 ms, and between them the arrivals of answers in flight.
struct SequenceRig {
  explicit SequenceRig(std::uint32_t data_blocks = 7, std::uint32_t expected = 0x0001E240,
                       UploadPace pace = UploadPace::Faithful)
      : image(std::make_unique<FirmwareImage>()), wire(std::make_shared<Wire>()), sequence(owner, clock) {
    for (std::uint32_t i = 0; i < data_blocks * kBlockSize; ++i) image->bytes[i] = static_cast<std::uint8_t>(i % 251);
    find_upload_extent(*image);
    wire->clock = &clock;
    sequence.set_pace(pace);
    sequence.attach(std::make_unique<FakePort>(wire), *image, expected);
  }

  // Moves on to the next event: an answer arriving (it wakes the sequence if
  // the sequence asked the port for that), a wake of the owner's wake poll
  // while that runs (every kWakePollMs from its start; one due with an
  // arrival comes after it), or else the next tick, at which, while the
  // timer runs and the window is open, the sequence ticks. True when it was
  // a tick.
  bool advance() {
    // Ticks come every 100 ms; a test that moved the clock itself starts a new period.
    const std::uint32_t to_tick = next_tick_ - clock.now;
    if (to_tick == 0 || to_tick > kTickPeriodMs) next_tick_ = clock.now + kTickPeriodMs;
    const bool polling = owner.wake_poll_on && !owner.ended;
    if (polling && (!polling_ || static_cast<std::int32_t>(next_poll_ - clock.now) < 0)) {
      next_poll_ = clock.now + kWakePollMs;
    }
    polling_ = polling;
    const bool poll_first = polling && static_cast<std::int32_t>(next_poll_ - next_tick_) < 0;
    const std::uint32_t next_timer = poll_first ? next_poll_ : next_tick_;
    if (!wire->in_flight.empty() && static_cast<std::int32_t>(wire->in_flight.front().at - next_timer) <= 0) {
      Wire::Arrival arrival = std::move(wire->in_flight.front());
      wire->in_flight.pop_front();
      if (static_cast<std::int32_t>(arrival.at - clock.now) > 0) clock.now = arrival.at;
      wire->queue(arrival.bytes);
      if (wire->wake) wire->wake();
      return false;
    }
    if (poll_first) {
      clock.now = next_poll_;
      next_poll_ += kWakePollMs;
      sequence.wake();
      return false;
    }
    clock.now = next_tick_;
    if (owner.timer_on && !owner.ended) sequence.tick();
    return true;
  }
  // Runs up to and including the next tick.
  void tick() {
    while (!advance()) {
    }
  }
  // Runs until `done` holds (looked at after every event) or `limit` ticks
  // have passed; returns the ticks used.
  int run(const std::function<bool()>& done, int limit = 100000) {
    int n = 0;
    while (!done() && n < limit) {
      if (advance()) ++n;
    }
    return n;
  }
  int run_to_state(UploadState s, int limit = 1000) {
    return run([&] { return sequence.state() == s; }, limit);
  }

  std::unique_ptr<FirmwareImage> image;
  std::shared_ptr<Wire> wire;
  FakeClock clock;
  FakeOwner owner;
  UploadSequence sequence;

 private:
  std::uint32_t next_tick_ = 0;
  std::uint32_t next_poll_ = 0;
  bool polling_ = false;
};

}  // namespace vantrel::testing
