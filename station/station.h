// The production station: fixed or watched slots, one board per slot at a
// time, each board uploaded once when it arrives, every attempt recorded.
//
// The station is toolkit-free and draws nothing. It is told when a slot's
// port appears and disappears (the per-system watcher calls port_appeared()
// and port_disappeared()), runs one UploadSequence per uploading slot on the
// timers of its EventLoop (core/event_loop.h: the console's, a
// window's, or a test's virtual one), writes every attempt to its RecordSink before it
// reports it, and tells its StationObserver (the terminal table, a window's
// tiles, a test) what changed. Everything runs on the loop's one thread.
//
// Presence:
// - Presence::Port: a port that appears holds a board. After the settle
//   time (StationConfig::settle_ms) the upload runs once; after its result
//   the slot waits until the port disappears before it arms again.
// - Presence::Answer: the port (a fixture's adapter) stays; the station opens
//   it at 9600 baud and sends the part-number request every kProbePeriodMs. A
//   whole reply means a board is there, and the upload runs. After its
//   result the slot waits for kRemovalMisses unanswered requests in a row
//   (the board was taken out) before it arms again, so the same board is
//   never programmed twice in a row; an adapter that goes away and comes
//   back after a result does not count as the board taken out.
//
// Attempts: a failed attempt is repeated, part-number request included, up
// to StationConfig::retries times on the same board, except after a wrong
// controller, a cancel, or when the board is gone. Every attempt is recorded.
//
// Ownership: the station owns its slots, their sequences and open ports; the
// image, loop, clock, port provider, record sink and observer are the
// caller's and must outlive it. Times are milliseconds of the injected Clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/hex_image.h"
#include "core/serial_port.h"
#include "core/upload_outcome.h"
#include "core/upload_pace.h"
#include "core/upload_sequence.h"
#include "station/publish_status.h"

namespace vantrel::station {

inline constexpr std::uint32_t kDefaultSettleMs = 500;  // milliseconds from a port's arrival to its upload
inline constexpr std::uint32_t kProbePeriodMs = 1000;   // milliseconds between part-number requests (answer presence)
inline constexpr std::uint32_t kRemovalMisses = 2;      // unanswered requests in a row that mean "board removed"
// From a port's opening to the look for other programs that have it open
// too (StationConfig::port_sharers): ports opened within it share one look.
inline constexpr std::uint32_t kSharersLookMs = 20;

enum class Presence { Port, Answer };
std::string_view presence_name(Presence presence);
std::optional<Presence> presence_from_name(std::string_view name);

// What the operator is asked to scan when the station starts, before any
// board is taken (Ask=operator,work-order).
enum class Ask { Operator, WorkOrder };
// "operator", "work-order": as the station file names them.
std::string_view ask_name(Ask ask);
std::optional<Ask> ask_from_name(std::string_view name);
// "operator,work-order": each at most once, in the order to ask; nothing
// when the list names anything else.
std::optional<std::vector<Ask>> ask_list_from_text(std::string_view list);
// What the operator is told to scan: "the operator", "the work order".
std::string_view ask_prompt(Ask ask);

enum class SlotState {
  Empty,              // no board (answer presence: the adapter's port is not there)
  Probing,            // answer presence: asking for a part number, no board answering
  Settling,           // a board's port has appeared; the upload starts after the settle time
  Uploading,          // an attempt runs
  Pass,               // the last board passed; waiting for its removal
  Fail,               // the last board failed; waiting for its removal
  WaitingForRemoval,  // a board is there that will not be uploaded (the station takes no more boards)
  Locked,             // its last boards failed in a row: it takes no board until unlocked
  Scanning,           // a board is in; its upload starts when its serial is scanned
};
// The state in the table's words ("PASS", "waiting for removal").
std::string_view slot_state_name(SlotState state);
// The state as a stable key for plant software: "idle" (no board, or no
// adapter), "armed" (answer presence: asking for a board), "settling",
// "uploading", "pass", "fail", "waiting_removal", "locked", "scanning".
std::string_view slot_state_key(SlotState state);

// How an attempt ended, its wording and exit code: core/upload_outcome.h.
using vantrel::FailKind;
using vantrel::UploadOutcome;

// One attempt, as it goes into the record.
struct Attempt {
  std::string id;  // a UUID made before the attempt's first byte went out (station/attempt_id.h)
  std::string operator_name;  // who ran the station; empty when not given
  std::string work_order;     // empty when not given
  std::string board_serial;   // as scanned; empty when the station scans none
  // Where the plant-wide check of the serial could not be made: why; empty
  // when it was made, or when there is none.
  std::string serial_check;
  std::string slot;
  std::string port;
  std::uint32_t attempt = 1;  // 1 for the first
  bool final = true;          // the board's last attempt (no retry follows)
  UploadOutcome outcome;
  std::uint32_t part_expected = 0;
  std::uint32_t bytes_sent = 0;  // image bytes written to the controller
  std::uint32_t duration_ms = 0;
  UploadPace pace = UploadPace::Faithful;
};

// What a view may read of a slot.
struct SlotInfo {
  std::string name;
  std::string port;
  SlotState state = SlotState::Empty;
  int progress = 0;                // percent of the running or last upload
  std::uint32_t attempt = 0;       // of the running or last upload
  std::string attempt_id;          // of the running or last upload; empty before the first
  std::uint32_t bytes_sent = 0;    // of the running or last upload
  std::uint32_t started_ms = 0;    // clock time the running or last attempt began
  std::uint32_t elapsed_ms = 0;    // duration of the last finished attempt
  std::uint32_t passed = 0;        // boards of this slot
  std::uint32_t failed = 0;
  std::uint32_t shift_passed = 0;  // boards of this slot in the current shift
  std::uint32_t shift_failed = 0;
  std::optional<UploadOutcome> last;  // the last board's final outcome
  std::uint32_t failed_in_a_row = 0;  // boards, up to the last one; a pass ends the run
  std::string board_serial;           // of the board in the slot, once scanned
  std::string checking_serial;        // scanned, and being checked with the plant's store
  std::uint32_t scan_since_ms = 0;    // clock time the slot began to wait for its scan
  std::string lock_reason;            // while Locked: "3 failures in a row: check the fixture"
};

// The counts of one shift: what the operator's screen shows. A shift
// begins when the station starts and at every "new shift" (recorded as an
// event); the run's totals go on across shifts.
struct ShiftCounts {
  std::uint32_t number = 1;      // 1 for the station's first
  std::uint32_t started_ms = 0;  // clock time it began
  std::uint32_t boards = 0;      // boards with a final result in this shift
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
};

struct Totals {
  std::uint32_t boards = 0;  // boards with a final result
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t attempts = 0;
  std::uint32_t cancelled = 0;  // attempts cancelled by a stop
  ShiftCounts shift;
};

// Receives every attempt before it is reported; an empty answer means it is
// on disk, otherwise the answer says why it is not.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual std::string append(const Attempt& attempt) = 0;
  // Something that happened at the station that is no attempt: "unlock" of
  // `slot` by `by`, or "new_shift" by `by` (no slot: empty). The same answer
  // as append().
  virtual std::string append_event(const std::string& event, const std::string& slot, const std::string& by) = 0;
};

