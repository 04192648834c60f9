/*
 * Drives the upload sequence through a SequenceRig (a fake wire, clock and owner) under both
 * paces: the faithful pace moves only at timer ticks, while the fast pace also acts as soon as the
 * port wakes it. A run sends a part-number request and an upload request at kRequestBaud, then the
 * image's block frames at kBlockBaud, and each frame is answered by ACK or NAK. The tests check
 * which frames go out and when, on the rig's simulated clock. They also check what the owner is
 * told (status lines, progress, numbered messages, questions, the end result) and the outcome data
 * a run leaves. A test sets the controller's behaviour through on_frame, which returns true when
 * the wire is not to answer that frame by itself.
 */
#include "core/upload_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/support/sequence_fakes.h"

namespace vantrel {
namespace {

using testing::SequenceRig;
using testing::Wire;
using Events = std::vector<std::string>;

// The part number that make_rig expects by default, and the one the tests build replies for with
// Wire::reply_for.
constexpr std::uint32_t kPart = 0x0001E240;
// The test controller answers this long after each write: under a tick, so
// the faithful pace still takes two ticks a block, while the fast pace has
// the answer at once, between ticks.
constexpr std::uint32_t kAnswerDelayMs = 30;  // milliseconds

// The sequence's cases, under both paces.
class UploadSequenceTest : public ::testing::TestWithParam<UploadPace> {
 protected:
  UploadPace pace() const { return GetParam(); }
  bool faithful() const { return pace() == UploadPace::Faithful; }
  // Seven data blocks by default, which makes eight frames with the last block; every rig made
  // here answers kAnswerDelayMs after each write.
  std::unique_ptr<SequenceRig> make_rig(std::uint32_t data_blocks = 7, std::uint32_t expected = kPart) const {
    auto rig = std::make_unique<SequenceRig>(data_blocks, expected, pace());
    rig->wire->answer_delay_ms = kAnswerDelayMs;
    return rig;
  }
};

// The name generator gives each test a Faithful or Fast suffix.
INSTANTIATE_TEST_SUITE_P(Paces, UploadSequenceTest, ::testing::Values(UploadPace::Faithful, UploadPace::Fast),
                         [](const ::testing::TestParamInfo<UploadPace>& p) {
                           return p.param == UploadPace::Fast ? "Fast" : "Faithful";
                         });

// Copies a frame's bytes into a vector so they can be compared with a logged write.
std::vector<std::uint8_t> frame_bytes(const DataBlockFrame& f) { return {f.bytes.begin(), f.bytes.end()}; }

// Frames are told apart by their length, so this counts the writes of one kind, such as the block
// frames.
std::size_t writes_of_size(const Wire& wire, std::size_t size) {
  return static_cast<std::size_t>(std::count_if(wire.writes.begin(), wire.writes.end(),
                                                [&](const Wire::Write& w) { return w.bytes.size() == size; }));
}

// start enters SendPartNumberRequest, starts the timer and puts progress at 0 of 0..100; only the
// fast pace gives the port a wake callback.
TEST_P(UploadSequenceTest, StartSetsUpTheRun) {
  auto rig = make_rig();
  rig->sequence.start();
  EXPECT_EQ(rig->sequence.state(), UploadState::SendPartNumberRequest);
  EXPECT_TRUE(rig->owner.timer_on);
  EXPECT_EQ(rig->owner.range, std::make_pair(0, 100));
  EXPECT_EQ(rig->owner.progress(), 0);
  EXPECT_EQ(rig->wire->wake != nullptr, !faithful()) << "only the fast pace asks the port for wakes";
}

// A port that cannot wake the sequence (a Win32 handle) is looked at by the
// owner's wake poll instead, in the fast pace only and only while the timer
// runs; a port that wakes it, or the faithful pace, needs no poll.
struct WakePollCase {
  const char* name;
  UploadPace pace;
  // port_wakes is whether the wire can call the sequence's wake; polled is the expected answer of
  // wake_polled.
  bool port_wakes;
  bool polled;
};

class WakePollTest : public ::testing::TestWithParam<WakePollCase> {};

// One run for each pace and port: the poll setting at start, how the poll stops and starts again
// around the cancel question, then the spacing of the block writes.
TEST_P(WakePollTest, PollAskedForOnlyWhenTheFastPaceHasNoWakesAndEachBlockFollowsItsAck) {
  const WakePollCase& c = GetParam();
  SequenceRig rig(7, kPart, c.pace);
  rig.wire->wakes = c.port_wakes;
  rig.wire->answer_delay_ms = kAnswerDelayMs;
  rig.sequence.start();
  EXPECT_EQ(rig.sequence.wake_polled(), c.polled);
  EXPECT_EQ(rig.owner.wake_poll_on, c.polled);
  // The wire gets a wake callback only when the fast pace has a port able to use it.
  EXPECT_EQ(rig.wire->wake != nullptr, c.pace == UploadPace::Fast && c.port_wakes);

  // The cancel question stops the poll with the timer, No starts both again.
  rig.run_to_state(UploadState::AwaitAck);
  rig.owner.answer_yes = false;
  // Cancel answered No: the run must go on and end with message 3.
  rig.sequence.cancel();
  rig.run([&] { return rig.owner.ended; });
  EXPECT_EQ(rig.owner.messages, std::vector<int>{3});
  EXPECT_FALSE(rig.owner.wake_poll_on) << "the poll ends with the upload";
  // Keeps only the poll and question events, in order. When polled, they are: on at start, off for
  // the question, on again after No, off at the end.
  const Events poll_events = [&] {
    Events e;
    for (const std::string& event : rig.owner.events) {
      if (event == "poll on" || event == "poll off" || event == "question") e.push_back(event);
    }
    return e;
  }();
  EXPECT_EQ(poll_events, c.polled ? (Events{"poll on", "poll off", "question", "poll on", "poll off"})
                                  : (Events{"question"}));

  // The blocks after the first: at the ACK when woken, within one poll
  // period of it when polled, at the ticks otherwise.
  const std::vector<std::uint32_t>& at = rig.wire->write_times;
  // Two requests and eight block frames.
  ASSERT_EQ(at.size(), 2u + 8u);
  // From index 3 on, each gap lies between two block writes; the first block waits out the speed
  // switch, so its gap is left out.
  for (std::size_t i = 3; i < at.size(); ++i) {
    const std::uint32_t gap = at[i] - at[i - 1];
    if (c.pace == UploadPace::Faithful) {
      // The faithful pace writes a block every second tick: one tick sends it, the next reads its
      // ACK.
      EXPECT_EQ(gap, 2 * kTickPeriodMs) << "block " << i - 2;
    } else if (c.port_wakes) {
      // A port that wakes the sequence gets each block out as the previous ACK arrives, 30 ms
      // after the previous write.
      EXPECT_EQ(gap, kAnswerDelayMs) << "block " << i - 2;
    } else {
      // When polled, a block goes out no sooner than its ACK and no later than one poll period
      // after it.
      EXPECT_GE(gap, kAnswerDelayMs) << "block " << i - 2;
      EXPECT_LE(gap, kAnswerDelayMs + kWakePollMs) << "block " << i - 2;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PaceAndPort, WakePollTest,
    ::testing::Values(WakePollCase{"FaithfulWakingPort", UploadPace::Faithful, true, false},
                      WakePollCase{"FaithfulPortWithoutWakes", UploadPace::Faithful, false, false},
                      WakePollCase{"FastWakingPort", UploadPace::Fast, true, false},
                      WakePollCase{"FastPortWithoutWakes", UploadPace::Fast, false, true}),
    [](const ::testing::TestParamInfo<WakePollCase>& p) { return std::string(p.param.name); });

TEST_P(UploadSequenceTest, CompleteUploadOfSevenBlocks) {
  auto rig = make_rig(7);
  // Seven data blocks plus the last block, 256 bytes each: 8 × 256 = 2048.
  ASSERT_EQ(rig->image->extent, 2048u);
  const std::uint32_t started = rig->clock.now;
  rig->sequence.start();
  const int ticks = rig->run([&] { return rig->owner.ended; });

  // Progress after k of the 8 frames is k × 100 / 8, rounded down: for example 3 × 100 / 8 = 37.5
  // gives 37.
  EXPECT_EQ(rig->owner.progress_steps, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100}));
  EXPECT_EQ(rig->owner.statuses, (std::vector<std::string>{"Requesting Part Number...", "Starting upload...",
                                                           "Searching for controller",
                                                           "Uploading program to controller...",
                                                           "Upload Complete..."}));
  EXPECT_EQ(rig->owner.messages, std::vector<int>{3});
  EXPECT_EQ(rig->owner.result, WindowResult::Ok);
  EXPECT_FALSE(rig->owner.timer_on);
  EXPECT_TRUE(rig->wire->closed);
  EXPECT_FALSE(rig->sequence.port_open());

  // Faithful: 2 + 2 + 14 + 1 = 19 ticks.
  if (faithful()) {
    // Part-number request, reply, upload request, ACK, then 7 x (block, ACK) and the last block.
    EXPECT_EQ(ticks, 2 + 2 + 2 * 7 + 1);
  } else {
    // The requests and the switch within the first tick, the first block at
    // the third (the settle time), each further one as the previous ACK
    // arrives, and the last block with the seventh ACK.
    EXPECT_EQ(rig->clock.now - started, 3 * kTickPeriodMs + 7 * kAnswerDelayMs);
  }
  // The two requests at kRequestBaud, then block b at offset b × 256 at kBlockBaud, so the last
  // block is at 7 × 256 = 1792.
  ASSERT_EQ(rig->wire->writes.size(), 2u + 8u);
  EXPECT_EQ(rig->wire->writes[0].bytes, std::vector<std::uint8_t>(PartNumberRequest.begin(), PartNumberRequest.end()));
  EXPECT_EQ(rig->wire->writes[0].baud, kRequestBaud);
  EXPECT_EQ(rig->wire->writes[1].bytes, std::vector<std::uint8_t>(UploadRequest.begin(), UploadRequest.end()));
  EXPECT_EQ(rig->wire->writes[1].baud, kRequestBaud);
  for (std::uint32_t b = 0; b < 8; ++b) {
    const auto& w = rig->wire->writes[2 + b];
    EXPECT_EQ(w.baud, kBlockBaud);
    const DataBlockFrame f = build_block_frame(*rig->image, b * 256);
    EXPECT_EQ(w.bytes, std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end())) << "block " << b;
  }
}

// When each frame goes out, against a controller that takes the line's and
// the flash's time to answer: the faithful pace at its ticks, the fast pace
// the moment the answer is there, but never sooner than the settle time
// after the switch to block speed.
TEST_P(UploadSequenceTest, EachFrameWaitsForItsCause) {
  constexpr std::uint32_t kReplyMs = 40;  // request and reply at 9600 baud
  constexpr std::uint32_t kAckMs = 10;    // upload request and ACK at 9600 baud
  constexpr std::uint32_t kBlockMs = 72;  // block and ACK at 38400 baud, and the flash write
  auto rig = make_rig(7);
  // The simulated controller answers the part-number request after 40 ms, the upload request with
  // ACK after 10 ms, and each block with ACK after 72 ms.
  rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
    if (f.size() == PartNumberRequest.size()) {
      rig->wire->queue_later(Wire::reply_for(kPart), kReplyMs);
    } else {
      rig->wire->queue_later({ACK}, f.size() == UploadRequest.size() ? kAckMs : kBlockMs);
    }
    return true;
  };
  rig->sequence.start();
  rig->run([&] { return rig->owner.ended; });
  EXPECT_EQ(rig->owner.messages, std::vector<int>{3});
  const std::vector<std::uint32_t>& at = rig->wire->write_times;
  ASSERT_EQ(at.size(), 2u + 8u);
  std::vector<std::uint32_t> gaps;
  // Nine gaps between the ten writes.
  for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);

  if (faithful()) {
    // One step a tick: the request or block, then the answer at the next tick.
    EXPECT_EQ(gaps, std::vector<std::uint32_t>(9, 2 * kTickPeriodMs));
    return;
  }
  EXPECT_EQ(gaps[0], kReplyMs) << "the upload request goes out as the reply arrives";
  // The moment the upload request's ACK arrives, from which the settle time before the first block
  // counts.
  const std::uint32_t switched = at[1] + kAckMs;
  EXPECT_GE(at[2] - switched, kSpeedSwitchSettleMs) << "the first block waits for the controller's speed change";
  EXPECT_LT(at[2] - switched, kSpeedSwitchSettleMs + kTickPeriodMs) << "and goes at the first tick after that";
  // The seven gaps after the first block each equal the 72 ms answer time.
  EXPECT_EQ(std::vector<std::uint32_t>(gaps.begin() + 2, gaps.end()), std::vector<std::uint32_t>(7, kBlockMs))
      << "each block goes out as the previous ACK arrives";
}

