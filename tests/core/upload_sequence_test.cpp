#include "core/upload_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/sequence_fakes.h"

namespace vantrel {
namespace {

using testing::SequenceRig;
using testing::Wire;
using Events = std::vector<std::string>;

TEST(UploadSequence, StartSetsUpTheRun) {
  SequenceRig rig;
  rig.sequence.start();
  EXPECT_EQ(rig.sequence.state(), UploadState::SendPartNumberRequest);
  EXPECT_TRUE(rig.owner.timer_on);
  EXPECT_EQ(rig.owner.range, std::make_pair(0, 100));
  EXPECT_EQ(rig.owner.progress(), 0);
}

TEST(UploadSequence, CompleteUploadOfSevenBlocks) {
  SequenceRig rig(7);
  ASSERT_EQ(rig.image->extent, 2048u);
  rig.sequence.start();
  const int ticks = rig.run([&] { return rig.owner.ended; });

  EXPECT_EQ(rig.owner.progress_steps, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100}));
  EXPECT_EQ(rig.owner.statuses, (std::vector<std::string>{"Requesting Part Number...", "Starting upload...",
                                                          "Searching for controller",
                                                          "Uploading program to controller...",
                                                          "Upload Complete..."}));
  EXPECT_EQ(rig.owner.messages, std::vector<int>{3});
  EXPECT_EQ(rig.owner.result, WindowResult::Ok);
  EXPECT_FALSE(rig.owner.timer_on);
  EXPECT_TRUE(rig.wire->closed);
  EXPECT_FALSE(rig.sequence.port_open());

  // Part-number request, reply, upload request, ACK, then 7 x (block, ACK) and the last block.
  EXPECT_EQ(ticks, 2 + 2 + 2 * 7 + 1);
  ASSERT_EQ(rig.wire->writes.size(), 2u + 8u);
  EXPECT_EQ(rig.wire->writes[0].bytes, std::vector<std::uint8_t>(PartNumberRequest.begin(), PartNumberRequest.end()));
  EXPECT_EQ(rig.wire->writes[0].baud, kRequestBaud);
  EXPECT_EQ(rig.wire->writes[1].bytes, std::vector<std::uint8_t>(UploadRequest.begin(), UploadRequest.end()));
  EXPECT_EQ(rig.wire->writes[1].baud, kRequestBaud);
  for (std::uint32_t b = 0; b < 8; ++b) {
    const auto& w = rig.wire->writes[2 + b];
    EXPECT_EQ(w.baud, kBlockBaud);
    const DataBlockFrame f = build_block_frame(*rig.image, b * 256);
    EXPECT_EQ(w.bytes, std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end())) << "block " << b;
  }
}

TEST(UploadSequence, EmptyImageSendsOnlyTheLastBlock) {
  SequenceRig rig(0);
  ASSERT_EQ(rig.image->extent, 256u);
  rig.sequence.start();
  rig.run_to_state(UploadState::SendBlock);
  rig.tick();
  EXPECT_EQ(rig.owner.messages, std::vector<int>{3});
  EXPECT_EQ(rig.owner.events.back(), "end OK");
  EXPECT_EQ(rig.wire->writes.back().bytes[256], 0x00);
}

TEST(UploadSequence, ReplyAssembledOverSeveralTicks) {
  SequenceRig rig;
  rig.wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == PartNumberRequest.size(); };
  rig.sequence.start();
  rig.tick();
  ASSERT_EQ(rig.sequence.state(), UploadState::AwaitPartNumber);
  const auto reply = Wire::reply_for(0x0001E240);
  std::size_t at = 0;
  for (std::size_t piece : {5u, 9u, 7u}) {
    rig.wire->queue({reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + piece)});
    at += piece;
    rig.tick();
    EXPECT_EQ(rig.sequence.state(), at < 21 ? UploadState::AwaitPartNumber : UploadState::SendUploadRequest);
  }
  EXPECT_EQ(rig.sequence.reported_part_number(), 0x0001E240u);
}

TEST(UploadSequence, BytesAfterTheReplyAreNotTakenForTheAnswerToTheUploadRequest) {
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
    SequenceRig rig;
    rig.wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      if (f.size() == PartNumberRequest.size()) {
        rig.wire->queue(Wire::reply_for(0x0001E240));
        rig.wire->queue({0x41, 0x42, ACK});  // a reply longer than 21 bytes, ending in the ACK byte
        return true;
      }
      return f.size() == UploadRequest.size() && !c.upload_request_answered;
    };
    rig.sequence.start();
    rig.run_to_state(UploadState::AwaitAck);
    EXPECT_EQ(rig.wire->discarded, (std::vector<std::uint8_t>{0x41, 0x42, ACK}));
    rig.run([&] { return !rig.owner.messages.empty(); }, 200);
    EXPECT_EQ(rig.owner.messages, c.messages);
    if (!c.upload_request_answered) {
      EXPECT_EQ(rig.wire->writes.size(), 2u) << "no block went out";
    }
  }
}

