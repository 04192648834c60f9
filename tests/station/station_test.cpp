/*
 * Checks the Station, which takes a board when its slot's port appears, waits out the settle time,
 * uploads the firmware and records one Attempt per try, all in virtual time. StationRig, or
 * GuardedRig here, ties a fake clock, event loop and ports to the station. MemoryRecord collects
 * attempts and events, and RecordingObserver collects what the views are told. Tests drive the
 * station with port_appeared and port_disappeared, let the loop run, then read the record, the
 * slot states and the totals. Wires misbehave through on_frame, auto_answer, failure and
 * background closes, and the operator's side is reached through unlock, rerun, new_shift and scan.
 */
#include "station/station.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/port_stand_down.h"
#include "station/attempt_id.h"
#include "station/pin.h"
#include "tests/support/station_fakes.h"

namespace vantrel::station {
namespace {

using testing::FakeClock;
using testing::FakeLoop;
using testing::FakePorts;
using testing::frames_of_size;
using testing::MemoryRecord;
using testing::RecordingObserver;
using testing::Wire;

// The part number the rig's image expects and the number of data blocks it holds; a good upload
// sends one block-sized frame more than this.
constexpr std::uint32_t kPart = testing::StationRig::kPart;
constexpr std::uint32_t kDataBlocks = testing::StationRig::kDataBlocks;

using Rig = testing::StationRig;

TEST(Station, UploadsEachBoardOnceAfterItsPortSettledAndWaitsForItsRemoval) {
  Rig rig;
  rig.add("A", "pA");
  rig.station->port_appeared("pA");
  EXPECT_EQ(rig.slot(0).state, SlotState::Settling);
  // One millisecond short of the settle time, so no frame may have gone out yet.
  rig.loop.run_for(kDefaultSettleMs - 1);
  EXPECT_TRUE(rig.wire("pA").writes.empty()) << "nothing is sent before the settle time";
  ASSERT_TRUE(rig.run_to_records(1));

  const Attempt& a = rig.record.attempts.at(0);
  EXPECT_TRUE(a.outcome.pass);
  EXPECT_EQ(a.outcome.reason(), "");
  EXPECT_EQ(a.outcome.exit_code(), 0);
  EXPECT_EQ(a.slot, "A");
  EXPECT_EQ(a.port, "pA");
  EXPECT_EQ(a.attempt, 1u);
  EXPECT_TRUE(a.final);
  // A pass sends the whole image, so bytes_sent equals its extent, and the controller reported the
  // expected part.
  EXPECT_EQ(a.bytes_sent, rig.image->extent);
  EXPECT_EQ(a.part_expected, kPart);
  EXPECT_EQ(a.outcome.part_reported, std::optional<std::uint32_t>(kPart));
  EXPECT_GT(a.duration_ms, 0u);
  EXPECT_EQ(frames_of_size(rig.wire("pA"), kBlockFrameSize), static_cast<int>(kDataBlocks + 1));
  EXPECT_EQ(rig.observer.last_progress["A"], 100);

  // The board stays in: it is not programmed again.
  rig.loop.run_for(60000);
  EXPECT_EQ(rig.record.attempts.size(), 1u);
  EXPECT_EQ(rig.slot(0).state, SlotState::Pass);
  EXPECT_EQ(rig.slot(0).passed, 1u);

  // Out, and the next one in.
  rig.station->port_disappeared("pA");
  // The disappearance empties the slot at once, without the loop running.
  EXPECT_EQ(rig.slot(0).state, SlotState::Empty);
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.run_to_records(2));
  EXPECT_TRUE(rig.record.attempts.at(1).outcome.pass);
  // Two arrivals give two boards, and the observer saw each one pass through settling and
  // uploading.
  EXPECT_EQ(rig.station->totals().boards, 2u);
  EXPECT_EQ(rig.observer.count("A settling"), 2);
  EXPECT_EQ(rig.observer.count("A uploading"), 2);
}

TEST(Station, APortThatGoesWhileSettlingIsNotUploaded) {
  Rig rig;
  rig.add("A", "pA");
  rig.station->port_appeared("pA");
  // Gone halfway through the settle time, the port is never opened and no attempt is recorded.
  rig.loop.run_for(kDefaultSettleMs / 2);
  rig.station->port_disappeared("pA");
  rig.loop.run_for(10000);
  EXPECT_TRUE(rig.record.attempts.empty());
  EXPECT_EQ(rig.ports.opens["pA"], 0);
  EXPECT_EQ(rig.slot(0).state, SlotState::Empty);
}

TEST(Station, RefusesASlotNameOrPortGivenTwice) {
  Rig rig;
  rig.add("A", "pA");
  std::string error;
  // Both refusals fill in the error text and leave the slot list at one slot.
  EXPECT_FALSE(rig.station->add_slot("A", "pB", &error));
  EXPECT_EQ(error, "slot A is given twice");
  EXPECT_FALSE(rig.station->add_slot("B", "pA", &error));
  EXPECT_EQ(error, "port pA is given twice (slots A and B)");
  EXPECT_EQ(rig.station->slot_list().size(), 1u);
}

// Two names of one device, as the system tells them apart: a link leads to
// its device while it is there, and is only a name once it has gone.
struct Devices {
  // Maps a link's name to the device it leads to; identity returns any other name unchanged, so an
  // erased link is only its own name.
  std::map<std::string, std::string> links;  // link -> device
  std::string identity(const std::string& port) const {
    const auto it = links.find(port);
    return it == links.end() ? port : it->second;
  }
};

TEST(Station, AFixedSlotAndAWatchedLinkToItsDeviceAreOneSlot) {
  const std::string device = "/dev/ttyUSB0";
  const std::string link = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0";
  auto devices = std::make_shared<Devices>();
  devices->links[link] = device;
  StationConfig config;
  // The station compares ports by this identity; the shared_ptr lets the test change the links
  // while the station holds the function.
  config.port_identity = [devices](const std::string& port) { return devices->identity(port); };
  Rig rig(config);
  rig.add("A", device);
  rig.add("C", "/dev/ttyUSB1");
  // has_port answers by identity: the link is A's device, while an unknown by-path name belongs to
  // no slot.
  EXPECT_TRUE(rig.station->has_port(link));
  EXPECT_FALSE(rig.station->has_port("/dev/serial/by-path/another-port0"));
  std::string error;
  EXPECT_FALSE(rig.station->add_slot("B", link, &error));
  EXPECT_EQ(error, "port " + link + " is given twice (slots A and B)");

  // The link's news arms the fixed slot; its device's own name is the same board.
  rig.station->port_appeared(link);
  EXPECT_EQ(rig.slot(0).state, SlotState::Settling);
  // The device's own appearance while A settles is the same board, so it starts no second settle
  // or upload.
  rig.station->port_appeared(device);
  ASSERT_TRUE(rig.run_to_records(1));
  rig.loop.run_for(10000);
  ASSERT_EQ(rig.record.attempts.size(), 1u);
  EXPECT_TRUE(rig.record.attempts[0].outcome.pass);
  EXPECT_EQ(rig.record.attempts[0].slot, "A");
  // The attempt carries the slot's own port name, and only the device is ever opened, once.
  EXPECT_EQ(rig.record.attempts[0].port, device);
  EXPECT_EQ(rig.ports.opens[device], 1);
  EXPECT_EQ(rig.ports.opens[link], 0);
  EXPECT_EQ(rig.station->slot_list().size(), 2u);
  EXPECT_EQ(rig.slot(1).state, SlotState::Empty);

  // Taken out: the link goes first, the device after it. The board is out
  // once both have gone, though the link no longer leads anywhere.
  devices->links.erase(link);
  rig.station->port_disappeared(link);
  EXPECT_EQ(rig.slot(0).state, SlotState::Pass);
  rig.station->port_disappeared(device);
  EXPECT_EQ(rig.slot(0).state, SlotState::Empty);

  // The next board, its device first this time: still one upload.
  rig.station->port_appeared(device);
  // The link comes back mapped while A already settles for the device, which makes it still one
  // settle and one upload, a second open of the device and none of the link.
  devices->links[link] = device;
  rig.station->port_appeared(link);
  ASSERT_TRUE(rig.run_to_records(2));
  rig.loop.run_for(10000);
  EXPECT_EQ(rig.record.attempts.size(), 2u);
  EXPECT_EQ(rig.observer.count("A settling"), 2);
  EXPECT_EQ(rig.observer.count("A uploading"), 2);
  EXPECT_EQ(rig.ports.opens[device], 2);
  EXPECT_EQ(rig.ports.opens[link], 0);
}

// Makes the board answer its K-th data block (1 for the first) of every
// attempt in its own way.
void at_block(Wire& wire, std::uint32_t k, std::function<void(Wire&)> act) {
  // The block count is shared by every copy of the handler and starts over at each upload request,
  // so k counts within each attempt, retries included.
  auto blocks = std::make_shared<std::uint32_t>(0);
  wire.on_frame = [&wire, k, blocks, act = std::move(act)](const std::vector<std::uint8_t>& frame) {
    // A frame the size of the upload request begins an attempt.
    if (frame.size() == UploadRequest.size()) *blocks = 0;
    if (frame.size() != kBlockFrameSize) return false;
    // Blocks other than the K-th return false and get the wire's ordinary answer.
    if (++*blocks != k) return false;
    act(wire);
    return true;
  };
}

struct FaultCase {
  const char* name;
  std::function<void(Rig&)> arrange;
  std::vector<std::string> reasons;  // of every attempt, in order ("" for a pass)
  int exit_code;
  // block is the block the outcome names, if any; part_reported is what the controller answered,
  // absent when it never answered.
  std::optional<std::uint32_t> block;
  std::optional<std::uint32_t> part_reported;
  std::uint32_t bytes_sent;  // of the last attempt
};

TEST(Station, NamesEachResultAsUploadDoesAndRetriesOnlyWhatARetryCanMend) {
  const std::uint32_t other = 0x00BADBAD;
  const std::uint32_t block = static_cast<std::uint32_t>(kBlockSize);
  // With retries at 1 the cases show which failures get a second try: refusals, silence and a port
  // that will not open do, while a wrong controller and a lost port do not. bytes_sent counts up
  // to and including the failing block, for example 3 * kBlockSize for a refusal at block 3.
  const FaultCase cases[] = {
      {"good board", [](Rig&) {}, {""}, 0, std::nullopt, kPart, 8 * block},
      {"wrong controller", [&](Rig& r) { r.wire("pA").part_number = other; }, {"wrong controller"}, 7,
       std::nullopt, other, 0},
      {"NAK at block 3", [](Rig& r) { at_block(r.wire("pA"), 3, [](Wire& w) { w.queue({NAK}); }); },
       {"refused at block 3", "refused at block 3"}, 5, 3u, kPart, 3 * block},
      {"NAK of the upload request",
       [](Rig& r) {
         // Only the upload request is refused, before any block, so no block is named and nothing
         // is sent.
         r.wire("pA").on_frame = [&w = r.wire("pA")](const std::vector<std::uint8_t>& f) {
           if (f.size() != UploadRequest.size()) return false;
           w.queue({NAK});
           return true;
         };
       },
       {"refused", "refused"}, 5, std::nullopt, kPart, 0},
      {"silent from block 2", [](Rig& r) { at_block(r.wire("pA"), 2, [](Wire&) {}); },
       {"no response at block 2", "no response at block 2"}, 6, 2u, kPart, 2 * block},
      {"no part-number reply", [](Rig& r) { r.wire("pA").auto_answer = false; },
       {"no response", "no response"}, 6, std::nullopt, std::nullopt, 0},
      {"port lost at block 2",
       [](Rig& r) { at_block(r.wire("pA"), 2, [](Wire& w) { w.failure = "Input/output error"; }); },
       {"port lost at block 2"}, 6, 2u, kPart, 2 * block},
      {"port does not open", [](Rig& r) { r.ports.refuse["pA"] = "Permission denied"; },
       {"port could not be opened: Permission denied", "port could not be opened: Permission denied"}, 4,
       std::nullopt, std::nullopt, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    StationConfig config;
    config.retries = 1;
    Rig rig(config);
    rig.add("A", "pA");
    c.arrange(rig);
    rig.station->port_appeared("pA");
    // Waits until as many attempts as the case expects have been recorded.
    ASSERT_TRUE(rig.run_to_records(c.reasons.size()));
    rig.loop.run_for(60000);  // and nothing more follows
    ASSERT_EQ(rig.record.attempts.size(), c.reasons.size());
    for (std::size_t i = 0; i < c.reasons.size(); ++i) {
      const Attempt& a = rig.record.attempts[i];
      EXPECT_EQ(a.outcome.reason(), c.reasons[i]) << "attempt " << i + 1;
      EXPECT_EQ(a.attempt, i + 1);
      // Only the board's last attempt is final.
      EXPECT_EQ(a.final, i + 1 == c.reasons.size());
      EXPECT_EQ(a.outcome.exit_code(), c.exit_code);
      EXPECT_EQ(a.outcome.block, c.block);
      EXPECT_EQ(a.outcome.part_reported, c.part_reported);
    }
    EXPECT_EQ(rig.record.attempts.back().bytes_sent, c.bytes_sent);
    EXPECT_EQ(rig.observer.count("A uploading"), static_cast<int>(c.reasons.size())) << "every attempt is shown";
    const bool pass = c.exit_code == 0;
    EXPECT_EQ(rig.slot(0).state, pass ? SlotState::Pass : SlotState::Fail);
    // However many tries there are, one board is counted, while attempts counts each try.
    EXPECT_EQ(rig.station->totals().boards, 1u);
    EXPECT_EQ(rig.station->totals().passed, pass ? 1u : 0u);
    EXPECT_EQ(rig.station->totals().attempts, c.reasons.size());
    // In the wrong-controller case the part-number reply stops the upload before any block.
    if (c.exit_code == 7) {
      EXPECT_EQ(frames_of_size(rig.wire("pA"), kBlockFrameSize), 0) << "nothing is sent to a wrong controller";
    }
  }
}

// A slot "A" on "pA" whose board refuses block 2 of its first upload, on a
// port that closes in the background; the board has arrived.
Wire& refused_once(Rig& rig) {
  // The port closes in the background, which leaves finish_close for the test to call; the board
  // refuses block 2 of every attempt until the test replaces on_frame.
  rig.add("A", "pA");
  Wire& w = rig.wire("pA");
  w.closes_in_background = true;
  at_block(w, 2, [](Wire& wire) { wire.queue({NAK}); });
  rig.station->port_appeared("pA");
  return w;
}

// A port may close in the background while the station goes on (its last
// output still leaving): the slot opens it again only once it has closed,
// for a retry, for answer presence's next request, and not at all after a
// stop; a close that ends after the station has gone reaches nothing of it.
TEST(Station, APortStillClosingIsOpenedAgainOnlyOnceItHasClosed) {
  // Runs the loop five seconds with the close pending, then completes the close by hand.
  const auto closing = [](Rig& rig, Wire& w) {
    // Still closing: nothing opens the port again, and no request counts as unanswered.
    const int opens = rig.ports.opens["pA"];
    rig.loop.run_for(5000);
    EXPECT_EQ(rig.ports.opens["pA"], opens);
    ASSERT_TRUE(w.finish_close);
    const auto finish = std::move(w.finish_close);
    // Cleared before the call because a moved-from std::function is unspecified and the call may
    // begin the next close, which later checks of finish_close must find alone.
    w.finish_close = nullptr;
    finish();
  };
  {
    SCOPED_TRACE("a retry");
    StationConfig config;
    config.retries = 1;
    Rig rig(config);
    Wire& w = refused_once(rig);
    ASSERT_TRUE(rig.run_to_records(1));
    closing(rig, w);
    // With on_frame cleared, the retry that follows the close passes.
    w.on_frame = nullptr;
    ASSERT_TRUE(rig.run_to_records(2));
    EXPECT_EQ(rig.record.attempts[0].outcome.reason(), "refused at block 2");
    EXPECT_TRUE(rig.record.attempts[1].outcome.pass) << rig.record.attempts[1].outcome.reason();
    // Each attempt of the board has an id of its own.
    EXPECT_TRUE(is_attempt_id(rig.record.attempts[0].id)) << rig.record.attempts[0].id;
    EXPECT_TRUE(is_attempt_id(rig.record.attempts[1].id)) << rig.record.attempts[1].id;
    EXPECT_NE(rig.record.attempts[0].id, rig.record.attempts[1].id);
  }
  {
    SCOPED_TRACE("answer presence");
    StationConfig config;
    config.presence = Presence::Answer;
    Rig rig(config);
    rig.add("A", "pA");
    Wire& w = rig.wire("pA");
    w.closes_in_background = true;
    rig.station->port_appeared("pA");
    // In answer presence the port is first opened for a request, and the test waits until that
    // request's close is pending.
    ASSERT_TRUE(rig.loop.run_until([&] { return w.finish_close != nullptr; }));
    closing(rig, w);  // the request's port, before the upload
    ASSERT_TRUE(rig.run_to_records(1));
    EXPECT_TRUE(rig.record.attempts[0].outcome.pass);
    closing(rig, w);  // the upload's port, before the next request
    // Ten probe periods after the pass the board still answers but is not uploaded again.
    rig.loop.run_for(10 * kProbePeriodMs);
    EXPECT_EQ(rig.record.attempts.size(), 1u) << "the same board is not uploaded again";
    EXPECT_EQ(rig.slot(0).state, SlotState::Pass);
  }
  {
    SCOPED_TRACE("a stop while the port closes");
    StationConfig config;
    config.retries = 1;
    Rig rig(config);
    Wire& w = refused_once(rig);
    ASSERT_TRUE(rig.run_to_records(1));
    // The stop comes while the retry waits for the close to end.
    rig.station->stop();
    closing(rig, w);
    ASSERT_TRUE(rig.loop.run_until([&] { return rig.observer.finished_calls > 0; }, 10000));
    ASSERT_EQ(rig.record.attempts.size(), 2u);
    // The retry that never ran is still recorded, as attempt 2 with the reason cancelled.
    EXPECT_EQ(rig.record.attempts[1].outcome.reason(), "cancelled");
    EXPECT_EQ(rig.record.attempts[1].attempt, 2u);
  }
  {
    SCOPED_TRACE("the station gone before the port has closed");
    StationConfig config;
    config.retries = 1;
    Rig rig(config);
    Wire& w = refused_once(rig);
    ASSERT_TRUE(rig.run_to_records(1));
    ASSERT_TRUE(w.finish_close);
    // The station is destroyed while the close is still pending.
    rig.station.reset();
    // The close ends after the station: its word reaches nothing of the
    // station, and nothing it would have posted runs (the sanitizer's
    // build sees a use of the freed slot).
    const auto finish = std::move(w.finish_close);
    finish();
    rig.loop.run_for(1000);
    // The close still completes on the wire, but no further attempt appears.
    EXPECT_TRUE(w.closed);
    EXPECT_EQ(rig.record.attempts.size(), 1u);
  }
}

TEST(Station, StopCancelsTheRunningUploadRecordsItAndRetriesNothing) {
  StationConfig config;
  config.retries = 3;
  Rig rig(config);
  rig.add("A", "pA");
  rig.add("B", "pB");
  rig.station->port_appeared("pA");
  // Waits until A is a quarter of the way through its upload.
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.slot(0).progress >= 25; }));
  rig.station->port_appeared("pB");  // still settling when the stop comes
  // The stop cancels A in mid-upload and keeps B from leaving its settle.
  rig.station->stop();
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.observer.finished_calls > 0; }, 10000));
  ASSERT_EQ(rig.record.attempts.size(), 1u);
  // A cancelled upload has exit code 8 and is final, although three retries were allowed.
  EXPECT_EQ(rig.record.attempts[0].outcome.reason(), "cancelled");
  EXPECT_EQ(rig.record.attempts[0].outcome.exit_code(), 8);
  EXPECT_TRUE(rig.record.attempts[0].final);
  EXPECT_TRUE(rig.station->cancelled_any());
  EXPECT_TRUE(rig.wire("pA").closed);
  // B was settling, so it is left waiting for its removal and its port is never opened afterwards.
  EXPECT_EQ(rig.slot(1).state, SlotState::WaitingForRemoval);
  rig.loop.run_for(10000);
  EXPECT_EQ(rig.ports.opens["pB"], 0);
  // The station reports finishing exactly once.
  EXPECT_EQ(rig.observer.finished_calls, 1);
}