// With no data blocks, the image is the last block alone, 256 bytes, so three frames go out: two
// requests and that block.
TEST_P(UploadSequenceTest, EmptyImageSendsOnlyTheLastBlock) {
  auto rig = make_rig(0);
  ASSERT_EQ(rig->image->extent, 256u);
  rig->sequence.start();
  rig->run([&] { return rig->owner.ended; }, 100);
  EXPECT_EQ(rig->owner.messages, std::vector<int>{3});
  EXPECT_EQ(rig->owner.events.back(), "end OK");
  ASSERT_EQ(rig->wire->writes.size(), 3u);
  EXPECT_EQ(rig->wire->writes.back().bytes, frame_bytes(build_block_frame(*rig->image, 0)));
}

// on_frame returns true only for the part-number request, so the wire leaves that reply to the
// test and answers every other frame itself.
TEST_P(UploadSequenceTest, ReplyAssembledOverSeveralTicks) {
  auto rig = make_rig();
  rig->wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == PartNumberRequest.size(); };
  rig->sequence.start();
  rig->tick();
  ASSERT_EQ(rig->sequence.state(), UploadState::AwaitPartNumber);
  const auto reply = Wire::reply_for(kPart);
  std::size_t at = 0;
  // Pieces of 5, 9 and 7 bytes: after 5 and after 14 bytes the sequence still waits, and only at
  // 21 does the reply count as whole.
  for (std::size_t piece : {5u, 9u, 7u}) {
    // Offsets are cast to a signed type for the iterator arithmetic.
    rig->wire->queue({reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + piece)});
    at += piece;
    rig->tick();
    EXPECT_EQ(rig->sequence.state() == UploadState::AwaitPartNumber, at < 21) << at;
  }
  EXPECT_EQ(rig->sequence.reported_part_number(), kPart);
}

