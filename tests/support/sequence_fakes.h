// Fakes for running an UploadSequence tick by tick in virtual time: a port
// that plays a controller (or misbehaves on request), a settable clock, and
// an owner that records what the sequence showed.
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
  std::vector<Write> writes;          // every frame that went out in full
  std::deque<std::uint8_t> input;     // bytes the controller has sent
  std::vector<std::uint8_t> discarded;  // bytes dropped by discard_input, in order
  int discard_calls = 0;
  std::string failure;                // what the port reports once its device is gone
  std::uint32_t baud = 0;
  bool closed = false;
  int write_calls = 0;

  // Controller behaviour: answer automatically as a good controller would.
  bool auto_answer = true;
  std::uint32_t part_number = 0x0001E240;
  // Called for every frame written in full, before the automatic answer;
  // return true to suppress the automatic answer.
  std::function<bool(const std::vector<std::uint8_t>&)> on_frame;
  // Overrides for the next write / read calls.
  std::function<IoResult(std::size_t count)> write_result;
  std::function<IoResult(std::uint8_t* buffer, std::size_t count)> read_result;

  void queue(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  static std::vector<std::uint8_t> reply_for(std::uint32_t part_number) {
    std::vector<std::uint8_t> reply(kPartNumberReplySize, '0');
    reply[0] = 0x02;
    reply[20] = 0x04;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", part_number);
    for (int i = 0; i < 8; ++i) reply[6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digits[i]);
    return reply;
  }
};

class FakePort final : public SerialPort {
 public:
  explicit FakePort(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  ~FakePort() override { wire_->closed = true; }

  void set_line(std::uint32_t baud) override { wire_->baud = baud; }

  IoResult write_bytes(const std::uint8_t* data, std::size_t count) override {
    ++wire_->write_calls;
    const IoResult r = wire_->write_result ? wire_->write_result(count) : IoResult{true, count};
    if (r.count != count) return r;
    std::vector<std::uint8_t> frame(data, data + count);
    wire_->writes.push_back({frame, wire_->baud});
    if (wire_->on_frame && wire_->on_frame(frame)) return r;
    if (wire_->auto_answer) {
      if (count == PartNumberRequest.size()) {
        wire_->queue(Wire::reply_for(wire_->part_number));
      } else {
        wire_->input.push_back(ACK);
      }
    }
    return r;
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
  std::string status() const override { return status_; }
  int progress() const override { return progress_; }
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
  bool ended = false;
  WindowResult result = WindowResult::Ok;
};

// A sequence with its fakes, driven in virtual time.
struct SequenceRig {
  explicit SequenceRig(std::uint32_t data_blocks = 7, std::uint32_t expected = 0x0001E240)
      : image(std::make_unique<FirmwareImage>()), wire(std::make_shared<Wire>()), sequence(owner, clock) {
    for (std::uint32_t i = 0; i < data_blocks * kBlockSize; ++i) image->bytes[i] = static_cast<std::uint8_t>(i % 251);
    find_upload_extent(*image);
    sequence.attach(std::make_unique<FakePort>(wire), *image, expected);
  }

  // One timer period: the clock moves on 100 ms and, while the timer runs
  // and the window is open, the sequence takes a step.
  void tick() {
    clock.now += kTickPeriodMs;
    if (owner.timer_on && !owner.ended) sequence.tick();
  }
  // Ticks until `done` holds or `limit` ticks have passed; returns the ticks used.
  int run(const std::function<bool()>& done, int limit = 100000) {
    int n = 0;
    while (!done() && n < limit) {
      tick();
      ++n;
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
};

}  // namespace vantrel::testing