TEST(Station, StopsAfterTheBoardLimitWithEveryStartedBoardFinished) {
  StationConfig config;
  config.boards = 3;
  Rig rig(config);
  rig.add("A", "pA");
  rig.add("B", "pB");
  // Boards go in and come out as soon as their result is there.
  for (int round = 0; round < 3 && rig.observer.finished_calls == 0; ++round) {
    rig.station->port_appeared("pA");
    rig.station->port_appeared("pB");
    // Each round waits until neither slot is settling or uploading, then takes both boards out;
    // two rounds offer four boards against the limit of three.
    rig.loop.run_until([&] {
      return rig.slot(0).state != SlotState::Settling && rig.slot(0).state != SlotState::Uploading &&
             rig.slot(1).state != SlotState::Settling && rig.slot(1).state != SlotState::Uploading;
    });
    rig.station->port_disappeared("pA");
    rig.station->port_disappeared("pB");
  }
  EXPECT_EQ(rig.observer.finished_calls, 1);
  // Three attempts for three boards: the board over the limit never starts, and nothing was
  // cancelled.
  EXPECT_EQ(rig.record.attempts.size(), 3u);
  EXPECT_EQ(rig.station->totals().boards, 3u);
  EXPECT_FALSE(rig.station->cancelled_any());
}

