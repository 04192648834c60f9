// The upload sequence against a controller, a line and a user that the fuzz
// input plays: which bytes arrive and when, how long each tick takes, what
// each write and read call returns, whether the device goes away, and what
// the user answers, and the pace (faithful, or fast with wakes between the
// ticks). Everything runs through the test fakes in virtual time.
//
// Invariants, besides no crash and no sanitizer report:
// - success (message 3) only when the controller reported the expected part
//   number, accepted the upload request, and every data block went out in
//   full, in order, and was then answered with an ACK;
// - no wait for an answer outlives its deadline by more than one tick.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/controller_frames.h"
#include "core/upload_sequence.h"
#include "tests/support/sequence_fakes.h"

namespace {

using vantrel::ACK;
using vantrel::IoResult;
using vantrel::NAK;
using vantrel::UploadState;
using vantrel::testing::FakeClock;
using vantrel::testing::FakeOwner;
using vantrel::testing::FakePort;
using vantrel::testing::Wire;

constexpr std::uint32_t kPart = 0x0001E240;
constexpr int kMaxSteps = 2000;            // steps per input, so each run stays short
constexpr std::uint32_t kMaxBlocks = 6;    // data blocks of the largest image played
constexpr std::uint32_t kMaxStepMs = 400;  // longest tick period played (ms)

[[noreturn]] void broken(const char* invariant) {
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

// An image of `blocks` data blocks, made once per size: a fresh 524000-byte
// image per input would cost more than the run itself.
const vantrel::FirmwareImage& image_of(std::uint32_t blocks) {
  static std::unique_ptr<vantrel::FirmwareImage> images[kMaxBlocks + 1];
  std::unique_ptr<vantrel::FirmwareImage>& image = images[blocks];
  if (!image) {
    image = std::make_unique<vantrel::FirmwareImage>();
    for (std::uint32_t i = 0; i < blocks * vantrel::kBlockSize; ++i) image->bytes[i] = static_cast<std::uint8_t>(i % 251);
    vantrel::find_upload_extent(*image);
  }
  return *image;
}

// The sequence with its fakes, for one input.
struct Rig {
  Rig(const vantrel::FirmwareImage& image_in, std::uint32_t expected, vantrel::UploadPace pace) : image(image_in) {
    wire->clock = &clock;
    sequence.set_pace(pace);
    sequence.attach(std::make_unique<FakePort>(wire), image, expected);
  }
  const vantrel::FirmwareImage& image;
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  FakeClock clock;
  FakeOwner owner;
  vantrel::UploadSequence sequence{owner, clock};
};

// What happened on the line, in order: every frame written in full and
// every byte the sequence read.
struct Log {
  struct Frame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t at;           // clock when the write returned (ms)
    std::size_t read_before;    // bytes read before it
  };
  std::vector<Frame> frames;
  std::vector<std::uint8_t> read;
};

// True when the bytes read after frame `i` (until the next frame) end with an ACK.
bool answered_with_ack(const Log& log, std::size_t i) {
  const std::size_t from = log.frames[i].read_before;
  const std::size_t to = i + 1 < log.frames.size() ? log.frames[i + 1].read_before : log.read.size();
  return to > from && log.read[to - 1] == ACK;
}

void check_success(const Rig& rig, const Log& log) {
  if (rig.sequence.reported_part_number() != rig.sequence.expected_part_number()) broken("success without the part number");
  const std::uint32_t data_blocks = rig.image.extent / vantrel::kBlockSize - 1;
  std::size_t i = 0;
  while (i < log.frames.size() && log.frames[i].bytes.size() != vantrel::kBlockFrameSize) ++i;
  if (i == 0 || log.frames[i - 1].bytes.size() != vantrel::UploadRequest.size() || !answered_with_ack(log, i - 1)) {
    broken("success without an accepted upload request");
  }
  for (std::uint32_t b = 0; b <= data_blocks; ++b, ++i) {
    if (i >= log.frames.size()) broken("success with a block missing");
    const vantrel::DataBlockFrame expected = vantrel::build_block_frame(rig.image, b * vantrel::kBlockSize);
    if (log.frames[i].bytes != std::vector<std::uint8_t>(expected.bytes.begin(), expected.bytes.end())) {
      broken("success with a block out of order or wrong");
    }
    if (b < data_blocks && !answered_with_ack(log, i)) broken("success with a data block not acknowledged");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto blocks = in.ConsumeIntegralInRange<std::uint32_t>(0, kMaxBlocks);
  const std::uint32_t expected = in.ConsumeBool() ? kPart : in.ConsumeIntegral<std::uint32_t>();
  const vantrel::UploadPace pace = in.ConsumeBool() ? vantrel::UploadPace::Fast : vantrel::UploadPace::Faithful;
  Rig rig(image_of(blocks), expected, pace);
  rig.clock.now = in.ConsumeIntegral<std::uint32_t>();  // anywhere, the wrap-around included
  Log log;

  Wire& wire = *rig.wire;
  wire.auto_answer = false;
  wire.on_frame = [&](const std::vector<std::uint8_t>& frame) {
    log.frames.push_back({frame, rig.clock.now, log.read.size()});
    return true;
  };
  wire.write_result = [&](std::size_t count) -> IoResult {
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0: return {true, count > 0 ? in.ConsumeIntegralInRange<std::size_t>(0, count - 1) : 0};
      case 1: return {false, 0};
      case 2: return {false, count};  // failed, but everything went out
      default: return {true, count};
    }
  };
  wire.read_result = [&](std::uint8_t* buffer, std::size_t count) -> IoResult {
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0: return {true, 0};
      case 1: return {false, 0};
      default: break;
    }
    std::size_t n = 0;
    while (n < count && !wire.input.empty()) {
      buffer[n++] = wire.input.front();
      wire.input.pop_front();
    }
    log.read.insert(log.read.end(), buffer, buffer + n);
    return {true, n};
  };
  rig.owner.during_box = nullptr;