// What the station tells its views. Called from the loop, never from inside
// a sequence's step.
class StationObserver {
 public:
  virtual ~StationObserver() = default;
  virtual void slot_added(const SlotInfo& slot) = 0;
  // The state changed (armed, settling, uploading, ...), or another attempt begins.
  virtual void slot_changed(const SlotInfo& slot) = 0;
  virtual void progress(const SlotInfo& slot) = 0;
  virtual void result(const SlotInfo& slot, const Attempt& attempt) = 0;
  virtual void totals(const Totals& totals) = 0;
  // The slot's port opened, but another program has it open too and may
  // take the controller's answers: `text` names it ("also open in screen
  // (pid 77): ..."). The upload goes on.
  virtual void port_shared(const SlotInfo& slot, const std::string& text) = 0;
  // The record could not be written: the station takes no more boards.
  virtual void record_failed(const std::string& reason) = 0;
  // A new shift began (Station::new_shift): every slot's shift counts and
  // the shift's totals start again from 0; `by` asked for it.
  virtual void shift_started(const std::vector<SlotInfo>& all, const Totals& totals, const std::string& by) {
    static_cast<void>(all);
    static_cast<void>(totals);
    static_cast<void>(by);
  }
  // Stopped (stop() or the board limit), nothing runs any more, and every
  // port the station opened has closed (a port may close in the
  // background): the program may end.
  virtual void finished() = 0;
  // A line for the operator that is no slot's: "record: line3.jsonl",
  // "waiting for /dev/serial/by-path to appear", a watched port that is not
  // taken as a slot.
  virtual void notice(const std::string& text) { static_cast<void>(text); }
  // Publishing to the plant's store (a station with Publish=): the backlog
  // and its alarm changed, or a minute more has passed for its oldest record.
  virtual void publishing(const PublishStatus& status) { static_cast<void>(status); }
};

// Which device a port names: ports of one identity are one slot, so that a
// fixed /dev/ttyUSB0 and a watched by-path link to it never open the one
// port from two slots. Asked at each look, not once, since a device has its
// number only while it is there. Empty: the port's own text.
using PortIdentity = std::function<std::string(const std::string& port)>;

