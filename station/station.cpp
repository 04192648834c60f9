#include "station/station.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "core/controller_frames.h"
#include "station/attempt_id.h"
#include "station/pin.h"

namespace vantrel::station {
namespace {

// `f`, to be called later: only while `token` (the station's) lives.
template <class F>
std::function<void()> while_alive(const std::shared_ptr<const bool>& token, F f) {
  return [alive = std::weak_ptr<const bool>(token), f = std::move(f)]() mutable {
    if (!alive.expired()) f();
  };
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string_view presence_name(Presence presence) {
  return presence == Presence::Answer ? "answer" : "port";
}

std::optional<Presence> presence_from_name(std::string_view name) {
  const std::string l = lower(name);
  if (l == "port") return Presence::Port;
  if (l == "answer") return Presence::Answer;
  return std::nullopt;
}

std::string_view ask_name(Ask ask) { return ask == Ask::Operator ? "operator" : "work-order"; }

std::optional<Ask> ask_from_name(std::string_view name) {
  const std::string l = lower(name);
  if (l == "operator") return Ask::Operator;
  if (l == "work-order") return Ask::WorkOrder;
  return std::nullopt;
}

std::optional<std::vector<Ask>> ask_list_from_text(std::string_view list) {
  std::vector<Ask> asks;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    std::string_view name = list.substr(start, comma - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    const auto ask = ask_from_name(name);
    if (!ask || std::find(asks.begin(), asks.end(), *ask) != asks.end()) return std::nullopt;
    asks.push_back(*ask);
    start = comma + 1;
  }
  return asks;
}

std::string_view ask_prompt(Ask ask) { return ask == Ask::Operator ? "the operator" : "the work order"; }

std::string_view slot_state_key(SlotState state) {
  switch (state) {
    case SlotState::Empty: return "idle";
    case SlotState::Probing: return "armed";
    case SlotState::Settling: return "settling";
    case SlotState::Uploading: return "uploading";
    case SlotState::Pass: return "pass";
    case SlotState::Fail: return "fail";
    case SlotState::WaitingForRemoval: return "waiting_removal";
    case SlotState::Locked: return "locked";
    case SlotState::Scanning: return "scanning";
  }
  return "idle";
}

std::string_view slot_state_name(SlotState state) {
  switch (state) {
    case SlotState::Empty: return "empty";
    case SlotState::Probing: return "probing";
    case SlotState::Settling: return "settling";
    case SlotState::Uploading: return "uploading";
    case SlotState::Pass: return "PASS";
    case SlotState::Fail: return "FAIL";
    case SlotState::WaitingForRemoval: return "waiting for removal";
    case SlotState::Locked: return "LOCKED";
    case SlotState::Scanning: return "scan serial";
  }
  return "?";
}

// One slot: its presence logic, and the owner of its running upload.
class Station::Slot final : public SequenceOwner {
 public:
  Slot(Station& station, std::string name, std::string port) : station_(station) {
    info_.name = std::move(name);
    info_.port = std::move(port);
    EventLoop& loop = station_.loop_;
    tick_timer_ = loop.add_timer(kTickPeriodMs, [this] {
      if (sequence_ && running_) sequence_->tick();
    });
    wake_timer_ = loop.add_timer(kWakePollMs, [this] {
      if (sequence_ && running_) sequence_->wake();
    });
    settle_timer_ = loop.add_timer(std::max<std::uint32_t>(station_.config_.settle_ms, 1), [this] { settled(); });
    probe_timer_ = loop.add_timer(kProbePeriodMs, [this] { probe(); });
  }
  ~Slot() override {
    EventLoop& loop = station_.loop_;
    for (int id : {tick_timer_, wake_timer_, settle_timer_, probe_timer_}) loop.stop_timer(id);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  const SlotInfo& info() const { return info_; }
  // Whether a port of this slot has not closed yet (it may close in the background).
  bool ports_open() const { return open_ports_ > 0; }
  const std::string& port() const { return info_.port; }
  bool busy() const { return info_.state == SlotState::Uploading || info_.state == SlotState::Settling; }

  void appeared() {
    present_ = true;
    if (info_.state == SlotState::Locked) return;  // no board until unlocked
    if (answer()) {
      switch (info_.state) {
        case SlotState::Empty:
          start_probing();
          break;
        case SlotState::Pass:
        case SlotState::Fail:
        case SlotState::WaitingForRemoval:
          // The adapter went during an upload and is back: the board behind
          // it may be the same one, so it must be seen taken out first.
          misses_ = 0;
          send_probe();
          station_.loop_.start_timer(probe_timer_);
          break;
        default:
          break;
      }
      return;
    }
    switch (info_.state) {
      case SlotState::Settling:
      case SlotState::Uploading:
      case SlotState::Scanning:
        return;  // the same board
      default:
        break;
    }
    if (station_.accepts_boards()) {
      set_state(SlotState::Settling);
      station_.loop_.start_timer(settle_timer_);
    } else {
      set_state(SlotState::WaitingForRemoval);
    }
  }

  void disappeared() {
    present_ = false;
    station_.loop_.stop_timer(settle_timer_);
    station_.loop_.stop_timer(probe_timer_);
    close_port(probe_port_);
    switch (info_.state) {
      case SlotState::Uploading:
        return;  // the upload finds out from its port, and ends as "port lost"
      case SlotState::Locked:
        return;  // locked it stays, board or none
      case SlotState::Pass:
      case SlotState::Fail:
      case SlotState::WaitingForRemoval:
        // Answer presence: the adapter went, not necessarily the board; the
        // result stays until the board is seen taken out.
        if (answer()) return;
        break;
      default:
        break;
    }
    set_state(SlotState::Empty);
  }

  // Unlocked: the slot waits for the board that is in it to be taken out,
  // or for the next one.
  void unlocked() {
    info_.failed_in_a_row = 0;
    info_.lock_reason.clear();
    if (!present_) {
      set_state(SlotState::Empty);
      return;
    }
    set_state(SlotState::Fail);
    if (answer() && !station_.done_) {
      misses_ = 0;
      send_probe();
      station_.loop_.start_timer(probe_timer_);
    }
  }

  // Runs the failed board still in the slot again, as its next attempt.
  void rerun_board() {
    const bool passed = info_.last && info_.last->pass;
    // A board counted before a new shift stays in that shift's counts.
    const bool this_shift = counted_shift_ == station_.totals_.shift.number;
    if (passed) {
      --info_.passed;
      if (this_shift) --info_.shift_passed;
    } else {
      --info_.failed;
      if (this_shift) --info_.shift_failed;
      if (info_.failed_in_a_row > 0) --info_.failed_in_a_row;
    }
    station_.board_reopened(passed, this_shift);
    station_.loop_.stop_timer(probe_timer_);
    begin_attempt(info_.attempt + 1);
  }
  bool present() const { return present_; }

  // A new shift: this slot's shift counts start again.
  void new_shift() {
    info_.shift_passed = 0;
    info_.shift_failed = 0;
  }

  // The station takes no new board: one that is settling stays as it is.
  void hold() {
    station_.loop_.stop_timer(settle_timer_);
    if (info_.state == SlotState::Settling || info_.state == SlotState::Scanning) {
      set_state(SlotState::WaitingForRemoval);
    }
  }

  // The station stops: an upload in progress is cancelled, nothing new starts.
  void stop() {
    hold();
    if (info_.state == SlotState::Uploading) {
      station_.loop_.post(while_alive(station_.alive_, [this] {
        if (sequence_ && running_) sequence_->abort();
      }));
    }
  }

  // The station is done: nothing of this slot runs any more.
  void shut() {
    station_.loop_.stop_timer(settle_timer_);
    station_.loop_.stop_timer(probe_timer_);
    close_port(probe_port_);
    if (info_.state == SlotState::Probing) set_state(SlotState::Empty);
  }

  // SequenceOwner. The slot shows nothing of the sequence's own; what
  // happened comes from the sequence's outcome().
  void set_status(std::string_view) override {}
  void set_progress(int position) override {
    const std::uint32_t sent = sequence_ ? sequence_->offset() : 0;
    if (position == info_.progress && sent == info_.bytes_sent) return;
    info_.progress = position;
    info_.bytes_sent = sent;
    station_.observer_.progress(info_);
  }
  void set_progress_range(int, int) override {}
  void show_message(MessageId id) override {
    // A refusal or no answer ends the attempt: the station waits for no
    // person. The diagnosis is asked while the port is still open.
    if (id != MessageId::ControllerRefused && id != MessageId::NoResponse) return;
    if (!sequence_ || ending_) return;
    ending_ = true;
    const UploadOutcome& so_far = sequence_->outcome();
    if (const auto trouble = port_trouble(so_far.kind)) {
      diagnosis_ = station_.ports_.explain(info_.port, *trouble, so_far.system_reason);
    }
    // The message comes from inside a step; the run ends from the loop, once
    // the sequence has finished that step.
    station_.loop_.post(while_alive(station_.alive_, [this] {
      if (sequence_ && running_) sequence_->abort();
    }));
  }
  // Never asked: the station ends a run with abort().
  bool ask_yes_no(std::string_view) override { return true; }
  void start_timer() override { station_.loop_.start_timer(tick_timer_); }
  void stop_timer() override { station_.loop_.stop_timer(tick_timer_); }
  void start_wake_poll() override { station_.loop_.start_timer(wake_timer_); }
  void stop_wake_poll() override { station_.loop_.stop_timer(wake_timer_); }
  void show_mismatch(std::uint32_t, std::uint32_t) override {}
  void end_window(WindowResult) override {
    if (!running_) return;
    running_ = false;
    station_.loop_.stop_timer(tick_timer_);
    station_.loop_.stop_timer(wake_timer_);
    UploadOutcome outcome = sequence_->outcome();
    if (!outcome.pass) outcome.diagnosis = std::move(diagnosis_);
    const std::uint32_t sent = outcome.pass ? station_.image_.extent : sequence_->offset();
    // The sequence is still inside its step: it goes once that has returned.
    station_.loop_.post(while_alive(station_.alive_, [this, outcome, sent] {
      sequence_.reset();
      finish_attempt(outcome, sent);
    }));
  }

  // Starts the upload of the board now in the slot.
  void start_board() {
    station_.board_started();
    begin_attempt(1);
  }

  // A board is in and may be taken: uploaded now, or once its serial is scanned.
  void board_arrived() {
    info_.board_serial.clear();
    info_.checking_serial.clear();
    serial_check_.clear();
    if (!station_.config_.scan_serial) {
      start_board();
      return;
    }
    info_.scan_since_ms = station_.clock_.now_ms();
    set_state(SlotState::Scanning);
    if (answer()) {
      // Asked on while it waits: a board taken out before its scan is gone.
      misses_ = 0;
      send_probe();
      station_.loop_.start_timer(probe_timer_);
    }
  }

  // The board's serial came: its upload starts. `unchecked`: why the
  // plant-wide check could not be made.
  void scanned(const std::string& serial, const std::string& unchecked = {}) {
    info_.checking_serial.clear();
    info_.board_serial = serial;
    serial_check_ = unchecked;
    start_board();
  }
  // The serial is being checked with the plant's store: no other scan goes here meanwhile.
  void checking(const std::string& serial) {
    info_.checking_serial = serial;
    checking_since_ms_ = station_.clock_.now_ms();
    station_.observer_.slot_changed(info_);
  }
  std::uint32_t checking_since_ms() const { return checking_since_ms_; }
  void check_ended() {
    info_.checking_serial.clear();
    station_.observer_.slot_changed(info_);
  }

 private:
  bool answer() const { return station_.config_.presence == Presence::Answer; }

  void set_state(SlotState state) {
    if (info_.state == state) return;
    info_.state = state;
    station_.observer_.slot_changed(info_);
  }

  void settled() {
    station_.loop_.stop_timer(settle_timer_);
    if (info_.state != SlotState::Settling) return;
    if (station_.accepts_boards()) {
      board_arrived();
    } else {
      set_state(SlotState::WaitingForRemoval);
      station_.check_done();
    }
  }

  void begin_attempt(std::uint32_t attempt) {
    info_.attempt = attempt;
    info_.attempt_id = new_attempt_id();
    info_.progress = 0;
    info_.bytes_sent = 0;
    info_.started_ms = station_.clock_.now_ms();
    diagnosis_.clear();
    ending_ = false;
    close_port(probe_port_);
    if (open_ports_ > 0) {
      // The slot's port is still closing (its last output leaving): the
      // attempt begins once it has closed, unless the station stops first.
      after_close_ = [this, attempt] {
        if (station_.stopping_) {
          UploadOutcome cancelled;
          cancelled.kind = FailKind::Cancelled;
          finish_attempt(cancelled, 0);
          return;
        }
        begin_attempt(attempt);
      };
      return;
    }
    OpenResult opened = open_slot_port();
    if (info_.state == SlotState::Uploading) {
      station_.observer_.slot_changed(info_);  // the next attempt
    } else {
      set_state(SlotState::Uploading);
    }
    if (!opened.port) {
      UploadOutcome outcome;
      outcome.kind = FailKind::PortUnavailable;
      outcome.system_reason = opened.reason;
      outcome.diagnosis = std::move(opened.diagnosis);
      finish_attempt(outcome, 0);
      return;
    }
    say_sharers(opened);
    sequence_ = std::make_unique<UploadSequence>(*this, station_.clock_);
    sequence_->set_pace(station_.config_.pace);
    sequence_->attach(std::move(opened.port), station_.image_, station_.config_.part_number);
    running_ = true;
    sequence_->start();
  }

  void finish_attempt(const UploadOutcome& outcome, std::uint32_t sent) {
    Attempt attempt;
    attempt.id = info_.attempt_id;
    attempt.operator_name = station_.config_.operator_name;
    attempt.work_order = station_.config_.work_order;
    attempt.board_serial = info_.board_serial;
    attempt.serial_check = serial_check_;
    attempt.slot = info_.name;
    attempt.port = info_.port;
    attempt.attempt = info_.attempt;
    attempt.outcome = outcome;
    attempt.part_expected = station_.config_.part_number;
    attempt.bytes_sent = sent;
    attempt.duration_ms = station_.clock_.now_ms() - info_.started_ms;
    attempt.pace = station_.config_.pace;
    // Another attempt cannot help a wrong controller, is not wanted after a
    // cancel, and cannot reach a board whose port went away.
    const bool repeatable = !outcome.pass && outcome.kind != FailKind::WrongController &&
                            outcome.kind != FailKind::Cancelled && outcome.kind != FailKind::PortLost &&
                            outcome.kind != FailKind::Unexpected;
    const bool retry = repeatable && present_ && info_.attempt <= station_.config_.retries &&
                       !station_.stopping_ && !station_.record_broken_;
    attempt.final = !retry;
    info_.bytes_sent = sent;
    info_.elapsed_ms = attempt.duration_ms;
    if (attempt.final) {
      info_.last = outcome;
      counted_shift_ = station_.totals_.shift.number;
      if (outcome.pass) {
        ++info_.passed;
        ++info_.shift_passed;
        info_.failed_in_a_row = 0;
      } else {
        ++info_.failed;
        ++info_.shift_failed;
        // A stop's cancel says nothing about the fixture.
        if (outcome.kind != FailKind::Cancelled) ++info_.failed_in_a_row;
      }
    }
    station_.attempt_ended(*this, attempt);
    if (retry && !station_.record_broken_) {
      begin_attempt(info_.attempt + 1);
      return;
    }
    const std::uint32_t lock_after = station_.config_.lock_after;
    if (attempt.final && lock_after > 0 && info_.failed_in_a_row >= lock_after) {
      info_.lock_reason = std::to_string(info_.failed_in_a_row) + " failures in a row: check the fixture";
      set_state(SlotState::Locked);
      station_.check_done();
      return;
    }
    set_state(outcome.pass ? SlotState::Pass : SlotState::Fail);
    if (answer() && present_ && !station_.done_) {
      // The same board answers until it is taken out.
      misses_ = 0;
      send_probe();
      station_.loop_.start_timer(probe_timer_);
    }
    station_.check_done();
  }

  // For a port that opened, the diagnosis names the other programs that
  // have it open too.
  void say_sharers(const OpenResult& opened) {
    station_.look_for_sharers(*this);
    for (const std::string& line : opened.diagnosis) station_.observer_.port_shared(info_, line);
  }

  // Answer presence: opens the adapter's port and starts asking.
  void start_probing() {
    if (!station_.accepts_boards()) return;
    if (send_probe()) set_state(SlotState::Probing);
    station_.loop_.start_timer(probe_timer_);
  }

  // Sends the part-number request, opening the port first when needed;
  // false when the port does not open.
  bool send_probe() {
    asked_ = false;
    if (!probe_port_) {
      // Still closing from the upload: asked at the next tick.
      if (open_ports_ > 0) return false;
      OpenResult opened = open_slot_port();
      if (!opened.port) return false;
      say_sharers(opened);
      probe_port_ = std::move(opened.port);
    }
    probe_port_->set_line(kRequestBaud);
    probe_port_->discard_input();
    received_ = 0;
    probe_port_->write_bytes(PartNumberRequest.data(), PartNumberRequest.size());
    asked_ = true;
    return true;
  }

  // Opens the slot's port, counting it until it has really closed: a port
  // may close in the background (core/serial_port.h), and the same device
  // does not open again before that.
  OpenResult open_slot_port() {
    OpenResult opened = station_.ports_.open_port(info_.port);
    if (opened.port) {
      ++open_ports_;
      // A port closing in the background may say so after the station has gone.
      opened.port->when_closed(while_alive(station_.alive_, [this] {
        if (--open_ports_ == 0 && station_.done_) {
          // The station waited for this port to close before it says it has finished.
          station_.loop_.post(while_alive(station_.alive_, [station = &station_] { station->report_finished(); }));
        }
        if (open_ports_ > 0 || !after_close_) return;
        // From the loop: the close may come from inside a step.
        station_.loop_.post(while_alive(station_.alive_, [then = std::move(after_close_)] { then(); }));
        after_close_ = nullptr;
      }));
    }
    return opened;
  }

  // Whether a whole reply to the last request has arrived.
  bool answered() {
    if (!probe_port_) return false;
    std::array<std::uint8_t, 64> buffer{};
    while (probe_port_->bytes_waiting() > 0) {
      const IoResult r = probe_port_->read_bytes(buffer.data(), buffer.size());
      if (!r.ok || r.count == 0) break;
      received_ += r.count;
    }
    const bool whole = received_ >= kPartNumberReplySize;
    if (!probe_port_->failure().empty()) close_port(probe_port_);  // opened again at the next request
    return whole;
  }

  void probe() {
    if (!present_ || station_.done_) {
      station_.loop_.stop_timer(probe_timer_);
      return;
    }
    const bool board = answered();
    switch (info_.state) {
      case SlotState::Empty:
        break;
      case SlotState::Probing:
        if (board) {
          station_.loop_.stop_timer(probe_timer_);
          if (station_.accepts_boards()) {
            board_arrived();
          } else {
            close_port(probe_port_);
            set_state(SlotState::WaitingForRemoval);
          }
          return;
        }
        break;
      case SlotState::Pass:
      case SlotState::Fail:
      case SlotState::WaitingForRemoval:
        // Only a request that went out can go unanswered.
        if (asked_) misses_ = board ? 0 : misses_ + 1;
        if (misses_ >= kRemovalMisses) {
          misses_ = 0;
          set_state(SlotState::Empty);
          if (!station_.accepts_boards()) {
            station_.loop_.stop_timer(probe_timer_);
            close_port(probe_port_);
            return;
          }
        }
        break;
      case SlotState::Scanning:
        if (asked_) misses_ = board ? 0 : misses_ + 1;
        if (misses_ >= kRemovalMisses) {
          // Taken out before its serial came: the slot waits for the next board.
          misses_ = 0;
          info_.board_serial.clear();
          set_state(SlotState::Probing);
        }
        break;
      case SlotState::Settling:
      case SlotState::Uploading:
      case SlotState::Locked:
        return;
    }
    const bool sent = send_probe();
    if (sent && info_.state == SlotState::Empty) set_state(SlotState::Probing);
  }

  Station& station_;
  SlotInfo info_;
  std::string serial_check_;           // of the board in the slot: why its serial was not checked plant-wide
  std::uint32_t checking_since_ms_ = 0;
  int tick_timer_ = -1;
  int wake_timer_ = -1;
  int settle_timer_ = -1;
  int probe_timer_ = -1;
  bool present_ = false;  // the slot's port is there
  std::unique_ptr<UploadSequence> sequence_;
  bool running_ = false;  // an attempt's sequence runs (until its end_window)
  bool ending_ = false;                 // the running attempt failed and is being ended
  std::vector<std::string> diagnosis_;  // what the port diagnosis said of its failure
  // Answer presence.
  PortHandle probe_port_;
  std::size_t received_ = 0;  // bytes received since the last request
  std::uint32_t misses_ = 0;  // unanswered requests in a row since the last result
  bool asked_ = false;        // the last request went out
  // Ports of this slot not yet closed, and what waits for them to close.
  int open_ports_ = 0;
  std::function<void()> after_close_;
  std::uint32_t counted_shift_ = 0;  // the shift the last board's result was counted in
};

Station::Station(StationConfig config, const FirmwareImage& image, EventLoop& loop, Clock& clock,
                 PortProvider& ports, RecordSink& record, StationObserver& observer)
    : config_(config), image_(image), loop_(loop), clock_(clock), ports_(ports), record_(record), observer_(observer) {
  // Ports opened within this time of each other are looked at together.
  sharers_timer_ = loop_.add_timer(kSharersLookMs, [this] { say_sharers(); });
  // What was given is not asked for.
  std::erase_if(config_.ask, [this](Ask ask) {
    return !(ask == Ask::Operator ? config_.operator_name : config_.work_order).empty();
  });
  totals_.shift.started_ms = clock_.now_ms();
}

Station::~Station() {
  loop_.stop_timer(sharers_timer_);
  if (plant_check_timer_ >= 0) loop_.stop_timer(plant_check_timer_);
}

void Station::look_for_sharers(Slot& slot) {
  if (!config_.port_sharers) return;
  if (std::find(sharers_wanted_.begin(), sharers_wanted_.end(), &slot) == sharers_wanted_.end()) {
    sharers_wanted_.push_back(&slot);
  }
  loop_.start_timer(sharers_timer_);
}

void Station::say_sharers() {
  loop_.stop_timer(sharers_timer_);
  std::vector<Slot*> wanted;
  wanted.swap(sharers_wanted_);
  std::vector<std::string> ports;
  for (const Slot* slot : wanted) {
    if (slot->ports_open()) ports.push_back(slot->port());
  }
  if (ports.empty()) return;
  const std::map<std::string, std::vector<std::string>> found = config_.port_sharers(ports);
  for (const Slot* slot : wanted) {
    const auto it = found.find(slot->port());
    if (it == found.end() || !slot->ports_open()) continue;
    for (const std::string& line : it->second) observer_.port_shared(slot->info(), line);
  }
}

bool serial_accepted(const std::string& pattern, const std::string& serial) {
  if (pattern.empty()) return true;
  try {
    return std::regex_match(serial, std::regex(pattern));
  } catch (const std::regex_error&) {
    return false;
  }
}

SlotPort slot_port(const std::string& name, const std::string& port, const PortIdentity& identity) {
  return {name, port, identity ? identity(port) : port};
}

std::string slot_conflict(const SlotPort& slot, const SlotPort& other) {
  if (slot.port == other.port || slot.identity == other.identity) {
    return "port " + slot.port + " is given twice (slots " + other.name + " and " + slot.name + ")";
  }
  if (slot.name == other.name) return "slot " + slot.name + " is given twice";
  return {};
}

bool Station::add_slot(const std::string& name, const std::string& port, std::string* error) {
  const SlotPort added = slot_port(name, port, config_.port_identity);
  for (const auto& slot : slots_) {
    const std::string why = slot_conflict(added, slot_port(slot->info().name, slot->port(), config_.port_identity));
    if (!why.empty()) {
      if (error) *error = why;
      return false;
    }
  }
  slots_.push_back(std::make_unique<Slot>(*this, name, port));
  observer_.slot_added(slots_.back()->info());
  return true;
}

bool Station::has_port(const std::string& port) const { return slot_of_port(port) != nullptr; }

Station::Slot* Station::slot_named(const std::string& name) const {
  for (const auto& slot : slots_) {
    if (slot->info().name == name) return slot.get();
  }
  return nullptr;
}

Station::Unlock Station::unlock(const std::string& name, const std::optional<std::string>& pin,
                                const std::string& by) {
  Slot* slot = slot_named(name);
  if (!slot) return Unlock::NoSuchSlot;
  if (slot->info().state != SlotState::Locked) return Unlock::NotLocked;
  if (pin_needed()) {
    if (!pin) return Unlock::PinNeeded;
    if (!pin_matches(*pin, config_.pin_hash)) return Unlock::WrongPin;
  }
  if (!record_broken_) {
    if (const std::string error = record_.append_event("unlock", name, by); !error.empty()) {
      record_broke(error);
      return Unlock::RecordFailed;
    }
  }
  slot->unlocked();
  return Unlock::Done;
}

std::optional<Ask> Station::asking() const {
  if (answered_ < config_.ask.size()) return config_.ask[answered_];
  return std::nullopt;
}

Station::Slot* Station::waiting_longest() const {
  Slot* oldest = nullptr;
  for (const auto& slot : slots_) {
    if (slot->info().state != SlotState::Scanning || !slot->info().checking_serial.empty()) continue;
    // Waited longest: the clock's wrap-around taken into account.
    if (!oldest || static_cast<std::int32_t>(slot->info().scan_since_ms - oldest->info().scan_since_ms) < 0) {
      oldest = slot.get();
    }
  }
  return oldest;
}

std::string Station::scan_slot() const {
  const Slot* oldest = waiting_longest();
  return oldest ? oldest->info().name : std::string();
}

Station::NewShift Station::new_shift(const std::string& by) {
  // The record says where each shift begins: without the event, no new counts.
  if (record_broken_) return NewShift::RecordFailed;
  if (const std::string error = record_.append_event("new_shift", "", by); !error.empty()) {
    record_broke(error);
    return NewShift::RecordFailed;
  }
  totals_.shift = ShiftCounts{totals_.shift.number + 1, clock_.now_ms(), 0, 0, 0};
  for (const auto& slot : slots_) slot->new_shift();
  observer_.shift_started(slot_list(), totals_, by);
  observer_.totals(totals_);
  return NewShift::Done;
}

Station::Scan Station::scan(const std::string& serial, std::string* slot_name) {
  if (const auto ask = asking()) {
    if (serial.empty()) return Scan::NoMatch;
    (*ask == Ask::Operator ? config_.operator_name : config_.work_order) = serial;
    ++answered_;
    if (!asking()) {
      // Every answer is in: the boards that came meanwhile are taken.
      for (const auto& slot : slots_) {
        const bool present = std::any_of(present_.begin(), present_.end(),
                                         [&slot](const auto& entry) { return entry.second == slot.get(); });
        if (present) slot->appeared();
      }
    }
    return Scan::Answered;
  }
  Slot* oldest = waiting_longest();
  if (!oldest) return Scan::NoSlotWaiting;
  if (slot_name) *slot_name = oldest->info().name;
  if (!serial_accepted(config_.serial_pattern, serial)) return Scan::NoMatch;
  if (!config_.allow_repeat && passed_serials_.count(serial)) return Scan::AlreadyProgrammed;
  if (config_.plant_check && !config_.allow_repeat) {
    oldest->checking(serial);
    if (plant_check_timer_ < 0) plant_check_timer_ = loop_.add_timer(kPlantCheckMs / 10, [this] { plant_check_tick(); });
    loop_.start_timer(plant_check_timer_);
    const std::string name = oldest->info().name;
    config_.plant_check(serial, [this, name, serial](const PlantCheck& answer) { plant_checked(name, serial, answer); });
    return Scan::Checking;
  }
  oldest->scanned(serial);
  return Scan::Taken;
}

void Station::plant_checked(const std::string& name, const std::string& serial, const PlantCheck& answer) {
  Slot* slot = slot_named(name);
  // Too late, or the board went meanwhile: nothing to say.
  if (!slot || slot->info().state != SlotState::Scanning || slot->info().checking_serial != serial) return;
  switch (answer.verdict) {
    case PlantCheck::Verdict::NeverPassed:
      observer_.notice(name + ": serial " + serial);
      slot->scanned(serial);
      return;
    case PlantCheck::Verdict::PassedElsewhere:
      slot->check_ended();
      observer_.notice(name + ": already programmed: " + serial + " at " + answer.station + " on " +
                       answer.time.substr(0, 10) + "; scan the next board's serial");
      return;
    case PlantCheck::Verdict::NoAnswer: {
      const std::string why = "the plant's store did not answer within " + std::to_string(kPlantCheckMs / 1000) +
                              " s" + (answer.problem.empty() ? "" : " (" + answer.problem + ")");
      if (config_.refuse_unchecked) {
        slot->check_ended();
        observer_.notice(name + ": '" + serial + "' not taken: " + why + "; scan again");
        return;
      }
      observer_.notice(name + ": serial " + serial + ", not checked across the plant: " + why);
      slot->scanned(serial, "not made: " + why);
      return;
    }
  }
}

void Station::plant_check_tick() {
  bool waiting = false;
  for (const auto& slot : slots_) {
    if (slot->info().checking_serial.empty()) continue;
    if (clock_.now_ms() - slot->checking_since_ms() >= kPlantCheckMs) {
      // Copies: the answer clears what they name.
      const std::string name = slot->info().name;
      const std::string serial = slot->info().checking_serial;
      plant_checked(name, serial, PlantCheck{});
    } else {
      waiting = true;
    }
  }
  if (!waiting) loop_.stop_timer(plant_check_timer_);
}

Station::Rerun Station::rerun(const std::string& name) {
  Slot* slot = slot_named(name);
  if (!slot) return Rerun::NoSuchSlot;
  if (slot->info().state != SlotState::Fail) return Rerun::NotFailed;
  if (!slot->present()) return Rerun::NoBoard;
  if (!accepts_boards()) return Rerun::NoBoardsTaken;
  slot->rerun_board();
  return Rerun::Started;
}

void Station::board_reopened(bool passed, bool this_shift) {
  --totals_.boards;
  if (passed) {
    --totals_.passed;
  } else {
    --totals_.failed;
  }
  if (this_shift) {
    --totals_.shift.boards;
    if (passed) {
      --totals_.shift.passed;
    } else {
      --totals_.shift.failed;
    }
  }
  observer_.totals(totals_);
}

std::string Station::identity(const std::string& port) const {
  return config_.port_identity ? config_.port_identity(port) : port;
}

Station::Slot* Station::slot_of_port(const std::string& port) const {
  const std::string id = identity(port);
  for (const auto& slot : slots_) {
    if (slot->port() == port || identity(slot->port()) == id) return slot.get();
  }
  return nullptr;
}

void Station::port_appeared(const std::string& port) {
  if (done_) return;
  Slot* slot = slot_of_port(port);
  if (!slot) return;
  present_[port] = slot;
  // Until the start's questions are answered, a board only comes in.
  if (!asking()) slot->appeared();
}

void Station::port_disappeared(const std::string& port) {
  Slot* slot = nullptr;
  if (const auto it = present_.find(port); it != present_.end()) {
    slot = it->second;
    present_.erase(it);
  } else {
    slot = slot_of_port(port);
  }
  const bool other_name = std::any_of(present_.begin(), present_.end(),
                                      [slot](const auto& entry) { return entry.second == slot; });
  if (slot && !other_name) slot->disappeared();
  check_done();
}

bool Station::accepts_boards() const {
  return !stopping_ && !record_broken_ && !done_ && (config_.boards == 0 || boards_started_ < config_.boards);
}

void Station::stop() {
  if (stopping_ || done_) return;
  stopping_ = true;
  for (const auto& slot : slots_) slot->stop();
  check_done();
}

std::vector<SlotInfo> Station::slot_list() const {
  std::vector<SlotInfo> out;
  for (const auto& slot : slots_) out.push_back(slot->info());
  return out;
}

void Station::attempt_ended(Slot& slot, const Attempt& attempt) {
  // On disk first: a result on screen is a result in the record.
  const std::string error = record_broken_ ? std::string() : record_.append(attempt);
  if (attempt.outcome.pass && !attempt.board_serial.empty()) passed_serials_.insert(attempt.board_serial);
  ++totals_.attempts;
  if (attempt.outcome.kind == FailKind::Cancelled && !attempt.outcome.pass) ++totals_.cancelled;
  if (attempt.final) {
    ++totals_.boards;
    ++totals_.shift.boards;
    if (attempt.outcome.pass) {
      ++totals_.passed;
      ++totals_.shift.passed;
    } else {
      ++totals_.failed;
      ++totals_.shift.failed;
    }
  }
  if (!error.empty() && !record_broken_) record_broke(error);
  observer_.result(slot.info(), attempt);
  observer_.totals(totals_);
}

void Station::record_broke(const std::string& error) {
  record_broken_ = true;
  observer_.record_failed(error);
  // Uploads that run go on (a board half programmed helps nobody); they
  // are shown, but no new board starts.
  for (const auto& s : slots_) s->hold();
}

void Station::check_done() {
  if (done_) return;
  const bool limit = config_.boards != 0 && boards_started_ >= config_.boards;
  if (!stopping_ && !limit && !record_broken_) return;
  for (const auto& slot : slots_) {
    if (slot->info().state == SlotState::Uploading) return;
  }
  done_ = true;
  for (const auto& slot : slots_) slot->shut();
  report_finished();
}

void Station::report_finished() {
  if (!done_ || finished_) return;
  for (const auto& slot : slots_) {
    if (slot->ports_open()) return;  // its last port is still closing; its close calls again
  }
  finished_ = true;
  observer_.finished();
}

}  // namespace vantrel::station