TEST_P(UploadSequenceTest, BytesAfterTheReplyAreNotTakenForTheAnswerToTheUploadRequest) {
  const struct {
    const char* name;
    bool upload_request_answered;
    std::vector<int> messages;
  } cases[] = {
      {"the real answer follows", true, {3}},
      {"no real answer: the deadline ends it", false, {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = make_rig();
    rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      if (f.size() == PartNumberRequest.size()) {
        rig->wire->queue(Wire::reply_for(kPart));
        // Three extra bytes after the reply. They are discarded before the wait for the upload
        // request's answer, so the trailing ACK is not taken as that answer.
        rig->wire->queue({0x41, 0x42, ACK});  // a reply longer than 21 bytes, ending in the ACK byte
        return true;
      }
      // The upload request goes unanswered only in the second case; the wire answers every other
      // frame by itself.
      return f.size() == UploadRequest.size() && !c.upload_request_answered;
    };
    rig->sequence.start();
    rig->run_to_state(UploadState::AwaitAck);
    EXPECT_EQ(rig->wire->discarded, (std::vector<std::uint8_t>{0x41, 0x42, ACK}));
    rig->run([&] { return !rig->owner.messages.empty(); }, 200);
    EXPECT_EQ(rig->owner.messages, c.messages);
    if (!c.upload_request_answered) {
      EXPECT_EQ(rig->wire->writes.size(), 2u) << "no block went out";
    }
  }
}

// A doubled answer on a noisy line must not put the host one answer ahead:
// a NAK that follows is read as the answer to the block it refuses.
TEST_P(UploadSequenceTest, DoubledAcks) {
  // 32 data blocks, which makes 33 frames with the last block.
  constexpr std::uint32_t kDataBlocks = 32;
  const struct {
    const char* name;
    std::vector<std::uint32_t> doubled;  // 1-based data blocks answered with two ACKs
    std::uint32_t nak_block;             // 1-based data block answered with NAK; 0 for none
  } cases[] = {
      {"doubled ACK for block 1, NAK for the last block", {1}, kDataBlocks},
      {"doubled ACK for block 1, NAK for a middle block", {1}, 16},
      {"doubled ACK to the upload request, NAK for the last block", {0}, kDataBlocks},
      {"doubled ACKs alone", {0, 1, 5, 31}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = make_rig(kDataBlocks);
    std::uint32_t blocks = 0;
    rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      // n numbers the block frames from 1 and is 0 for the upload request; the part-number request
      // is left for the wire to answer.
      std::uint32_t n = 0;  // 0 for the upload request
      if (f.size() == kBlockFrameSize) {
        n = ++blocks;
      } else if (f.size() != UploadRequest.size()) {
        return false;
      }
      // The refused block gets a single NAK.
      if (n != 0 && n == c.nak_block) {
        rig->wire->queue_later({NAK}, kAnswerDelayMs);
        return true;
      }
      // A block listed in doubled is answered ACK ACK.
      const bool twice = std::find(c.doubled.begin(), c.doubled.end(), n) != c.doubled.end();
      rig->wire->queue_later(twice ? std::vector<std::uint8_t>{ACK, ACK} : std::vector<std::uint8_t>{ACK},
                             kAnswerDelayMs);
      return true;
    };
    rig->sequence.start();
    // A NAK leaves the sequence Idle without an end, so the run also stops there.
    rig->run([&] { return rig->owner.ended || rig->sequence.state() == UploadState::Idle; }, 1000);
    if (c.nak_block != 0) {
      EXPECT_EQ(rig->owner.messages, std::vector<int>{5});
      EXPECT_EQ(rig->owner.status(), "Load Failed.  Exit and try again.");
      // blocks equals the refused block's number: nothing followed the refused block, so the extra
      // ACK was not taken as its answer.
      EXPECT_EQ(blocks, c.nak_block) << "nothing went out after the refused block";
      EXPECT_FALSE(rig->owner.ended);
    } else {
      EXPECT_EQ(rig->owner.messages, std::vector<int>{3});
      // Without a NAK: 2 + 32 + 1 = 35 writes, each block once at its own offset.
      ASSERT_EQ(rig->wire->writes.size(), 2u + kDataBlocks + 1);
      for (std::uint32_t b = 0; b <= kDataBlocks; ++b) {
        EXPECT_EQ(rig->wire->writes[2 + b].bytes, frame_bytes(build_block_frame(*rig->image, b * 256)))
            << "block " << b;
      }
    }
  }
}

TEST_P(UploadSequenceTest, StatusStaysUploadingWhileBlocksAreAcknowledged) {
  auto rig = make_rig();
  // With auto_answer off, only the part-number reply is queued by on_frame; the upload request's
  // ACK comes from the test below.
  rig->wire->auto_answer = false;
  rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
    if (f.size() == PartNumberRequest.size()) rig->wire->queue(Wire::reply_for(kPart));
    return true;
  };
  rig->sequence.start();
  rig->run_to_state(UploadState::AwaitAck);
  // While the upload request's answer is awaited, the status reads "Searching for controller".
  rig->tick();
  EXPECT_EQ(rig->owner.status(), "Searching for controller");
  rig->wire->queue({ACK});
  rig->tick();
  rig->tick();  // first block sent
  ASSERT_EQ(rig->sequence.state(), UploadState::AwaitAck);
  ASSERT_EQ(writes_of_size(*rig->wire, kBlockFrameSize), 1u);
  // A tick while the first block's ACK is awaited shows the uploading status.
  rig->tick();
  EXPECT_EQ(rig->owner.status(), "Uploading program to controller...");
}