// A slot as slot_conflict() compares it: its port's identity asked once
// for a whole look, not once for every slot it is compared with (a station
// of many slots asks for many identities, and each looks at the file system).
struct SlotPort {
  std::string name;
  std::string port;
  std::string identity;  // PortIdentity's answer, or the port's own text without one
};
SlotPort slot_port(const std::string& name, const std::string& port, const PortIdentity& identity);

// Why `slot` cannot be added beside `other`: "slot A is given twice", "port
// /dev/ttyUSB0 is given twice (slots A and B)"; empty when it can.
std::string slot_conflict(const SlotPort& slot, const SlotPort& other);

// Whether `serial` matches `pattern` whole (ECMAScript; an empty pattern
// takes any serial, a pattern that is no regular expression none).
bool serial_accepted(const std::string& pattern, const std::string& serial);

// Other programs that have these ports open too, by port: the lines to say
// (PortDiagnosis::sharers_of); ports no other program has open are left out.
using PortSharers = std::function<std::map<std::string, std::vector<std::string>>(const std::vector<std::string>& ports)>;
// The plant-wide check of a scanned serial against the plant's store: the
// answer, told on the station's loop.
struct PlantCheck {
  enum class Verdict { NeverPassed, PassedElsewhere, NoAnswer };
  Verdict verdict = Verdict::NoAnswer;
  std::string station;  // PassedElsewhere: where it passed
  std::string time;     // and when, as the record writes it
  std::string problem;  // NoAnswer: why, when known
};
using PlantCheckAnswer = std::function<void(const PlantCheck& answer)>;
// Asks the store about `serial`; calls `answer` later on the station's loop
// (an answer after kPlantCheckMs is no longer heard).
using PlantCheckAsk = std::function<void(const std::string& serial, PlantCheckAnswer answer)>;
inline constexpr std::uint32_t kPlantCheckMs = 1000;

struct StationConfig {
  PortIdentity port_identity;
  // When set, the station looks for other programs on its open ports itself,
  // kSharersLookMs after an open, once for every port opened meanwhile: a
  // look at every process of the system costs milliseconds, and 64 slots
  // opening their ports together must not wait 64 times for it. When not
  // set, it says what the port provider's open said.
  PortSharers port_sharers;
  // Failed boards in a row that lock a slot (a cancel by a stop does not
  // count); 0: never.
  std::uint32_t lock_after = 0;
  // The supervisor PIN as station/pin.h makes it; empty: unlocking asks for none.
  std::string pin_hash;
  std::string operator_name;  // into every record
  std::string work_order;
  // Scanned at the start, in this order, before any board is taken; a
  // value given (operator_name, work_order) is not asked for.
  std::vector<Ask> ask;
  // Every board's serial is scanned before its upload (Serial=scan): a
  // board that arrives waits in Scanning, and the next scanned line goes to
  // the slot that has waited longest.
  bool scan_serial = false;
  std::string serial_pattern;  // an ECMAScript regular expression a serial must match whole; empty: any
  bool allow_repeat = false;   // a serial that passed in this record may be programmed again
  // With scanned serials and a store: a serial that passed anywhere in the
  // plant is refused ("already programmed: S at STATION on DATE"). When no
  // answer comes within kPlantCheckMs the serial is taken (its record says
  // the check could not be made), or refused with refuse_unchecked.
  PlantCheckAsk plant_check;
  bool refuse_unchecked = false;
  Presence presence = Presence::Port;
  std::uint32_t settle_ms = kDefaultSettleMs;
  std::uint32_t retries = 0;
  std::uint32_t boards = 0;  // stop after this many boards; 0 for no limit
  UploadPace pace = UploadPace::Faithful;
  std::uint32_t part_number = 0;  // the part number the controller must report
};

class Station {
 public:
  // `image` must have its extent computed (never 0).
  Station(StationConfig config, const FirmwareImage& image, EventLoop& loop, Clock& clock, PortProvider& ports,
          RecordSink& record, StationObserver& observer);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // A slot named `name` on port `port`; false with the reason in `error` when
  // the name or the port (by its identity) is taken already.
  bool add_slot(const std::string& name, const std::string& port, std::string* error = nullptr);
  // Whether a slot's port is `port` or another name of its device.
  bool has_port(const std::string& port) const;
  bool has_slot(const std::string& name) const { return slot_named(name) != nullptr; }

  // The watcher's news, by port as given to add_slot or by any other name of
  // the same device: a watched link to a fixed slot's device is news of that
  // slot. A slot whose device is present under several names has gone once
  // the last of them has. A port that is there when the station starts is
  // reported as appeared.
  void port_appeared(const std::string& port);
  void port_disappeared(const std::string& port);