TEST(Station, ARecordThatCannotBeWrittenStopsNewBoardsButNotRunningUploads) {
  StationConfig config;
  config.settle_ms = 4000;
  Rig rig(config);
  rig.add("A", "pA");
  rig.add("B", "pB");
  // From here on every write fails with this message, A's attempt included.
  rig.record.fail_with = "No space left on device";
  rig.station->port_appeared("pA");
  rig.loop.run_for(config.settle_ms + 300);  // A uploads
  rig.station->port_appeared("pB");          // B settles while A's result comes
  // The failed write reaches the observer with the system's message.
  ASSERT_TRUE(rig.loop.run_until([&] { return !rig.observer.record_errors.empty(); }));
  EXPECT_EQ(rig.observer.record_errors, std::vector<std::string>{"No space left on device"});
  EXPECT_TRUE(rig.station->record_broken());
  // Once the record is broken B is not uploaded but left to wait for removal, and the station
  // finishes.
  EXPECT_EQ(rig.slot(1).state, SlotState::WaitingForRemoval);
  EXPECT_EQ(rig.observer.finished_calls, 1);
  rig.station->port_disappeared("pA");
  rig.station->port_appeared("pA");
  rig.loop.run_for(10000);
  // A board put in again after the break is not taken, so A was opened once and B never.
  EXPECT_EQ(rig.ports.opens["pA"], 1);
  EXPECT_EQ(rig.ports.opens["pB"], 0);
}