TEST_P(UploadSequenceTest, NakLeavesProgressAndWaitsForCancelWithoutQuestion) {
  auto rig = make_rig(7);
  int blocks = 0;
  rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
    // Only the third block is refused; returning false leaves every other frame to the wire's own
    // answer.
    if (f.size() == kBlockFrameSize && ++blocks == 3) {
      rig->wire->queue_later({NAK}, kAnswerDelayMs);
      return true;
    }
    return false;
  };
  rig->sequence.start();
  rig->run([&] { return rig->sequence.state() == UploadState::Idle; }, 100);
  EXPECT_EQ(rig->owner.messages, std::vector<int>{5});
  EXPECT_EQ(rig->owner.status(), "Load Failed.  Exit and try again.");
  // Progress stays where the refused block left it: 3 × 100 / 8 = 37.
  EXPECT_EQ(rig->owner.progress(), 37);
  EXPECT_TRUE(rig->owner.timer_on) << "the timer keeps running; Idle ticks do nothing";
  const auto writes = rig->wire->writes.size();
  // A stray byte after the NAK: the wake it may cause and the ten ticks after it write nothing.
  rig->wire->queue_later({ACK}, 10);  // a stray byte wakes a fast sequence; Idle does nothing
  for (int i = 0; i < 10; ++i) rig->tick();
  EXPECT_EQ(rig->wire->writes.size(), writes);

  // Cancel from Idle asks no question, ends with Cancel, and the port stays open.
  rig->sequence.cancel();
  EXPECT_TRUE(rig->owner.questions.empty());
  EXPECT_EQ(rig->owner.result, WindowResult::Cancel);
  EXPECT_FALSE(rig->wire->closed) << "the port stays open after a NAK";
}

TEST_P(UploadSequenceTest, NakToTheUploadRequest) {
  auto rig = make_rig();
  rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
    if (f.size() != UploadRequest.size()) return false;
    rig->wire->queue_later({NAK}, kAnswerDelayMs);
    return true;
  };
  rig->sequence.start();
  rig->run_to_state(UploadState::Idle, 20);
  EXPECT_EQ(rig->owner.messages, std::vector<int>{5});
  EXPECT_EQ(rig->owner.status(), "Load Failed.  Exit and try again.");
  // No block goes out after the upload request is refused.
  EXPECT_EQ(writes_of_size(*rig->wire, kBlockFrameSize), 0u);
}