// A doubled answer on a noisy line must not put the host one answer ahead:
// a NAK that follows is read as the answer to the block it refuses.
TEST(UploadSequence, DoubledAcks) {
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
    SequenceRig rig(kDataBlocks);
    std::uint32_t blocks = 0;
    rig.wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      std::uint32_t n = 0;  // 0 for the upload request
      if (f.size() == kBlockFrameSize) {
        n = ++blocks;
      } else if (f.size() != UploadRequest.size()) {
        return false;
      }
      if (n != 0 && n == c.nak_block) {
        rig.wire->queue({NAK});
        return true;
      }
      const bool twice = std::find(c.doubled.begin(), c.doubled.end(), n) != c.doubled.end();
      rig.wire->queue(twice ? std::vector<std::uint8_t>{ACK, ACK} : std::vector<std::uint8_t>{ACK});
      return true;
    };
    rig.sequence.start();
    rig.run([&] { return rig.owner.ended || rig.sequence.state() == UploadState::Idle; }, 1000);
    if (c.nak_block != 0) {
      EXPECT_EQ(rig.owner.messages, std::vector<int>{5});
      EXPECT_EQ(rig.owner.status(), "Load Failed.  Exit and try again.");
      EXPECT_EQ(blocks, c.nak_block) << "nothing went out after the refused block";
      EXPECT_FALSE(rig.owner.ended);
    } else {
      EXPECT_EQ(rig.owner.messages, std::vector<int>{3});
      ASSERT_EQ(rig.wire->writes.size(), 2u + kDataBlocks + 1);
      for (std::uint32_t b = 0; b <= kDataBlocks; ++b) {
        const DataBlockFrame f = build_block_frame(*rig.image, b * 256);
        EXPECT_EQ(rig.wire->writes[2 + b].bytes, std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end()))
            << "block " << b;
      }
    }
  }
}

TEST(UploadSequence, StatusStaysUploadingWhileBlocksAreAcknowledged) {
  SequenceRig rig;
  rig.wire->auto_answer = false;
  rig.wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
    if (f.size() == PartNumberRequest.size()) rig.wire->queue(Wire::reply_for(0x0001E240));
    return true;
  };
  rig.sequence.start();
  rig.run_to_state(UploadState::AwaitAck);
  rig.tick();
  EXPECT_EQ(rig.owner.status(), "Searching for controller");
  rig.wire->queue({ACK});
  rig.tick();
  rig.tick();  // first block sent
  ASSERT_EQ(rig.sequence.state(), UploadState::AwaitAck);
  rig.tick();
  EXPECT_EQ(rig.owner.status(), "Uploading program to controller...");
}

TEST(UploadSequence, NakLeavesProgressAndWaitsForCancelWithoutQuestion) {
  SequenceRig rig(7);
  int blocks = 0;
  rig.wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
    if (f.size() == kBlockFrameSize && ++blocks == 3) {
      rig.wire->queue({NAK});
      return true;
    }
    return false;
  };
  rig.sequence.start();
  rig.run([&] { return rig.sequence.state() == UploadState::Idle; }, 100);
  EXPECT_EQ(rig.owner.messages, std::vector<int>{5});
  EXPECT_EQ(rig.owner.status(), "Load Failed.  Exit and try again.");
  EXPECT_EQ(rig.owner.progress(), 37);
  EXPECT_TRUE(rig.owner.timer_on) << "the timer keeps running; Idle ticks do nothing";
  const auto writes = rig.wire->writes.size();
  for (int i = 0; i < 10; ++i) rig.tick();
  EXPECT_EQ(rig.wire->writes.size(), writes);

  rig.sequence.cancel();
  EXPECT_TRUE(rig.owner.questions.empty());
  EXPECT_EQ(rig.owner.result, WindowResult::Cancel);
  EXPECT_FALSE(rig.wire->closed) << "the port stays open after a NAK";
}

TEST(UploadSequence, NakToTheUploadRequest) {
  SequenceRig rig;
  rig.wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
    if (f.size() != UploadRequest.size()) return false;
    rig.wire->queue({NAK});
    return true;
  };
  rig.sequence.start();
  rig.run_to_state(UploadState::Idle, 20);
  EXPECT_EQ(rig.owner.messages, std::vector<int>{5});
  EXPECT_EQ(rig.owner.status(), "Load Failed.  Exit and try again.");
}

