// Fakes for running a station in virtual time: a loop whose timers move the
// fake clock, ports that play boards (the sequence fakes' Wire), a record in
// memory that can be made to fail, and an observer that keeps what it saw.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "station/station.h"
#include "tests/support/sequence_fakes.h"

namespace vantrel::testing {

class FakeLoop final : public EventLoop {
 public:
  explicit FakeLoop(FakeClock& clock) : clock_(clock) {}

  int add_timer(std::uint32_t period_ms, Task on_tick) override {
    timers_.push_back({period_ms, std::move(on_tick), false, 0});
    return static_cast<int>(timers_.size() - 1);
  }
  void start_timer(int id) override {
    Timer& t = timers_.at(static_cast<std::size_t>(id));
    if (t.running) return;
    t.running = true;
    t.due = clock_.now + t.period;
  }
  void stop_timer(int id) override { timers_.at(static_cast<std::size_t>(id)).running = false; }
  void post(Task task) override { posted_.push_back(std::move(task)); }

  // Runs everything due up to `ms` from now, posted work first, and leaves
  // the clock there.
  void run_for(std::uint32_t ms) {
    const std::uint32_t end = clock_.now + ms;
    while (step(end)) {
    }
    clock_.now = end;
  }
  // Runs until `done` holds (looked at after every event) or `limit_ms` of
  // virtual time have passed; true when `done` held.
  bool run_until(const std::function<bool()>& done, std::uint32_t limit_ms = 600000) {
    const std::uint32_t end = clock_.now + limit_ms;
    while (!done()) {
      if (!step(end)) return done();
    }
    return true;
  }
  bool running(int id) const { return timers_.at(static_cast<std::size_t>(id)).running; }

 private:
  struct Timer {
    std::uint32_t period;
    Task task;
    bool running;
    std::uint32_t due;
  };

  // One posted task, or else the next timer due by `end`; false when none.
  bool step(std::uint32_t end) {
    if (!posted_.empty()) {
      Task task = std::move(posted_.front());
      posted_.pop_front();
      task();
      return true;
    }
    Timer* next = nullptr;
    for (Timer& t : timers_) {
      if (t.running && (!next || static_cast<std::int32_t>(t.due - next->due) < 0)) next = &t;
    }
    if (!next || static_cast<std::int32_t>(next->due - end) > 0) return false;
    if (static_cast<std::int32_t>(next->due - clock_.now) > 0) clock_.now = next->due;
    next->due += next->period;
    Task task = next->task;  // the task may add timers
    task();
    return true;
  }

  FakeClock& clock_;
  std::vector<Timer> timers_;
  std::deque<Task> posted_;
};

// Ports by name, each a Wire that plays the board behind it.
class FakePorts final : public PortProvider {
 public:
  explicit FakePorts(FakeClock& clock) : clock_(clock) {}

  std::shared_ptr<Wire> wire(const std::string& name) {
    auto& w = wires_[name];
    if (!w) {
      w = std::make_shared<Wire>();
      w->clock = &clock_;
    }
    return w;
  }
  std::vector<std::string> list_serial_ports() override {
    std::vector<std::string> names;
    for (const auto& [name, w] : wires_) names.push_back(name);
    return names;
  }
  OpenResult open_port(const std::string& name) override {
    ++opens[name];
    if (auto it = refuse.find(name); it != refuse.end()) return {nullptr, it->second};
    auto w = wire(name);
    if (w->finish_close) return {nullptr, "Permission error while locking the device"};  // still closing
    w->closed = false;
    return {std::make_unique<FakePort>(w), {}};
  }
  bool probe_port(const std::string&) override { return true; }

  std::map<std::string, std::string> refuse;  // port -> the system's reason it does not open
  std::map<std::string, int> opens;

 private:
  FakeClock& clock_;
  std::map<std::string, std::shared_ptr<Wire>> wires_;
};

// Frames of a kind that went over a wire.
inline int frames_of_size(const Wire& wire, std::size_t size) {
  int n = 0;
  for (const auto& w : wire.writes) n += w.bytes.size() == size ? 1 : 0;
  return n;
}

class MemoryRecord final : public station::RecordSink {
 public:
  std::string append(const station::Attempt& attempt) override {
    if (!fail_with.empty()) return fail_with;
    attempts.push_back(attempt);
    return {};
  }
  std::string append_event(const std::string& event, const std::string& slot, const std::string& by) override {
    if (!fail_with.empty()) return fail_with;
    events.push_back(event + " " + slot + " by " + by);
    return {};
  }
  std::vector<station::Attempt> attempts;
  std::vector<std::string> events;  // "unlock A by Ana"
  std::string fail_with;  // non-empty: every append fails with this reason
};

class RecordingObserver final : public station::StationObserver {
 public:
  void slot_added(const station::SlotInfo& slot) override { events.push_back("added " + slot.name); }
  void slot_changed(const station::SlotInfo& slot) override {
    events.push_back(slot.name + " " + std::string(station::slot_state_name(slot.state)));
  }
  void progress(const station::SlotInfo& slot) override { last_progress[slot.name] = slot.progress; }
  void result(const station::SlotInfo& slot, const station::Attempt& attempt) override {
    events.push_back("result " + slot.name + " " + (attempt.outcome.pass ? "pass" : attempt.outcome.reason()));
  }
  void totals(const station::Totals& t) override { last_totals = t; }
  void port_shared(const station::SlotInfo& slot, const std::string& text) override {
    events.push_back("shared " + slot.name + " " + text);
  }
  void record_failed(const std::string& reason) override { record_errors.push_back(reason); }
  void finished() override { ++finished_calls; }
  void notice(const std::string& text) override { notices.push_back(text); }

  int count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event ? 1 : 0;
    return n;
  }

  std::vector<std::string> events;
  std::vector<std::string> notices;
  std::map<std::string, int> last_progress;
  station::Totals last_totals;
  std::vector<std::string> record_errors;
  int finished_calls = 0;
};

// A station on fakes: an image of seven data blocks, ports that answer as a
// good controller until told otherwise.
struct StationRig {
  static constexpr std::uint32_t kPart = 0x0001E240;
  static constexpr std::uint32_t kDataBlocks = 7;

  explicit StationRig(station::StationConfig config = {}) : image(std::make_unique<FirmwareImage>()) {
    for (std::uint32_t i = 0; i < kDataBlocks * kBlockSize; ++i) image->bytes[i] = static_cast<std::uint8_t>(i % 251);
    find_upload_extent(*image);
    config.part_number = kPart;
    station = std::make_unique<station::Station>(config, *image, loop, clock, ports, record, observer);
  }
  ~StationRig() { station.reset(); }  // before the loop and the fakes it uses

  Wire& wire(const std::string& port) { return *ports.wire(port); }
  void add(const std::string& name, const std::string& port) {
    std::string error;
    ASSERT_TRUE(station->add_slot(name, port, &error)) << error;
    wire(port).part_number = kPart;
  }
  station::SlotInfo slot(std::size_t i) const { return station->slot_list().at(i); }
  bool run_to_records(std::size_t n, std::uint32_t limit_ms = 600000) {
    return loop.run_until([&] { return record.attempts.size() >= n; }, limit_ms);
  }

  std::unique_ptr<FirmwareImage> image;
  FakeClock clock;
  FakeLoop loop{clock};
  FakePorts ports{clock};
  MemoryRecord record;
  RecordingObserver observer;
  std::unique_ptr<station::Station> station;
};

}  // namespace vantrel::testing