TEST_P(UploadSequenceTest, CancelQuestion) {
  const struct {
    const char* name;
    bool yes;
    Events tail;
  } cases[] = {
      {"yes closes the port and ends with Cancel", true, {"timer off", "question", "end Cancel"}},
      {"no restarts the timer", false, {"timer off", "question", "timer on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = make_rig(7);
    rig->sequence.start();
    // 25 is two of the eight frames: 2 × 100 / 8.
    rig->run([&] { return rig->owner.progress() == 25; });
    ASSERT_EQ(rig->sequence.state(), UploadState::AwaitAck);
    // The offset of the block still to be sent; after No it must be the next write.
    const auto offset = rig->sequence.offset();
    const auto writes = rig->wire->writes.size();
    rig->owner.answer_yes = c.yes;
    // While the question is open the answer arrives, and time passes.
    rig->owner.during_box = [&] {
      for (int i = 0; i < 5; ++i) rig->advance();
    };
    rig->sequence.cancel();
    rig->owner.during_box = nullptr;
    EXPECT_EQ(rig->wire->writes.size(), writes) << "nothing goes out while the question is open";
    EXPECT_EQ(rig->owner.questions, std::vector<std::string>{"Do you want to cancel upload?"});
    // The last three owner events differ by answer: Yes ends with Cancel, No starts the timer
    // again.
    EXPECT_EQ(Events(rig->owner.events.end() - 3, rig->owner.events.end()), c.tail);
    EXPECT_EQ(rig->wire->closed, c.yes);
    if (c.yes) {
      EXPECT_EQ(rig->sequence.state(), UploadState::Finish);
      continue;
    }
    EXPECT_EQ(rig->sequence.state(), UploadState::AwaitAck);
    // After No, exactly one more write: the block at the saved offset.
    rig->run([&] { return rig->wire->writes.size() > writes; }, 5);
    ASSERT_EQ(rig->wire->writes.size(), writes + 1);
    EXPECT_EQ(rig->wire->writes.back().bytes, frame_bytes(build_block_frame(*rig->image, offset)))
        << "resumes with the pending answer";
    rig->run([&] { return rig->owner.ended; });
    EXPECT_EQ(rig->owner.messages, std::vector<int>{3});
    EXPECT_EQ(rig->wire->writes.size(), 2u + 8u) << "no block twice, none left out";
  }
}

TEST_P(UploadSequenceTest, CancelNoKeepsTheDeadline) {
  auto rig = make_rig();
  rig->wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == UploadRequest.size(); };
  rig->sequence.start();
  rig->run_to_state(UploadState::AwaitAck);
  rig->owner.answer_yes = false;
  // The question stays open 6 s on the simulated clock while the upload request goes unanswered.
  rig->owner.during_box = [&] { rig->clock.now += 6000; };  // the question stays open 6 s
  rig->sequence.cancel();
  rig->owner.during_box = nullptr;
  // No does not restart the deadline: the first tick afterwards gives message 6 and stops the
  // timer.
  rig->tick();
  EXPECT_EQ(rig->owner.messages, std::vector<int>{6});
  EXPECT_FALSE(rig->owner.timer_on);
}

TEST_P(UploadSequenceTest, NoResponse) {
  const struct {
    const char* name;
    std::size_t silent_frame_size;
    UploadState waiting;
  } cases[] = {
      {"no part number", PartNumberRequest.size(), UploadState::AwaitPartNumber},
      {"no answer to the upload request", UploadRequest.size(), UploadState::AwaitAck},
      {"no answer to a block", kBlockFrameSize, UploadState::AwaitAck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = make_rig();
    std::uint32_t sent_at = 0;
    // sent_at keeps the time of the latest frame, which is the silent one because nothing is
    // written after it.
    rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      sent_at = rig->clock.now;
      return f.size() == c.silent_frame_size;
    };
    rig->sequence.start();
    rig->run([&] { return !rig->owner.messages.empty(); });
    EXPECT_EQ(rig->owner.messages, std::vector<int>{6});
    // At the first tick at or after the deadline (a fast pace may have
    // written between ticks).
    EXPECT_GE(rig->clock.now - sent_at, kAnswerTimeoutMs) << "not before the deadline";
    EXPECT_LT(rig->clock.now - sent_at, kAnswerTimeoutMs + kTickPeriodMs);
    if (faithful()) {
      // The faithful pace writes only at ticks, so the timeout lands exactly on the deadline.
      EXPECT_EQ(rig->clock.now - sent_at, kAnswerTimeoutMs);
    }
    EXPECT_FALSE(rig->owner.timer_on);
    // The sequence stays in its waiting state with the port open until cancel.
    EXPECT_EQ(rig->sequence.state(), c.waiting);
    EXPECT_TRUE(rig->sequence.port_open());

    // Cancel answered No restarts the timer; the next tick times out again.
    rig->owner.answer_yes = false;
    rig->sequence.cancel();
    rig->tick();
    EXPECT_EQ(rig->owner.messages, (std::vector<int>{6, 6}));
    rig->owner.answer_yes = true;
    rig->sequence.cancel();
    EXPECT_TRUE(rig->wire->closed);
    EXPECT_EQ(rig->owner.result, WindowResult::Cancel);
  }
}

// A port whose device is gone (line hung up, adapter pulled) ends the wait
// at the next tick, not at the deadline, and keeps the system's reason.
TEST_P(UploadSequenceTest, DeviceGoneEndsAtOnceWithNoResponse) {
  const UploadState states[] = {UploadState::SendPartNumberRequest, UploadState::AwaitPartNumber,
                                UploadState::SendUploadRequest, UploadState::AwaitAck, UploadState::SendBlock};
  for (const UploadState s : states) {
    // The fast pace never rests in SendUploadRequest: the request goes out with the reply.
    if (!faithful() && s == UploadState::SendUploadRequest) continue;
    SCOPED_TRACE(state_name(s));
    auto rig = make_rig();
    rig->wire->auto_answer = false;  // nothing arrives: every Await state would wait for its deadline
    // The test answers only up to the state under test: the reply unless that state is
    // AwaitPartNumber, the ACK unless it is AwaitAck; blocks are never answered.
    rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      if (f.size() == PartNumberRequest.size() && s != UploadState::AwaitPartNumber) {
        rig->wire->queue(Wire::reply_for(kPart));
      } else if (f.size() == UploadRequest.size() && s != UploadState::AwaitAck) {
        rig->wire->queue({ACK});
      }
      return true;
    };
    rig->sequence.start();
    rig->run_to_state(s);
    ASSERT_EQ(rig->sequence.state(), s);
    const auto writes = rig->wire->writes.size();
    // From now on the wire reports this failure.
    rig->wire->failure = "Input/output error";
    // A single tick ends the wait.
    rig->tick();
    EXPECT_EQ(rig->owner.messages, std::vector<int>{6});
    EXPECT_EQ(rig->sequence.port_failure(), "Input/output error");
    EXPECT_FALSE(rig->owner.timer_on);
    EXPECT_EQ(rig->wire->writes.size(), writes) << "nothing is written to a dead port";
    EXPECT_TRUE(rig->sequence.port_open()) << "the port stays open until Cancel, as after a time-out";
    rig->sequence.cancel();
    EXPECT_TRUE(rig->wire->closed);
    EXPECT_EQ(rig->owner.result, WindowResult::Cancel);
  }
}

TEST_P(UploadSequenceTest, AckArrivingDuringMessage6IsStillRead) {
  auto rig = make_rig();
  rig->wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == UploadRequest.size(); };
  rig->sequence.start();
  rig->run_to_state(UploadState::AwaitAck);
  // An ACK arrives while message 6 is open.
  rig->owner.during_box = [&] { rig->wire->queue({ACK}); };
  rig->run([&] { return !rig->owner.messages.empty(); });
  // The ACK was read, so the state is SendBlock, but the timer stays off.
  EXPECT_EQ(rig->sequence.state(), UploadState::SendBlock);
  EXPECT_FALSE(rig->owner.timer_on);
  rig->owner.during_box = nullptr;
  const auto writes = rig->wire->writes.size();
  rig->tick();
  rig->sequence.wake();  // input arriving now must not move a stopped sequence either
  EXPECT_EQ(rig->wire->writes.size(), writes) << "no block while the timer is stopped";
  rig->owner.answer_yes = false;
  // No restarts the timer, and the next tick sends the block.
  rig->sequence.cancel();
  rig->tick();
  EXPECT_EQ(rig->wire->writes.size(), writes + 1);
}