TEST(UploadSequence, CancelQuestion) {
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
    SequenceRig rig(7);
    rig.sequence.start();
    rig.run([&] { return rig.owner.progress() == 25; });
    const auto offset = rig.sequence.offset();
    rig.owner.answer_yes = c.yes;
    rig.sequence.cancel();
    EXPECT_EQ(rig.owner.questions, std::vector<std::string>{"Do you want to cancel upload?"});
    EXPECT_EQ(Events(rig.owner.events.end() - 3, rig.owner.events.end()), c.tail);
    EXPECT_EQ(rig.wire->closed, c.yes);
    if (c.yes) {
      EXPECT_EQ(rig.sequence.state(), UploadState::Finish);
      continue;
    }
    EXPECT_EQ(rig.sequence.state(), UploadState::AwaitAck);
    rig.tick();
    EXPECT_EQ(rig.sequence.state(), UploadState::SendBlock);
    EXPECT_EQ(rig.sequence.offset(), offset) << "resumes with the pending answer";
    rig.run([&] { return rig.owner.ended; });
    EXPECT_EQ(rig.owner.messages, std::vector<int>{3});
  }
}

TEST(UploadSequence, CancelNoKeepsTheDeadline) {
  SequenceRig rig;
  rig.wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == UploadRequest.size(); };
  rig.sequence.start();
  rig.run_to_state(UploadState::AwaitAck);
  rig.owner.answer_yes = false;
  rig.owner.during_box = [&] { rig.clock.now += 6000; };  // the question stays open 6 s
  rig.sequence.cancel();
  rig.owner.during_box = nullptr;
  rig.tick();
  EXPECT_EQ(rig.owner.messages, std::vector<int>{6});
  EXPECT_FALSE(rig.owner.timer_on);
}

TEST(UploadSequence, NoResponse) {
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
    SequenceRig rig;
    std::uint32_t sent_at = 0;
    rig.wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      sent_at = rig.clock.now;
      return f.size() == c.silent_frame_size;
    };
    rig.sequence.start();
    rig.run([&] { return !rig.owner.messages.empty(); });
    EXPECT_EQ(rig.owner.messages, std::vector<int>{6});
    EXPECT_EQ(rig.clock.now - sent_at, 5000u) << "message 6 at the deadline, not before";
    EXPECT_FALSE(rig.owner.timer_on);
    EXPECT_EQ(rig.sequence.state(), c.waiting);
    EXPECT_TRUE(rig.sequence.port_open());

    // Cancel answered No restarts the timer; the next tick times out again.
    rig.owner.answer_yes = false;
    rig.sequence.cancel();
    rig.tick();
    EXPECT_EQ(rig.owner.messages, (std::vector<int>{6, 6}));
    rig.owner.answer_yes = true;
    rig.sequence.cancel();
    EXPECT_TRUE(rig.wire->closed);
    EXPECT_EQ(rig.owner.result, WindowResult::Cancel);
  }
}

// A port whose device is gone (line hung up, adapter pulled) ends the wait
// at the next tick, not at the deadline, and keeps the system's reason.
TEST(UploadSequence, DeviceGoneEndsAtOnceWithNoResponse) {
  const UploadState states[] = {UploadState::SendPartNumberRequest, UploadState::AwaitPartNumber,
                                UploadState::SendUploadRequest, UploadState::AwaitAck, UploadState::SendBlock};
  for (const UploadState s : states) {
    SCOPED_TRACE(state_name(s));
    SequenceRig rig;
    rig.wire->auto_answer = false;  // nothing arrives: every Await state would wait for its deadline
    rig.wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      if (f.size() == PartNumberRequest.size() && s != UploadState::AwaitPartNumber) {
        rig.wire->queue(Wire::reply_for(0x0001E240));
      } else if (f.size() == UploadRequest.size() && s != UploadState::AwaitAck) {
        rig.wire->queue({ACK});
      }
      return true;
    };
    rig.sequence.start();
    rig.run_to_state(s);
    ASSERT_EQ(rig.sequence.state(), s);
    const auto writes = rig.wire->writes.size();
    rig.wire->failure = "Input/output error";
    rig.tick();
    EXPECT_EQ(rig.owner.messages, std::vector<int>{6});
    EXPECT_EQ(rig.sequence.port_failure(), "Input/output error");
    EXPECT_FALSE(rig.owner.timer_on);
    EXPECT_EQ(rig.wire->writes.size(), writes) << "nothing is written to a dead port";
    EXPECT_TRUE(rig.sequence.port_open()) << "the port stays open until Cancel, as after a time-out";
    rig.sequence.cancel();
    EXPECT_TRUE(rig.wire->closed);
    EXPECT_EQ(rig.owner.result, WindowResult::Cancel);
  }
}