// Answer presence: the adapter's port stays, boards come and go behind it.
TEST(Station, AnswerPresenceUploadsABoardThatAnswersAndNeverTheSameBoardTwiceInARow) {
  StationConfig config;
  config.presence = Presence::Answer;
  Rig rig(config);
  rig.add("A", "pA");
  Wire& w = rig.wire("pA");
  w.auto_answer = false;  // no board yet
  rig.station->port_appeared("pA");
  // Three and a half periods give a request at time zero and one each period after, four in all,
  // each sent at kRequestBaud.
  rig.loop.run_for(3 * kProbePeriodMs + kProbePeriodMs / 2);
  EXPECT_EQ(frames_of_size(w, PartNumberRequest.size()), 4) << "a request at once, then one a second";
  for (const auto& write : w.writes) EXPECT_EQ(write.baud, kRequestBaud);
  EXPECT_EQ(rig.slot(0).state, SlotState::Probing);
  EXPECT_TRUE(rig.record.attempts.empty());

  w.auto_answer = true;  // a board goes in
  // The time limit covers the next request plus the upload.
  ASSERT_TRUE(rig.run_to_records(1, 3 * kProbePeriodMs + 60000));
  EXPECT_TRUE(rig.record.attempts[0].outcome.pass);

  // It stays in: asked on and on, never uploaded again.
  rig.loop.run_for(20 * kProbePeriodMs);
  // Twenty periods later the board still answers requests, yet only one upload request was ever
  // sent.
  EXPECT_EQ(frames_of_size(w, UploadRequest.size()), 1);
  EXPECT_EQ(rig.slot(0).state, SlotState::Pass);

  // One unanswered request is not a removal.
  w.auto_answer = false;
  rig.loop.run_for(kProbePeriodMs);
  w.auto_answer = true;
  rig.loop.run_for(10 * kProbePeriodMs);
  EXPECT_EQ(frames_of_size(w, UploadRequest.size()), 1);

  // Two in a row are; the next board is uploaded.
  w.auto_answer = false;
  // Two unanswered requests in a row put the slot back to Probing within four periods.
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.slot(0).state == SlotState::Probing; }, 4 * kProbePeriodMs));
  w.auto_answer = true;
  ASSERT_TRUE(rig.run_to_records(2, 60000));
  EXPECT_TRUE(rig.record.attempts[1].outcome.pass);
  // The board that answers after the gap counts as a new board and gets the second upload.
  EXPECT_EQ(frames_of_size(w, UploadRequest.size()), 2);

  // The adapter itself goes: nothing is asked, and the result stays.
  rig.station->port_disappeared("pA");
  // The adapter's own disappearance keeps the slot's last result, and probing stops, so no frame
  // is written.
  EXPECT_EQ(rig.slot(0).state, SlotState::Pass);
  const std::size_t writes = w.writes.size();
  rig.loop.run_for(5 * kProbePeriodMs);
  EXPECT_EQ(w.writes.size(), writes);
}

TEST(Station, AnAdapterLostDuringAnUploadAndBackMustFirstSeeItsBoardTakenOut) {
  StationConfig config;
  config.presence = Presence::Answer;
  // Two retries are allowed, yet a lost port ends the board after one attempt.
  config.retries = 2;
  Rig rig(config);
  rig.add("A", "pA");
  Wire& w = rig.wire("pA");
  at_block(w, 2, [](Wire& wire) { wire.failure = "Input/output error"; });
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.run_to_records(1, 10000));
  EXPECT_EQ(rig.record.attempts[0].outcome.reason(), "port lost at block 2");
  rig.station->port_disappeared("pA");
  // The adapter going away after the loss leaves the slot at Fail.
  EXPECT_EQ(rig.slot(0).state, SlotState::Fail);

  // Back, with the same board still answering: not uploaded again.
  w.failure.clear();
  w.on_frame = nullptr;
  rig.station->port_appeared("pA");
  rig.loop.run_for(10 * kProbePeriodMs);
  // Back with its board still answering, the slot uploads nothing, because the board must first be
  // seen taken out as requests going unanswered.
  EXPECT_EQ(rig.record.attempts.size(), 1u);
  EXPECT_EQ(frames_of_size(w, UploadRequest.size()), 1);

  // Taken out, and the next board goes in.
  w.auto_answer = false;
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.slot(0).state == SlotState::Probing; }, 4 * kProbePeriodMs));
  w.auto_answer = true;
  ASSERT_TRUE(rig.run_to_records(2, 60000));
  EXPECT_TRUE(rig.record.attempts[1].outcome.pass);
}

TEST(Station, TheFastPaceRunsTheSameWay) {
  StationConfig config;
  config.pace = UploadPace::Fast;
  Rig rig(config);
  rig.add("A", "pA");
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.run_to_records(1));
  EXPECT_TRUE(rig.record.attempts[0].outcome.pass);
  EXPECT_EQ(rig.record.attempts[0].pace, UploadPace::Fast);
  // The fast pace finishes one upload within a second of virtual time.
  EXPECT_LT(rig.record.attempts[0].duration_ms, 1000u);
}


// The station's ports as the programs give them: the stand-down and the
// diagnosis wrapped around the system's ports (core/port_stand_down.h).
// Fakes underneath: a diagnosis that names a holder for "pHeld", another
// program that has "pShared" open too, and says which trouble it was asked
// about; a stand-down that logs its calls.
class NamingDiagnosis final : public PortDiagnosis {
 public:
  // Only pHeld has a running holder named in its lock file.
  std::optional<PortProcess> live_lock(const std::string& name) override {
    if (name == "pHeld") return PortProcess{4242, "minicom"};
    return std::nullopt;
  }
  std::vector<std::string> sharers(const std::string& name) override {
    if (name == "pShared") return {"also open in screen (pid 77): it may take the controller's answers"};
    return {};
  }
  // Each trouble gets a fixed text, and Vanished gives two lines so the tests can see how lines
  // are joined.
  std::vector<std::string> explain(const std::string&, const PortFailure& failure) override {
    switch (failure.trouble) {
      case PortTrouble::OpenFailed: return {"open failed: " + failure.reason};
      case PortTrouble::Vanished: return {"vanished: " + failure.reason, "second line"};
      case PortTrouble::NoResponse: return {"no answer"};
      case PortTrouble::Refused: return {"refusal"};
    }
    return {};
  }
};

class LoggingStandDown final : public DeviceStandDown {
 public:
  explicit LoggingStandDown(FakePorts& ports) : ports_(ports) {}
  bool running() override { return true; }
  // Logs the call with the number of frames already written to the port, which shows whether the
  // stand-down surrounds the whole upload; uid is the port's name because GuardedRig's identity
  // function returns names unchanged.
  bool inhibit(const std::string& uid, bool on) override {
    // What the board had received when the call came.
    log.push_back(std::string(on ? "inhibit " : "release ") + uid + " after " +
                  std::to_string(ports_.wire(uid)->writes.size()) + " frames");
    return true;
  }
  std::vector<std::string> log;