  // An operator's unlock of a locked slot; `pin` as typed (checked only
  // when the station has a supervisor PIN), `by` who asked. Recorded as an
  // event; the slot then waits for its board's removal, or for the next board.
  enum class Unlock { Done, NoSuchSlot, NotLocked, PinNeeded, WrongPin, RecordFailed };
  Unlock unlock(const std::string& slot, const std::optional<std::string>& pin, const std::string& by);
  bool pin_needed() const { return !config_.pin_hash.empty(); }

  // An operator's rerun of the board still in a failed slot, as its next
  // attempt: the board's failure is taken back until the rerun's result.
  enum class Rerun { Started, NoSuchSlot, NotFailed, NoBoard, NoBoardsTaken };
  Rerun rerun(const std::string& slot);

  // A scanned line. While the station asks (asking()), the answer to its
  // question (Answered; an empty line is NoMatch); once every answer is in,
  // the boards already in their slots are taken. Otherwise the serial of the
  // board in the slot that has waited longest; its upload starts. `slot`
  // names that slot. Checking: the plant's store is asked first; the
  // observer's notice() tells the outcome when it is not the upload's start.
  enum class Scan { Taken, Answered, NoSlotWaiting, AlreadyProgrammed, NoMatch, Checking };
  Scan scan(const std::string& serial, std::string* slot = nullptr);
  // What the station asks to be scanned before it takes a board; nothing
  // once every answer is in.
  std::optional<Ask> asking() const;
  // The slot the next scan goes to (the one that has waited longest for its
  // serial); empty when none waits.
  std::string scan_slot() const;

  // An operator's "new shift": recorded as an event (who, when), then the
  // counts of every slot and the shift's totals start again. Nothing is
  // counted anew when the record cannot take the event.
  enum class NewShift { Done, RecordFailed };
  NewShift new_shift(const std::string& by);
  // A serial that passed before, in this record (read back at the start).
  void add_passed_serial(const std::string& serial) { passed_serials_.insert(serial); }

  // Ctrl-C and the like: uploads in progress are cancelled (and recorded as
  // cancelled), no new board is taken; observer().finished() follows once
  // nothing runs.
  void stop();
  bool stopping() const { return stopping_; }
  bool done() const { return done_; }
  // Whether a stop cancelled an upload in progress.
  bool cancelled_any() const { return totals_.cancelled > 0; }
  // Whether the record failed, so that no more boards are taken.
  bool record_broken() const { return record_broken_; }

  std::vector<SlotInfo> slot_list() const;
  const Totals& totals() const { return totals_; }
  const StationConfig& config() const { return config_; }

 private:
  class Slot;
  friend class Slot;

  // The first slot (fixed slots come first) whose port names the device of `port`.
  Slot* slot_of_port(const std::string& port) const;
  Slot* slot_named(const std::string& name) const;
  std::string identity(const std::string& port) const;
  // Whether a new board may be armed now (not stopping, record fine, board limit not reached).
  bool accepts_boards() const;
  void board_started() { ++boards_started_; }
  void attempt_ended(Slot& slot, const Attempt& attempt);
  // The slot opened a port: looked at with the others opened meanwhile.
  void look_for_sharers(Slot& slot);
  void say_sharers();
  // The store's answer about `serial`, scanned for `slot`; a timer's tick
  // ends the checks that waited too long.
  void plant_checked(const std::string& slot, const std::string& serial, const PlantCheck& answer);
  void plant_check_tick();
  // A board whose final result was counted is run again; `this_shift`: it
  // was counted in the current shift.
  void board_reopened(bool passed, bool this_shift);
  Slot* waiting_longest() const;
  // A record that could not be written: no new board is taken.
  void record_broke(const std::string& error);
  void check_done();
  // Tells the observer the station has finished, once it is done and every
  // port it opened has closed.
  void report_finished();

  StationConfig config_;
  const FirmwareImage& image_;
  EventLoop& loop_;
  Clock& clock_;
  PortProvider& ports_;
  RecordSink& record_;
  StationObserver& observer_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Calls that come back later, through the loop or from a port that
  // closes in the background, may come after the station has gone: they
  // hold this weakly and then do nothing.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  // The names the watcher reported present, each with the slot it went to:
  // a link that has gone cannot be followed to its device any more.
  std::map<std::string, Slot*> present_;
  Totals totals_;
  std::uint32_t boards_started_ = 0;
  bool stopping_ = false;
  bool record_broken_ = false;
  bool done_ = false;
  bool finished_ = false;  // the observer has been told
  std::set<std::string> passed_serials_;
  std::size_t answered_ = 0;  // of config_.ask
  int sharers_timer_ = -1;
  std::vector<Slot*> sharers_wanted_;  // slots that opened a port since the last look
  int plant_check_timer_ = -1;
};

}  // namespace vantrel::station