  rig.sequence.start();
  bool complete = false;
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && !rig.owner.ended; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        wire.queue({ACK});
        break;
      case 1:
        wire.queue({NAK});
        break;
      case 2:
        wire.queue(Wire::reply_for(in.ConsumeBool() ? expected : in.ConsumeIntegral<std::uint32_t>()));
        break;
      case 3:
        wire.queue(in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 24)));
        break;
      case 4: {
        // The user leaves (a question that may stay open a while) or stays.
        rig.owner.answer_yes = in.ConsumeBool();
        const std::uint32_t open_ms = in.ConsumeIntegralInRange<std::uint32_t>(0, 8000);
        rig.owner.during_box = [&rig, open_ms] { rig.clock.now += open_ms; };
        rig.sequence.cancel();
        rig.owner.during_box = nullptr;
        break;
      }
      case 5:
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) wire.failure = "Input/output error";
        break;
      default: {
        // A tick after a period that may be late or early, or a wake
        // between ticks (input arrived), as the port gives it.
        rig.clock.now += in.ConsumeIntegralInRange<std::uint32_t>(0, kMaxStepMs);
        if (!rig.owner.timer_on || rig.owner.ended) break;
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
          rig.sequence.wake();
          break;
        }
        rig.sequence.tick();
        const UploadState s = rig.sequence.state();
        const bool waiting = s == UploadState::AwaitAck || s == UploadState::AwaitPartNumber;
        if (waiting && rig.owner.timer_on && !log.frames.empty() &&
            rig.clock.now - log.frames.back().at >= vantrel::kAnswerTimeoutMs) {
          broken("a tick at or past the deadline went on waiting");
        }
        break;
      }
    }
    for (const int m : rig.owner.messages) complete = complete || m == 3;
    if (complete) break;
  }
  if (complete) check_success(rig, log);
  return 0;
}