 private:
  FakePorts& ports_;
};

struct GuardedRig {
  // The image holds kDataBlocks full blocks, and find_upload_extent sets the extent that one
  // upload sends.
  GuardedRig() : image(std::make_unique<FirmwareImage>()) {
    for (std::uint32_t i = 0; i < kDataBlocks * kBlockSize; ++i) image->bytes[i] = static_cast<std::uint8_t>(i % 251);
    find_upload_extent(*image);
    StationConfig config;
    config.part_number = kPart;
    // Built last, once every member it refers to exists, so the station's ports come to it through
    // the guarded provider and not from FakePorts directly.
    station = std::make_unique<Station>(config, *image, loop, clock, guarded, record, observer);
  }
  // The station is destroyed before the other members it refers to.
  ~GuardedRig() { station.reset(); }

  void run(const std::string& port) {
    std::string error;
    ASSERT_TRUE(station->add_slot("A", port, &error)) << error;
    // Matches the expected part so the upload can pass unless a case arranges otherwise.
    ports.wire(port)->part_number = kPart;
    station->port_appeared(port);
    ASSERT_TRUE(loop.run_until([&] { return !record.attempts.empty(); }));
    // One more second lets the close and the release after it run.
    loop.run_for(1000);
  }
  std::string reason() const { return record.attempts.at(0).outcome.reason(); }

  std::unique_ptr<FirmwareImage> image;
  FakeClock clock;
  // clock is declared before loop and ports, which are built with it.
  FakeLoop loop{clock};
  FakePorts ports{clock};
  NamingDiagnosis diagnosis;
  LoggingStandDown stand_down{ports};
  // Wraps FakePorts with the diagnosis and the stand-down, and the identity function returns each
  // name unchanged.
  GuardedPortProvider guarded{ports, diagnosis, &stand_down, [](const std::string& name) { return name; }};
  MemoryRecord record;
  RecordingObserver observer;
  std::unique_ptr<Station> station;
};

TEST(StationPorts, ASlotsDeviceIsStoodDownBeforeTheFirstByteAndReleasedAfterTheClose) {
  GuardedRig rig;
  rig.run("pA");
  ASSERT_TRUE(rig.record.attempts.at(0).outcome.pass);
  const std::size_t frames = rig.ports.wire("pA")->writes.size();
  EXPECT_GT(frames, 8u);
  EXPECT_TRUE(rig.ports.wire("pA")->closed);
  // Inhibit comes before any frame and release after the last one, with a count equal to every
  // frame written.
  EXPECT_EQ(rig.stand_down.log, (std::vector<std::string>{"inhibit pA after 0 frames",
                                                          "release pA after " + std::to_string(frames) + " frames"}));
}

TEST(StationPorts, APortAlsoOpenInAnotherProgramIsNamedBeforeTheUploadWhichGoesOn) {
  GuardedRig rig;
  rig.run("pShared");
  ASSERT_EQ(rig.record.attempts.size(), 1u);
  EXPECT_TRUE(rig.record.attempts.at(0).outcome.pass);
  const auto& events = rig.observer.events;
  // The sharer warning goes out as an event carrying the slot's name.
  const auto shared = std::find(events.begin(), events.end(),
                                "shared A also open in screen (pid 77): it may take the controller's answers");
  ASSERT_NE(shared, events.end());
  // Said once, before the upload's result.
  EXPECT_EQ(std::count(events.begin(), events.end(), *shared), 1);
  // The warning appears once, earlier in the event list than the pass result.
  EXPECT_LT(shared, std::find(events.begin(), events.end(), "result A pass"));
}

TEST(StationPorts, PortsOpenedTogetherAreLookedAtOnceForOtherProgramsOnThem) {
  std::vector<std::vector<std::string>> looks;
  StationConfig config;
  // Called with every port about to be opened together, it reports only pB as shared.
  config.port_sharers = [&looks](const std::vector<std::string>& ports) {
    looks.push_back(ports);
    std::map<std::string, std::vector<std::string>> found;
    if (std::find(ports.begin(), ports.end(), "pB") != ports.end()) found["pB"] = {"also open in screen (pid 77)"};
    return found;
  };
  Rig rig(config);
  for (const char* name : {"A", "B", "C"}) rig.add(name, std::string("p") + name);
  // Three ports appear at the same moment, so they settle together and are looked at in one call.
  for (const char* port : {"pA", "pB", "pC"}) rig.station->port_appeared(port);
  ASSERT_TRUE(rig.run_to_records(3));
  EXPECT_EQ(looks, (std::vector<std::vector<std::string>>{{"pA", "pB", "pC"}})) << "one look for three ports";
  const auto& events = rig.observer.events;
  const auto shared = std::find(events.begin(), events.end(), "shared B also open in screen (pid 77)");
  ASSERT_NE(shared, events.end());
  EXPECT_EQ(std::count(events.begin(), events.end(), *shared), 1);
  EXPECT_LT(shared, std::find(events.begin(), events.end(), "result B pass")) << "said while the upload runs";

  // The next board of one slot: a look of its own.
  rig.station->port_disappeared("pA");
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.run_to_records(4));
  ASSERT_EQ(looks.size(), 2u);
  // A lone board's look holds only its own port.
  EXPECT_EQ(looks[1], std::vector<std::string>{"pA"});
}