TEST(UploadSequence, AckArrivingDuringMessage6IsStillRead) {
  SequenceRig rig;
  rig.wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == UploadRequest.size(); };
  rig.sequence.start();
  rig.run_to_state(UploadState::AwaitAck);
  rig.owner.during_box = [&] { rig.wire->queue({ACK}); };
  rig.run([&] { return !rig.owner.messages.empty(); });
  EXPECT_EQ(rig.sequence.state(), UploadState::SendBlock);
  EXPECT_FALSE(rig.owner.timer_on);
  rig.owner.during_box = nullptr;
  const auto writes = rig.wire->writes.size();
  rig.tick();
  EXPECT_EQ(rig.wire->writes.size(), writes) << "no block while the timer is stopped";
  rig.owner.answer_yes = false;
  rig.sequence.cancel();
  rig.tick();
  EXPECT_EQ(rig.wire->writes.size(), writes + 1);
}

TEST(UploadSequence, PartNumberMismatch) {
  const struct {
    const char* name;
    std::uint32_t controller;
    std::uint32_t expected;
  } cases[] = {
      {"other number", 123457, 123456},
      {"expected 0 refuses any other number", 0x0001E240, 0},
      {"top bit set", 0xFFFFFFFF, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRig rig(7, c.expected);
    rig.wire->part_number = c.controller;
    rig.sequence.start();
    rig.run_to_state(UploadState::Finish);
    ASSERT_EQ(rig.owner.mismatches.size(), 1u);
    EXPECT_EQ(rig.owner.mismatches[0], std::make_pair(c.controller, c.expected));
    EXPECT_TRUE(rig.sequence.port_open());
    rig.tick();
    EXPECT_TRUE(rig.wire->closed);
    EXPECT_EQ(rig.owner.events.back(), "end OK");
    EXPECT_TRUE(rig.owner.messages.empty()) << "no message 3 after a mismatch";
    EXPECT_EQ(rig.wire->writes.size(), 1u) << "nothing but the part-number request was sent";
  }
  SequenceRig zero(7, 0);
  zero.wire->part_number = 0;
  zero.sequence.start();
  zero.run([&] { return zero.owner.ended; });
  EXPECT_EQ(zero.owner.messages, std::vector<int>{3}) << "0 against 0 passes";
}

// The write and read rules, one row per way a call can go wrong.
TEST(UploadSequence, WriteAndReadResults) {
  const struct {
    const char* name;
    UploadState state;  // the state in which the calls misbehave
    bool fail_write;
    IoResult result;
    std::vector<int> messages;
    bool advances;
  } cases[] = {
      {"request written in part", UploadState::SendPartNumberRequest, true, {true, 10}, {1}, false},
      {"request write call fails", UploadState::SendPartNumberRequest, true, {false, 0}, {}, false},
      {"failed call that wrote everything", UploadState::SendPartNumberRequest, true, {false, 17}, {}, true},
      {"upload request written in part", UploadState::SendUploadRequest, true, {true, 3}, {1}, false},
      {"block written in part", UploadState::SendBlock, true, {true, 100}, {}, false},
      {"block write call fails", UploadState::SendBlock, true, {false, 0}, {}, false},
      {"one-byte read delivers nothing", UploadState::AwaitAck, false, {true, 0}, {2}, false},
      {"one-byte read fails", UploadState::AwaitAck, false, {false, 0}, {}, false},
      {"failed read that delivered the byte", UploadState::AwaitAck, false, {false, 1}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRig rig;
    rig.sequence.start();
    rig.run_to_state(c.state);
    if (c.fail_write) {
      rig.wire->write_result = [&](std::size_t) { return c.result; };
    } else {
      ASSERT_FALSE(rig.wire->input.empty()) << "the ACK is waiting";
      rig.wire->read_result = [&](std::uint8_t* buffer, std::size_t) {
        if (c.result.count == 1) buffer[0] = ACK;
        return c.result;
      };
    }
    rig.tick();
    EXPECT_EQ(rig.owner.messages, c.messages);
    EXPECT_EQ(rig.sequence.state() != c.state, c.advances) << state_name(rig.sequence.state());
    if (!c.advances) {
      rig.wire->write_result = nullptr;
      rig.wire->read_result = nullptr;
      rig.run([&] { return rig.owner.ended; }, 100);
      EXPECT_EQ(rig.owner.messages.back(), 3) << "the same frame is tried again and the upload completes";
    }
  }
}

TEST(UploadSequence, LastBlockCountsOnlyWhenWrittenInFull) {
  SequenceRig rig(2);
  rig.sequence.start();
  rig.run([&] { return rig.sequence.state() == UploadState::SendBlock && rig.sequence.offset() == 512; });
  rig.wire->write_result = [](std::size_t) { return IoResult{true, 200}; };
  rig.tick();
  EXPECT_FALSE(rig.owner.ended);
  EXPECT_TRUE(rig.owner.messages.empty()) << "no success for a frame that did not go out";
  EXPECT_NE(rig.owner.progress(), 100);
  rig.wire->write_result = nullptr;
  rig.tick();
  EXPECT_EQ(rig.owner.messages, std::vector<int>{3});
  std::vector<std::uint8_t> last(256, 0xFF);
  last.push_back(0x00);
  EXPECT_EQ(rig.wire->writes.back().bytes, last);
}

TEST(UploadSequence, WritesThatKeepFailingEndInNoResponse) {
  const UploadState states[] = {UploadState::SendPartNumberRequest, UploadState::SendUploadRequest,
                                UploadState::SendBlock};
  for (const UploadState s : states) {
    SCOPED_TRACE(state_name(s));
    SequenceRig rig;
    rig.sequence.start();
    rig.run_to_state(s);
    rig.wire->write_result = [](std::size_t) { return IoResult{false, 0}; };
    const std::uint32_t first_failure = rig.clock.now + kTickPeriodMs;
    rig.run([&] { return !rig.owner.messages.empty(); }, 200);
    EXPECT_EQ(rig.owner.messages, std::vector<int>{6});
    EXPECT_EQ(rig.clock.now - first_failure, kWriteGiveUpMs);
    EXPECT_FALSE(rig.owner.timer_on);
    EXPECT_EQ(rig.sequence.state(), s);
  }
}

TEST(UploadSequence, TicksDuringItsOwnBoxesAreDropped) {
  const struct {
    const char* name;
    std::function<void(SequenceRig&)> arrange;
    const char* box;
  } cases[] = {
      {"mismatch dialog", [](SequenceRig& r) { r.wire->part_number = 1; }, "mismatch"},
      {"message 5",
       [](SequenceRig& r) {
         r.wire->on_frame = [&r](const std::vector<std::uint8_t>& f) {
           if (f.size() != UploadRequest.size()) return false;
           r.wire->queue({NAK});
           return true;
         };
       },
       "message 5"},
      {"message 1",
       [](SequenceRig& r) { r.wire->write_result = [](std::size_t n) { return IoResult{true, n - 1}; }; },
       "message 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRig rig;
    c.arrange(rig);
    int boxes = 0;
    rig.owner.during_box = [&] {
      ++boxes;
      rig.wire->write_result = nullptr;
      // The box stays open well past every deadline while the timer runs on.
      for (int i = 0; i < 80; ++i) {
        rig.clock.now += kTickPeriodMs;
        rig.sequence.tick();
      }
    };
    rig.sequence.start();
    rig.tick();
    rig.run([&] { return boxes > 0; }, 200);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(rig.owner.events.back(), c.box) << "nothing ran inside the box";
  }
}

TEST(UploadSequence, DeadlineAcrossTheClockWrap) {
  SequenceRig rig;
  rig.clock.now = 0xFFFFFFFFu - 2000;
  rig.wire->on_frame = [](const std::vector<std::uint8_t>& f) { return f.size() == UploadRequest.size(); };
  rig.sequence.start();
  rig.run_to_state(UploadState::AwaitAck);
  const std::uint32_t sent_at = rig.clock.now;
  rig.run([&] { return !rig.owner.messages.empty(); }, 200);
  EXPECT_EQ(rig.clock.now - sent_at, 5000u);
}

TEST(UploadSequence, BlockTrace) {
  SequenceRig rig(1);
  std::vector<std::string> traces;
  rig.sequence.set_trace([&](std::string_view t) { traces.emplace_back(t); });
  rig.sequence.start();
  rig.run([&] { return rig.owner.ended; });
  ASSERT_EQ(traces.size(), 2u);
  const std::string& t = traces[0];
  EXPECT_EQ(t.substr(0, 12), "New\n\n0, \n1, ");
  EXPECT_NE(t.find("19, 20, \n21, "), std::string::npos);
  const DataBlockFrame f = build_block_frame(*rig.image, 0);
  EXPECT_NE(t.find("\nMyChecksum = " + std::to_string(f.bytes[256]) + "\n"), std::string::npos);
  EXPECT_EQ(t.back(), '\n');
}

}  // namespace
}  // namespace vantrel