TEST_P(UploadSequenceTest, PartNumberMismatch) {
  const struct {
    const char* name;
    std::uint32_t controller;
    std::uint32_t expected;
  } cases[] = {
      {"other number", 123457, 123456},
      {"expected 0 refuses any other number", kPart, 0},
      {"top bit set", 0xFFFFFFFF, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = make_rig(7, c.expected);
    // The wire reports this part number in its reply.
    rig->wire->part_number = c.controller;
    rig->sequence.start();
    rig->run_to_state(UploadState::Finish);
    ASSERT_EQ(rig->owner.mismatches.size(), 1u);
    EXPECT_EQ(rig->owner.mismatches[0], std::make_pair(c.controller, c.expected));
    // The faithful pace closes the port and ends the window only at the tick after the dialog.
    if (faithful()) {
      // The window ends at the tick after the dialog.
      EXPECT_TRUE(rig->sequence.port_open());
      rig->tick();
    }
    EXPECT_TRUE(rig->wire->closed);
    EXPECT_EQ(rig->owner.events.back(), "end OK");
    EXPECT_TRUE(rig->owner.messages.empty()) << "no message 3 after a mismatch";
    EXPECT_EQ(rig->wire->writes.size(), 1u) << "nothing but the part-number request was sent";
  }
  // 0 expected against 0 reported is a match, so the run completes.
  auto zero = make_rig(7, 0);
  zero->wire->part_number = 0;
  zero->sequence.start();
  zero->run([&] { return zero->owner.ended; });
  EXPECT_EQ(zero->owner.messages, std::vector<int>{3}) << "0 against 0 passes";
}

// The write and read rules, one row per way a call can go wrong. The first
// call for the frame (or the first one-byte read) misbehaves; a frame that
// did not count goes out again at the next tick, never at once, and the
// upload then completes.
TEST_P(UploadSequenceTest, WriteAndReadResults) {
  // 0 marks the rows about reads, because no frame has length 0.
  constexpr std::size_t kOneByteRead = 0;
  const struct {
    const char* name;
    std::size_t frame_size;  // the write that misbehaves; kOneByteRead for the read of the first answer
    IoResult result;
    std::vector<int> messages;
    bool counts;  // the call is taken as done
  } cases[] = {
      {"request written in part", PartNumberRequest.size(), {true, 10}, {1}, false},
      {"request write call fails", PartNumberRequest.size(), {false, 0}, {}, false},
      {"failed call that wrote everything", PartNumberRequest.size(), {false, 17}, {}, true},
      {"upload request written in part", UploadRequest.size(), {true, 3}, {1}, false},
      {"block written in part", kBlockFrameSize, {true, 100}, {}, false},
      {"block write call fails", kBlockFrameSize, {false, 0}, {}, false},
      {"one-byte read delivers nothing", kOneByteRead, {true, 0}, {2}, false},
      {"one-byte read fails", kOneByteRead, {false, 0}, {}, false},
      {"failed read that delivered the byte", kOneByteRead, {false, 1}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = make_rig();
    bool misbehaved = false;
    std::uint32_t misbehaved_at = 0;
    if (c.frame_size != kOneByteRead) {
      // Only the first write of the frame's length misbehaves, and its time is kept; every other
      // write succeeds in full.
      rig->wire->write_result = [&](std::size_t n) {
        if (misbehaved || n != c.frame_size) return IoResult{true, n};
        misbehaved = true;
        misbehaved_at = rig->clock.now;
        return c.result;
      };
    } else {
      // The first one-byte read returns the row's result; every other read delivers what input
      // holds, up to n bytes.
      rig->wire->read_result = [&](std::uint8_t* buffer, std::size_t n) {
        IoResult r{true, 0};
        if (misbehaved || n != 1) {
          r.count = std::min(n, rig->wire->input.size());
        } else {
          misbehaved = true;
          r = c.result;
        }
        // As many bytes leave input as the result claims, so a failed read that reports one byte
        // still consumes it.
        for (std::size_t i = 0; i < r.count; ++i) {
          buffer[i] = rig->wire->input.front();
          rig->wire->input.pop_front();
        }
        return r;
      };
    }
    rig->sequence.start();
    rig->run([&] { return misbehaved; }, 100);
    ASSERT_TRUE(misbehaved);
    EXPECT_EQ(rig->owner.messages, c.messages);
    rig->run([&] { return rig->owner.ended; }, 100);
    std::vector<int> all = c.messages;
    all.push_back(3);
    EXPECT_EQ(rig->owner.messages, all) << "the upload completes";
    // writes logs only the writes that counted, so there are ten whether or not a retry was
    // needed.
    EXPECT_EQ(rig->wire->writes.size(), 2u + 8u) << "every frame counted once";
    if (c.frame_size == kOneByteRead) continue;
    // Ten calls when the misbehaving call counted, eleven with its retry.
    EXPECT_EQ(rig->wire->write_calls, c.counts ? 10 : 11);
    if (!c.counts) {
      // The retry is the first write of that size that counted.
      const auto retry = std::find_if(rig->wire->writes.begin(), rig->wire->writes.end(),
                                      [&](const Wire::Write& w) { return w.bytes.size() == c.frame_size; });
      const std::uint32_t retried_at = rig->wire->write_times[static_cast<std::size_t>(retry - rig->wire->writes.begin())];
      EXPECT_GT(retried_at - misbehaved_at, 0u) << "no retry at once";
      EXPECT_LE(retried_at - misbehaved_at, kTickPeriodMs) << "the retry comes with the next tick";
    }
  }
}

TEST_P(UploadSequenceTest, LastBlockCountsOnlyWhenWrittenInFull) {
  // Two data blocks, so the third block call writes the last block.
  auto rig = make_rig(2);
  int block_calls = 0;
  bool cut_short = false;
  rig->wire->write_result = [&](std::size_t n) {
    if (n == kBlockFrameSize && ++block_calls == 3) {
      cut_short = true;
      // Only 200 bytes of the last frame go out.
      return IoResult{true, 200};
    }
    return IoResult{true, n};
  };
  rig->sequence.start();
  rig->run([&] { return cut_short; }, 100);
  ASSERT_TRUE(cut_short);
  EXPECT_FALSE(rig->owner.ended);
  EXPECT_TRUE(rig->owner.messages.empty()) << "no success for a frame that did not go out";
  EXPECT_NE(rig->owner.progress(), 100);
  rig->run([&] { return rig->owner.ended; }, 10);
  EXPECT_EQ(rig->owner.messages, std::vector<int>{3});
  // The last frame of this image: 256 bytes of 0xFF followed by 0x00.
  std::vector<std::uint8_t> last(256, 0xFF);
  last.push_back(0x00);
  EXPECT_EQ(rig->wire->writes.back().bytes, last);
}

TEST_P(UploadSequenceTest, WritesThatKeepFailingEndInNoResponse) {
  const struct {
    std::size_t frame_size;
    UploadState state;
  } cases[] = {{PartNumberRequest.size(), UploadState::SendPartNumberRequest},
               {UploadRequest.size(), UploadState::SendUploadRequest},
               {kBlockFrameSize, UploadState::SendBlock}};
  for (const auto& c : cases) {
    SCOPED_TRACE(state_name(c.state));
    auto rig = make_rig();
    std::optional<std::uint32_t> first_failure;
    int failures = 0;
    // Every write of the chosen length fails, from the first one on.
    rig->wire->write_result = [&](std::size_t n) {
      if (n != c.frame_size) return IoResult{true, n};
      if (!first_failure) first_failure = rig->clock.now;
      ++failures;
      return IoResult{false, 0};
    };
    rig->sequence.start();
    rig->run([&] { return !rig->owner.messages.empty(); }, 200);
    EXPECT_EQ(rig->owner.messages, std::vector<int>{6});
    ASSERT_TRUE(first_failure);
    // Message 6 comes within one tick after kWriteGiveUpMs, counted from the first failure.
    EXPECT_GE(rig->clock.now - *first_failure, kWriteGiveUpMs);
    EXPECT_LT(rig->clock.now - *first_failure, kWriteGiveUpMs + kTickPeriodMs);
    // The first try (maybe between ticks), then one a tick up to the one that gives up.
    EXPECT_LE(failures, static_cast<int>(kWriteGiveUpMs / kTickPeriodMs) + 2) << "no busy retrying";
    EXPECT_FALSE(rig->owner.timer_on);
    // The sequence stays in the state that was sending.
    EXPECT_EQ(rig->sequence.state(), c.state);
  }
}

TEST_P(UploadSequenceTest, TicksAndWakesDuringItsOwnBoxesAreDropped) {
  const struct {
    const char* name;
    std::function<void(SequenceRig&)> arrange;
  } cases[] = {
      {"mismatch dialog", [](SequenceRig& r) { r.wire->part_number = 1; }},
      {"message 5",
       [](SequenceRig& r) {
         // The upload request is answered with NAK, which brings message 5.
         r.wire->on_frame = [&r](const std::vector<std::uint8_t>& f) {
           if (f.size() != UploadRequest.size()) return false;
           r.wire->queue({NAK});
           return true;
         };
       }},
      {"message 1",
       [](SequenceRig& r) { r.wire->write_result = [](std::size_t n) { return IoResult{true, n - 1}; }; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = make_rig();
    c.arrange(*rig);
    int boxes = 0;
    std::size_t events_inside = 0;
    std::size_t writes_inside = 0;
    // Inside the box: later writes are let through, then 80 ticks pass, each with a queued ACK and
    // a wake.
    rig->owner.during_box = [&] {
      ++boxes;
      // Clearing write_result lets every later write count, so no second message 1 can come from
      // the short writes.
      rig->wire->write_result = nullptr;
      const std::size_t events = rig->owner.events.size();
      const std::size_t writes = rig->wire->write_calls;
      // The box stays open well past every deadline while the timer runs
      // on and input arrives.
      for (int i = 0; i < 80; ++i) {
        rig->clock.now += kTickPeriodMs;
        rig->wire->queue({ACK});
        rig->sequence.tick();
        rig->sequence.wake();
      }
      events_inside = rig->owner.events.size() - events;
      writes_inside = static_cast<std::size_t>(rig->wire->write_calls) - writes;
    };
    rig->sequence.start();
    rig->run([&] { return boxes > 0; }, 200);
    // Only one box opened, although ticks and wakes kept coming while it was open.
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(events_inside, 0u) << "nothing ran inside the box";
    EXPECT_EQ(writes_inside, 0u);
  }
}

// What the run's outcome() says once the owner's end_window() came, for each
// way a run ends. A failure ends with abort(), as the console and the
// station end it; the question is never asked.
TEST_P(UploadSequenceTest, OutcomeSaysHowTheRunEndedAsData) {
  enum class Fault { None, NakBlock3, NakRequest, SilentAfterBlock2, GoneAtBlock4, OtherPart, AbortAtBlock5 };
  struct Case {
    const char* what;
    Fault fault;
    bool pass;
    FailKind kind;
    std::optional<std::uint32_t> block;
    std::optional<std::uint32_t> part_reported;
    std::string system_reason;
  };
  const Case cases[] = {
      {"uploaded", Fault::None, true, FailKind::Unexpected, std::nullopt, kPart, ""},
      {"refused at block 3", Fault::NakBlock3, false, FailKind::Refused, 3u, kPart, ""},
      {"refused the upload request", Fault::NakRequest, false, FailKind::Refused, std::nullopt, kPart, ""},
      {"no answer after block 2", Fault::SilentAfterBlock2, false, FailKind::NoResponse, 2u, kPart, ""},
      {"device gone at block 4", Fault::GoneAtBlock4, false, FailKind::PortLost, 4u, kPart, "Input/output error"},
      {"another controller", Fault::OtherPart, false, FailKind::WrongController, std::nullopt, 0x1234u, ""},
      {"stopped at block 5", Fault::AbortAtBlock5, false, FailKind::Cancelled, 5u, kPart, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rig = make_rig(7);
    if (c.fault == Fault::OtherPart) rig->wire->part_number = 0x1234;
    int blocks = 0;
    rig->wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      if (f.size() == UploadRequest.size() && c.fault == Fault::NakRequest) {
        rig->wire->queue_later({NAK}, kAnswerDelayMs);
        return true;
      }
      if (f.size() != kBlockFrameSize) return false;
      ++blocks;
      if (c.fault == Fault::NakBlock3 && blocks == 3) {
        rig->wire->queue_later({NAK}, kAnswerDelayMs);
        return true;
      }
      if (c.fault == Fault::GoneAtBlock4 && blocks == 4) {
        rig->wire->failure = "Input/output error";
        return true;
      }
      // Block 2 goes unanswered; every other block frame is left to the wire.
      return c.fault == Fault::SilentAfterBlock2 && blocks == 2;
    };
    rig->sequence.start();
    if (c.fault == Fault::AbortAtBlock5) {
      // The run is stopped by abort right after the fifth block has gone out.
      rig->run([&] { return blocks == 5; }, 1000);
      rig->sequence.abort();
    }
    // Runs until the end or the first message; a failure stops at its message without ending.
    rig->run([&] { return rig->owner.ended || !rig->owner.messages.empty(); }, 1000);
    if (!rig->owner.ended) {
      ASSERT_FALSE(c.pass);
      rig->sequence.abort();  // as the console and the station end a failed run
    }
    ASSERT_TRUE(rig->owner.ended);
    EXPECT_TRUE(rig->owner.questions.empty());
    const UploadOutcome& o = rig->sequence.outcome();
    EXPECT_EQ(o.pass, c.pass);
    if (!c.pass) {
      // Kinds are compared by their key text.
      EXPECT_EQ(fail_kind_key(o.kind), fail_kind_key(c.kind));
    }
    EXPECT_EQ(o.block, c.block);
    EXPECT_EQ(o.part_reported, c.part_reported);
    EXPECT_EQ(o.system_reason, c.system_reason);
  }
}

TEST(UploadOutcome, WordingKeyAndExitCodeOfEachKind) {
  struct Case {
    FailKind kind;
    std::optional<std::uint32_t> block;
    const char* key;
    const char* reason;
    int exit_code;
  };
  const Case cases[] = {
      {FailKind::WrongController, std::nullopt, "wrong_controller", "wrong controller", kExitWrongController},
      {FailKind::Refused, 3u, "refused", "refused at block 3", kExitNak},
      {FailKind::Refused, std::nullopt, "refused", "refused", kExitNak},
      {FailKind::NoResponse, 2u, "no_response", "no response at block 2", kExitNoResponse},
      {FailKind::PortLost, 4u, "port_lost", "port lost at block 4", kExitNoResponse},
      {FailKind::PortUnavailable, std::nullopt, "port_unavailable", "port could not be opened: Permission denied",
       kExitPortFailed},
      {FailKind::Cancelled, 5u, "cancelled", "cancelled", kExitCancelled},
      {FailKind::Unexpected, std::nullopt, "unexpected", "unexpected end", kExitUnexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    UploadOutcome o;
    o.kind = c.kind;
    o.block = c.block;
    // A port that could not be opened puts its system reason into the reason text.
    if (c.kind == FailKind::PortUnavailable) o.system_reason = "Permission denied";
    EXPECT_EQ(fail_kind_key(c.kind), c.key);
    EXPECT_EQ(fail_kind_from_key(c.key), c.kind);
    EXPECT_EQ(o.reason(), c.reason);
    EXPECT_EQ(o.summary(), std::string("not uploaded: ") + c.reason);
    EXPECT_EQ(o.exit_code(), c.exit_code);
    // Diagnosis lines are added to reason after "; " but not to summary.
    o.diagnosis = {"held by minicom (pid 4242)", "a second line"};
    EXPECT_EQ(o.reason(), std::string(c.reason) + "; held by minicom (pid 4242); a second line");
    EXPECT_EQ(o.summary(), std::string("not uploaded: ") + c.reason) << "the summary leaves the diagnosis out";
  }
  // Keys are matched exactly: "Refused" is not the key "refused".
  EXPECT_FALSE(fail_kind_from_key("Refused").has_value());
  UploadOutcome pass;
  pass.pass = true;
  // On a pass the diagnosis is ignored, and the reason is empty.
  pass.diagnosis = {"ignored on a pass"};
  EXPECT_EQ(pass.reason(), "");
  EXPECT_EQ(pass.summary(), "uploaded");
  EXPECT_EQ(pass.exit_code(), kExitOk);
}

TEST_P(UploadSequenceTest, DeadlineAcrossTheClockWrap) {
  auto rig = make_rig();
  // The clock starts 2000 ms before the 32-bit value wraps, so the deadline falls after the wrap.
  rig->clock.now = 0xFFFFFFFFu - 2000;
  rig->wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == UploadRequest.size(); };
  rig->sequence.start();
  rig->run_to_state(UploadState::AwaitAck);
  const std::uint32_t sent_at = rig->clock.now;
  rig->run([&] { return !rig->owner.messages.empty(); }, 200);
  // Unsigned subtraction gives the real elapsed time across the wrap: for example, 5 − 0xFFFFFFFB
  // is 10 in 32 bits.
  EXPECT_GE(rig->clock.now - sent_at, kAnswerTimeoutMs);
  EXPECT_LT(rig->clock.now - sent_at, kAnswerTimeoutMs + kTickPeriodMs);
}

TEST_P(UploadSequenceTest, BlockTrace) {
  auto rig = make_rig(1);
  std::vector<std::string> traces;
  rig->sequence.set_trace([&](std::string_view t) { traces.emplace_back(t); });
  rig->sequence.start();
  rig->run([&] { return rig->owner.ended; });
  // One trace per block frame: one data block plus the last block.
  ASSERT_EQ(traces.size(), 2u);
  const std::string& t = traces[0];
  // A trace begins with "New", a blank line, then the numbered lines.
  EXPECT_EQ(t.substr(0, 12), "New\n\n0, \n1, ");
  EXPECT_NE(t.find("19, 20, \n21, "), std::string::npos);
  const DataBlockFrame f = build_block_frame(*rig->image, 0);
  // The checksum line shows byte 256 of the frame in decimal.
  EXPECT_NE(t.find("\nMyChecksum = " + std::to_string(f.bytes[256]) + "\n"), std::string::npos);
  EXPECT_EQ(t.back(), '\n');
}

}  // namespace
}  // namespace vantrel