TEST(StationPorts, AFailsReasonCarriesThePortDiagnosisOnOneLine) {
  struct Case {
    const char* name;
    std::string port;
    std::function<void(GuardedRig&)> arrange;
    std::string reason;
  };
  // Each expected reason is the upload's own reason followed by the diagnosis lines, all joined
  // with "; ", so the lost port gives its reason and then both Vanished lines.
  const Case cases[] = {
      {"held through a live lock file", "pHeld", [](GuardedRig&) {},
       "port could not be opened: its lock file names a program that is running: close that program first; "
       "held by minicom (pid 4242)"},
      {"open refused", "pA", [](GuardedRig& r) { r.ports.refuse["pA"] = "Permission denied"; },
       "port could not be opened: Permission denied; open failed: Permission denied"},
      {"refused", "pA",
       [](GuardedRig& r) { at_block(*r.ports.wire("pA"), 3, [](Wire& w) { w.queue({NAK}); }); },
       "refused at block 3; refusal"},
      {"silent", "pA", [](GuardedRig& r) { at_block(*r.ports.wire("pA"), 2, [](Wire&) {}); },
       "no response at block 2; no answer"},
      {"lost", "pA",
       [](GuardedRig& r) {
         at_block(*r.ports.wire("pA"), 2, [](Wire& w) { w.failure = "Input/output error"; });
       },
       "port lost at block 2; vanished: Input/output error; second line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRig rig;
    c.arrange(rig);
    rig.run(c.port);
    ASSERT_EQ(rig.record.attempts.size(), 1u);
    EXPECT_EQ(rig.reason(), c.reason);
    // The joined reason stays on one line for the record.
    EXPECT_EQ(rig.reason().find('\n'), std::string::npos);
    EXPECT_EQ(rig.observer.count("result A " + c.reason), 1) << "the view is told what the record says";
  }
}

// A board that the station refuses at its first block, or lets pass.
void board(Rig& rig, bool good) {
  Wire& w = rig.wire("pA");
  if (good) {
    w.on_frame = nullptr;
  } else {
    // The board is refused at block 1 of every attempt until board is called with good set to
    // true.
    at_block(w, 1, [](Wire& wire) { wire.queue({NAK}); });
  }
}

// A board put in (its port appears) and run to its result; the slot's state after.
SlotState next_board(Rig& rig, bool good) {
  board(rig, good);
  const std::size_t before = rig.record.attempts.size();
  // Out and in again so the slot takes a new board; on the first call the port had not appeared
  // yet.
  rig.station->port_disappeared("pA");
  rig.station->port_appeared("pA");
  // Its result is not checked, and another settle time passes so a lock or other change of state
  // has taken effect.
  rig.run_to_records(before + 1);
  rig.loop.run_for(kDefaultSettleMs);
  return rig.slot(0).state;
}

TEST(StationOperator, FailuresInARowLockTheSlotUntilUnlocked) {
  StationConfig config;
  config.lock_after = 2;
  config.operator_name = "Ana";
  config.work_order = "WO-17";
  Rig rig(config);
  rig.add("A", "pA");
  // A pass in between ends the run of failures.
  EXPECT_EQ(next_board(rig, false), SlotState::Fail);
  EXPECT_EQ(next_board(rig, true), SlotState::Pass);
  EXPECT_EQ(next_board(rig, false), SlotState::Fail);
  EXPECT_EQ(rig.slot(0).failed_in_a_row, 1u);
  // The second failure in a row reaches lock_after and locks the slot, with a reason that states
  // the count.
  EXPECT_EQ(next_board(rig, false), SlotState::Locked);
  EXPECT_EQ(rig.slot(0).lock_reason, "2 failures in a row: check the fixture");
  EXPECT_EQ(rig.observer.count("A LOCKED"), 1);

  // Locked: boards come and go, none is taken.
  const std::size_t attempts = rig.record.attempts.size();
  // Even a good board is not taken while the slot is locked.
  board(rig, true);
  rig.station->port_disappeared("pA");
  rig.station->port_appeared("pA");
  rig.loop.run_for(60000);
  EXPECT_EQ(rig.record.attempts.size(), attempts);
  EXPECT_EQ(rig.slot(0).state, SlotState::Locked);
  // A locked slot counts as not failed, so it cannot be rerun.
  EXPECT_EQ(rig.station->rerun("A"), Station::Rerun::NotFailed);

  // Unlocked: recorded, and the board still in waits for its removal.
  EXPECT_EQ(rig.station->unlock("B", std::nullopt, "Ana"), Station::Unlock::NoSuchSlot);
  // No PIN is configured here, so the unlock needs none.
  EXPECT_EQ(rig.station->unlock("A", std::nullopt, "Ana"), Station::Unlock::Done);
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"unlock A by Ana"});
  // Unlocking returns the slot to Fail, the state of the board still in it, and clears the count
  // of failures in a row.
  EXPECT_EQ(rig.slot(0).state, SlotState::Fail);
  EXPECT_EQ(rig.slot(0).failed_in_a_row, 0u);
  EXPECT_EQ(rig.station->unlock("A", std::nullopt, "Ana"), Station::Unlock::NotLocked);
  EXPECT_EQ(next_board(rig, true), SlotState::Pass);
  // The configured operator_name and work_order appear on every attempt, failed or passed.
  for (const Attempt& a : rig.record.attempts) {
    EXPECT_EQ(a.operator_name, "Ana");
    EXPECT_EQ(a.work_order, "WO-17");
  }
}

TEST(StationOperator, AStationWithASupervisorPinUnlocksOnlyWithIt) {
  StationConfig config;
  config.lock_after = 1;
  config.pin_hash = hash_pin("4711");
  Rig rig(config);
  rig.add("A", "pA");
  ASSERT_EQ(next_board(rig, false), SlotState::Locked);
  // With a PIN hash configured, pin_needed is true and an unlock without the PIN is refused.
  EXPECT_TRUE(rig.station->pin_needed());
  EXPECT_EQ(rig.station->unlock("A", std::nullopt, "Ana"), Station::Unlock::PinNeeded);
  EXPECT_EQ(rig.station->unlock("A", std::string("4712"), "Ana"), Station::Unlock::WrongPin);
  // A wrong PIN leaves the slot locked and records nothing.
  EXPECT_EQ(rig.slot(0).state, SlotState::Locked);
  EXPECT_TRUE(rig.record.events.empty());
  EXPECT_EQ(rig.station->unlock("A", std::string("4711"), "Ana"), Station::Unlock::Done);
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"unlock A by Ana"});
}

TEST(StationOperator, ARerunRunsTheFailedBoardAgainAsItsNextAttempt) {
  Rig rig;
  rig.add("A", "pA");
  ASSERT_EQ(next_board(rig, false), SlotState::Fail);
  EXPECT_EQ(rig.station->totals().failed, 1u);
  board(rig, true);
  EXPECT_EQ(rig.station->rerun("X"), Station::Rerun::NoSuchSlot);
  // The rerun uses the board already in the slot, with no new appearance.
  ASSERT_EQ(rig.station->rerun("A"), Station::Rerun::Started);
  ASSERT_TRUE(rig.run_to_records(2));
  const Attempt& again = rig.record.attempts.at(1);
  EXPECT_TRUE(again.outcome.pass);
  EXPECT_EQ(again.attempt, 2u);
  EXPECT_NE(again.id, rig.record.attempts.at(0).id);
  // One board, which passed in the end.
  EXPECT_EQ(rig.station->totals().boards, 1u);
  EXPECT_EQ(rig.station->totals().passed, 1u);
  // The rerun's pass replaces the earlier failure in both the station's counts and the slot's.
  EXPECT_EQ(rig.station->totals().failed, 0u);
  EXPECT_EQ(rig.slot(0).passed, 1u);
  EXPECT_EQ(rig.slot(0).failed, 0u);
  EXPECT_EQ(rig.station->rerun("A"), Station::Rerun::NotFailed) << "a pass is not run again";
  rig.station->port_disappeared("pA");
  // After removal there is no failed board to rerun either.
  EXPECT_EQ(rig.station->rerun("A"), Station::Rerun::NotFailed);
}

TEST(StationOperator, ANewShiftIsRecordedAndStartsTheCountsOnScreenAgain) {
  Rig rig;
  rig.add("A", "pA");
  ASSERT_EQ(next_board(rig, true), SlotState::Pass);
  ASSERT_EQ(next_board(rig, false), SlotState::Fail);
  EXPECT_EQ(rig.station->totals().shift.number, 1u);
  EXPECT_EQ(rig.station->totals().shift.boards, 2u);
  // A second passes so the new shift's start differs from the run's start.
  rig.loop.run_for(1000);
  const std::uint32_t at = rig.clock.now;

  ASSERT_EQ(rig.station->new_shift("Ana"), Station::NewShift::Done);
  EXPECT_EQ(rig.record.events, std::vector<std::string>{"new_shift  by Ana"});
  const Totals& t = rig.station->totals();
  EXPECT_EQ(t.shift.number, 2u);
  // The new shift starts at the clock's current virtual time.
  EXPECT_EQ(t.shift.started_ms, at);
  EXPECT_EQ(t.shift.boards, 0u);
  EXPECT_EQ(t.shift.failed, 0u);
  EXPECT_EQ(t.boards, 2u) << "the run's totals go on";
  // The slot's shift counts start over, while its run count still holds its failure.
  EXPECT_EQ(rig.slot(0).shift_passed, 0u);
  EXPECT_EQ(rig.slot(0).shift_failed, 0u);
  EXPECT_EQ(rig.slot(0).failed, 1u);
  EXPECT_EQ(rig.observer.last_totals.shift.number, 2u) << "the views are told";

  // The failed board of the last shift, run again: the last shift keeps its
  // count, the new one counts the rerun's result.
  board(rig, true);
  ASSERT_EQ(rig.station->rerun("A"), Station::Rerun::Started);
  ASSERT_TRUE(rig.run_to_records(3));
  // In numbers, shift 2 shows 1 board and 1 passed, while the run still has 2 boards and no
  // failures.
  EXPECT_EQ(rig.station->totals().shift.boards, 1u);
  EXPECT_EQ(rig.station->totals().shift.passed, 1u);
  EXPECT_EQ(rig.slot(0).shift_passed, 1u);
  EXPECT_EQ(rig.slot(0).shift_failed, 0u);
  EXPECT_EQ(rig.station->totals().boards, 2u);
  EXPECT_EQ(rig.station->totals().failed, 0u);

  // A rerun within the shift takes its own count back.
  ASSERT_EQ(next_board(rig, false), SlotState::Fail);
  EXPECT_EQ(rig.station->totals().shift.failed, 1u);
  // Starting the rerun takes the failure back at once, before its result, so shift.failed goes
  // from 1 to 0.
  ASSERT_EQ(rig.station->rerun("A"), Station::Rerun::Started);
  EXPECT_EQ(rig.station->totals().shift.failed, 0u);
  EXPECT_EQ(rig.slot(0).shift_failed, 0u);
  // Five attempts in all: a pass, a fail, a rerun, a fail and a rerun.
  ASSERT_TRUE(rig.run_to_records(5));

  // Without its event in the record, no new shift.
  rig.record.fail_with = "No space left on device";
  EXPECT_EQ(rig.station->new_shift("Ana"), Station::NewShift::RecordFailed);
  EXPECT_EQ(rig.station->totals().shift.number, 2u);
  // The failed write also marks the record broken.
  EXPECT_TRUE(rig.station->record_broken());
}

TEST(StationOperator, AScannedSerialGoesToTheSlotThatWaitedLongest) {
  StationConfig config;
  config.scan_serial = true;
  // Four digits are required, so "sn1" fails the pattern.
  config.serial_pattern = "SN[0-9]{4}";
  Rig rig(config);
  rig.add("A", "pA");
  rig.add("B", "pB");
  EXPECT_EQ(rig.station->scan("SN0001"), Station::Scan::NoSlotWaiting);
  rig.station->port_appeared("pB");
  // B appears 100 ms before A and so waits longer.
  rig.loop.run_for(100);
  rig.station->port_appeared("pA");
  rig.loop.run_for(kDefaultSettleMs + 1000);
  ASSERT_EQ(rig.slot(0).state, SlotState::Scanning);
  ASSERT_EQ(rig.slot(1).state, SlotState::Scanning);
  EXPECT_TRUE(rig.wire("pA").writes.empty()) << "nothing is sent before the scan";
  EXPECT_EQ(rig.station->scan_slot(), "B") << "the slot the next scan goes to";

  std::string slot;
  // A refused scan still reports the slot it was meant for.
  EXPECT_EQ(rig.station->scan("sn1", &slot), Station::Scan::NoMatch);
  EXPECT_EQ(slot, "B");
  EXPECT_EQ(rig.slot(1).state, SlotState::Scanning) << "a refused scan leaves the slot waiting";
  EXPECT_EQ(rig.station->scan("SN0001", &slot), Station::Scan::Taken);
  EXPECT_EQ(slot, "B") << "B waited longest";
  ASSERT_TRUE(rig.run_to_records(1));
  EXPECT_EQ(rig.record.attempts[0].slot, "B");
  EXPECT_EQ(rig.record.attempts[0].board_serial, "SN0001");

  // The same serial passed already: refused, A keeps waiting.
  EXPECT_EQ(rig.station->scan("SN0001", &slot), Station::Scan::AlreadyProgrammed);
  // The refusal names A, now the only waiting slot.
  EXPECT_EQ(slot, "A");
  EXPECT_EQ(rig.station->scan_slot(), "A");
  EXPECT_EQ(rig.slot(0).state, SlotState::Scanning);
  EXPECT_EQ(rig.station->scan("SN0002", &slot), Station::Scan::Taken);
  ASSERT_TRUE(rig.run_to_records(2));
  EXPECT_EQ(rig.record.attempts[1].board_serial, "SN0002");
  EXPECT_EQ(rig.station->scan("SN0003"), Station::Scan::NoSlotWaiting);
  // With no slot waiting, scan_slot is empty.
  EXPECT_EQ(rig.station->scan_slot(), "");

  // A board taken out while it waits for its scan is gone.
  rig.station->port_disappeared("pA");
  rig.station->port_appeared("pA");
  rig.loop.run_for(kDefaultSettleMs + 100);
  ASSERT_EQ(rig.slot(0).state, SlotState::Scanning);
  rig.station->port_disappeared("pA");
  EXPECT_EQ(rig.slot(0).state, SlotState::Empty);
  EXPECT_EQ(rig.station->scan("SN0003"), Station::Scan::NoSlotWaiting);
}

TEST(StationOperator, ASerialMayBeProgrammedAgainWhereTheStationAllowsIt) {
  StationConfig config;
  config.scan_serial = true;
  config.allow_repeat = true;
  Rig rig(config);
  rig.add("A", "pA");
  rig.station->add_passed_serial("SN0001");  // from an earlier run of the record
  rig.station->port_appeared("pA");
  rig.loop.run_for(kDefaultSettleMs + 100);
  // allow_repeat lets a serial that has already passed be taken again.
  EXPECT_EQ(rig.station->scan("SN0001"), Station::Scan::Taken);
  ASSERT_TRUE(rig.run_to_records(1));
  EXPECT_TRUE(rig.record.attempts[0].outcome.pass);
}

TEST(StationOperator, TheStartsQuestionsAreAnsweredBeforeAnyBoardIsTaken) {
  StationConfig config;
  config.ask = {Ask::WorkOrder, Ask::Operator};
  config.scan_serial = true;
  Rig rig(config);
  rig.add("A", "pA");
  rig.add("B", "pB");
  // The questions follow the order of config.ask, work order first.
  ASSERT_EQ(rig.station->asking(), Ask::WorkOrder);
  rig.station->port_appeared("pB");
  rig.station->port_appeared("pA");
  rig.loop.run_for(kDefaultSettleMs + 1000);
  // While the station asks, an appearing board does not even begin to settle, so the slot stays
  // Empty.
  EXPECT_EQ(rig.slot(0).state, SlotState::Empty) << "no board is taken while the station asks";
  EXPECT_TRUE(rig.wire("pA").writes.empty());

  EXPECT_EQ(rig.station->scan(""), Station::Scan::NoMatch) << "an empty answer is none";
  EXPECT_EQ(rig.station->scan("WO-77"), Station::Scan::Answered);
  ASSERT_EQ(rig.station->asking(), Ask::Operator);
  rig.loop.run_for(kDefaultSettleMs + 1000);
  EXPECT_EQ(rig.slot(1).state, SlotState::Empty);
  EXPECT_EQ(rig.station->scan("ana"), Station::Scan::Answered);
  EXPECT_FALSE(rig.station->asking());

  // The boards that came meanwhile are taken now, in the slots' order.
  rig.loop.run_for(kDefaultSettleMs + 100);
  ASSERT_EQ(rig.slot(0).state, SlotState::Scanning);
  ASSERT_EQ(rig.slot(1).state, SlotState::Scanning);
  std::string slot;
  EXPECT_EQ(rig.station->scan("SN1", &slot), Station::Scan::Taken);
  ASSERT_TRUE(rig.run_to_records(1));
  // The answers go onto the attempt along with the scanned serial.
  EXPECT_EQ(rig.record.attempts[0].operator_name, "ana");
  EXPECT_EQ(rig.record.attempts[0].work_order, "WO-77");
  EXPECT_EQ(rig.record.attempts[0].board_serial, "SN1");
}

TEST(StationOperator, WhatIsGivenIsNotAskedForAndABoardTakenOutMeanwhileIsGone) {
  StationConfig config;
  config.ask = {Ask::Operator, Ask::WorkOrder};
  config.operator_name = "ben";
  Rig rig(config);
  rig.add("A", "pA");
  // The operator is given in the config, so only the work order is asked for.
  ASSERT_EQ(rig.station->asking(), Ask::WorkOrder);
  rig.station->port_appeared("pA");
  // A board that came and went while the station asked is forgotten.
  rig.station->port_disappeared("pA");
  EXPECT_EQ(rig.station->scan("WO-1"), Station::Scan::Answered);
  rig.loop.run_for(kDefaultSettleMs + 1000);
  EXPECT_EQ(rig.slot(0).state, SlotState::Empty);
  EXPECT_TRUE(rig.wire("pA").writes.empty());
  rig.station->port_appeared("pA");
  ASSERT_TRUE(rig.run_to_records(1));
  EXPECT_EQ(rig.record.attempts[0].operator_name, "ben");
  EXPECT_EQ(rig.record.attempts[0].work_order, "WO-1");
}

TEST(StationOperator, AnswerPresenceNoticesABoardTakenOutWhileItWaitsForItsScan) {
  StationConfig config;
  config.presence = Presence::Answer;
  config.scan_serial = true;
  Rig rig(config);
  rig.add("A", "pA");
  Wire& w = rig.wire("pA");
  rig.station->port_appeared("pA");
  // With scan_serial on, an answering board waits in Scanning and nothing is uploaded.
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.slot(0).state == SlotState::Scanning; }, 3 * kProbePeriodMs));

  // Asked on while it waits; one unanswered request is no removal.
  w.auto_answer = false;
  rig.loop.run_for(kProbePeriodMs);
  w.auto_answer = true;
  rig.loop.run_for(5 * kProbePeriodMs);
  EXPECT_EQ(rig.slot(0).state, SlotState::Scanning);

  // Two in a row are: the scan that comes then finds no slot waiting.
  w.auto_answer = false;
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.slot(0).state == SlotState::Probing; }, 4 * kProbePeriodMs));
  // Back at Probing the scan finds no slot, and no upload request was ever sent.
  EXPECT_EQ(rig.station->scan("SN1"), Station::Scan::NoSlotWaiting);
  EXPECT_EQ(frames_of_size(w, UploadRequest.size()), 0);

  // The next board waits for its own scan, and is uploaded on it.
  w.auto_answer = true;
  ASSERT_TRUE(rig.loop.run_until([&] { return rig.slot(0).state == SlotState::Scanning; }, 3 * kProbePeriodMs));
  EXPECT_EQ(rig.station->scan("SN2"), Station::Scan::Taken);
  ASSERT_TRUE(rig.run_to_records(1, 60000));
  EXPECT_EQ(rig.record.attempts[0].board_serial, "SN2");
  EXPECT_TRUE(rig.record.attempts[0].outcome.pass);
}

// The plant's store asked about each scanned serial, in virtual time: its
// answer decides, and one that does not come within a second is no answer.
TEST(StationOperator, AScannedSerialIsCheckedAcrossThePlantWithinASecond) {
  struct Asked {
    std::string serial;
    PlantCheckAnswer answer;
  };
  // Runs once for each WhenStoreAway choice, allow first and then refuse.
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "WhenStoreAway=refuse" : "WhenStoreAway=allow");
    std::vector<Asked> asked;
    StationConfig config;
    config.scan_serial = true;
    config.refuse_unchecked = refuse;
    // Each check is kept with its answer callback, so the test answers when it chooses.
    config.plant_check = [&asked](const std::string& serial, PlantCheckAnswer answer) {
      asked.push_back({serial, std::move(answer)});
    };
    Rig rig(config);
    rig.add("A", "pA");
    rig.add("B", "pB");
    rig.station->port_appeared("pA");
    // A appears 100 ms before B, so the first scan goes to A.
    rig.loop.run_for(100);
    rig.station->port_appeared("pB");
    rig.loop.run_for(kDefaultSettleMs + 100);
    std::string slot;
    // While a check is pending the scan returns Checking, and the slot keeps the serial in
    // checking_serial.
    ASSERT_EQ(rig.station->scan("SN1", &slot), Station::Scan::Checking);
    EXPECT_EQ(slot, "A");
    EXPECT_EQ(rig.slot(0).checking_serial, "SN1");
    ASSERT_EQ(asked.size(), 1u);
    // While A's serial is checked, the next scan goes to B.
    ASSERT_EQ(rig.station->scan("SN2", &slot), Station::Scan::Checking);
    EXPECT_EQ(slot, "B");
    // Both slots are checking, so neither one waits for a scan.
    EXPECT_EQ(rig.station->scan("SN3"), Station::Scan::NoSlotWaiting);

    // SN1 passed at another station: refused, A waits for another serial.
    PlantCheck elsewhere;
    elsewhere.verdict = PlantCheck::Verdict::PassedElsewhere;
    elsewhere.station = "line1-b";
    elsewhere.time = "2026-02-27T13:00:00.000Z";
    rig.loop.run_for(300);
    // The answer comes 300 ms in, well inside the second.
    asked[0].answer(elsewhere);
    EXPECT_EQ(rig.observer.notices.back(),
              "A: already programmed: SN1 at line1-b on 2026-02-27; scan the next board's serial");
    EXPECT_EQ(rig.slot(0).state, SlotState::Scanning);
    EXPECT_EQ(rig.slot(0).checking_serial, "");
    EXPECT_TRUE(rig.wire("pA").writes.empty());

    // B's answer never comes: after a second, WhenStoreAway decides.
    rig.loop.run_for(kPlantCheckMs);
    EXPECT_EQ(rig.slot(1).checking_serial, "");
    PlantCheck late;
    late.verdict = PlantCheck::Verdict::NeverPassed;
    asked[1].answer(late);  // too late: not heard
    // With refuse, B waits for a new scan and nothing is sent; with allow, B is uploaded and its
    // record notes that the check was not made.
    if (refuse) {
      EXPECT_EQ(rig.slot(1).state, SlotState::Scanning);
      EXPECT_EQ(rig.observer.notices.back(), "B: 'SN2' not taken: the plant's store did not answer within 1 s; scan again");
      EXPECT_TRUE(rig.wire("pB").writes.empty());
    } else {
      ASSERT_TRUE(rig.run_to_records(1));
      EXPECT_EQ(rig.record.attempts[0].slot, "B");
      EXPECT_EQ(rig.record.attempts[0].board_serial, "SN2");
      EXPECT_EQ(rig.record.attempts[0].serial_check, "not made: the plant's store did not answer within 1 s");
    }

    // A serial the plant never saw pass goes ahead, its record without a note.
    ASSERT_EQ(rig.station->scan("SN4", &slot), Station::Scan::Checking);
    EXPECT_EQ(slot, "A");
    asked.back().answer(late);
    // With refuse B made no record, so SN4's record is the first; with allow it is the second.
    ASSERT_TRUE(rig.run_to_records(refuse ? 1 : 2));
    EXPECT_EQ(rig.record.attempts.back().board_serial, "SN4");
    EXPECT_EQ(rig.record.attempts.back().serial_check, "");
  }
}

}  // namespace
}  // namespace vantrel::station
