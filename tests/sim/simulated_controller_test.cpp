// The simulated controller, driven from the host's side of its terminal with
// plain POSIX calls, as an installer would drive a serial port.
#include "sim/simulated_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/controller_frames.h"
#include "core/hex_image.h"

namespace vantrel::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Besides bounding the wait for an answer, this is the deadline write_bytes gives a full terminal
// to take bytes again, and how long answer_event waits for a first byte before calling it silence.
constexpr int kAnswerWaitMs = 600;  // longest wait for an answer; silence lasts this long
constexpr int kLingerMs = 100;      // time to collect bytes that follow an answer
constexpr std::uint32_t kPartNumber = 0x0001E240;
constexpr std::uint32_t kTestExtent = 3 * kBlockSize;  // two data blocks and the all-0xFF block

using Bytes = std::vector<std::uint8_t>;

// Each byte takes at most a space, two digits and the terminator, so four chars fit; only the
// first byte goes without a leading space, so {0x05, 0xAB} gives "05 AB".
std::string hex_list(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", static_cast<unsigned>(b));
    text += digits;
  }
  return text;
}

// The outcome of one read_bytes call, from which run_upload and answer_event build their event
// words.
struct Received {
  Bytes bytes;
  // More than one read for the part-number reply makes run_upload add " in pieces", which the
  // SplitReply row expects.
  int reads = 0;       // reads that delivered bytes
  // Compared against the HostScript quiet times: a first byte sooner than those marks the event
  // "early"; -1 means nothing arrived.
  int first_ms = -1;   // when the first byte arrived, from the start of the wait
  bool hung_up = false;
};

// The installer's end of the terminal.
class HostPort {
 public:
  // On a failed open fd_ stays -1 and is_open() is false; the calls below are then skipped. Raw
  // mode passes every byte unchanged, and O_NONBLOCK is why write_bytes and read_bytes handle
  // EAGAIN.
  HostPort(const std::string& path, bool flush_on_open) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
    // Drops input queued before the open; with flush_on_open false the StaleBytes fault's bytes
    // stay and run_upload reports them as "stale".
    if (flush_on_open) ::tcflush(fd_, TCIFLUSH);
  }
  ~HostPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // The simulator checks the speed each frame was sent at (see WrongLineSpeedsAreReported), so
  // this must come before the frames it applies to; a failed ASSERT here returns from this helper
  // only.
  void set_speed(speed_t speed) {
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd_, &settings), 0);
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &settings), 0);
  }

  // False when the terminal refuses the bytes.
  bool write_bytes(const std::uint8_t* data, std::size_t count) {
    // Partial writes are resumed where they stopped; EAGAIN, EINTR or a zero-byte write sleeps 1
    // ms and retries until kAnswerWaitMs after the call, while any other error fails at once.
    std::size_t sent = 0;
    const auto give_up = steady_clock::now() + milliseconds(kAnswerWaitMs);
    while (sent < count) {
      const ssize_t n = ::write(fd_, data + sent, count - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (steady_clock::now() > give_up) {
        return false;
      } else {
        std::this_thread::sleep_for(milliseconds(1));
      }
    }
    return true;
  }
  template <typename Frame>
  bool write_frame(const Frame& frame) {
    return write_bytes(frame.data(), frame.size());
  }

  // Reads until `count` bytes have arrived, the line hangs up, or `wait_ms` has passed.
  Received read_bytes(std::size_t count, int wait_ms) {
    // The remaining time is recomputed on each pass, so several short reads still share one
    // wait_ms budget.
    Received got;
    const auto start = steady_clock::now();
    const auto deadline = start + milliseconds(wait_ms);
    while (got.bytes.size() < count) {
      // Rounding up keeps a fraction of a millisecond left as a 1 ms poll, rather than ending the
      // wait with time still left.
      const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) break;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      // A poll result of 0 is the deadline passing with nothing to read; any poll error other than
      // EINTR also ends the wait.
      if (ready <= 0) break;
      std::uint8_t buffer[512];
      // Never asks for more than is still missing, so bytes past `count` stay queued for the next
      // call; answer_event relies on this to look at one byte alone.
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.bytes.size()));
      if (n > 0) {
        if (got.first_ms < 0) {
          got.first_ms = static_cast<int>(
              std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count());
        }
        got.bytes.insert(got.bytes.end(), buffer, buffer + n);
        ++got.reads;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        got.hung_up = true;  // the other side closed the terminal
        break;
      }
    }
    return got;
  }

 private:
  int fd_ = -1;
};

std::unique_ptr<FirmwareImage> make_test_image() {
  auto image = std::make_unique<FirmwareImage>();
  // Only the first two blocks get a pattern, (i * 7 + 3) truncated to a byte; find_upload_extent
  // then sets image->extent, which the fault test expects to equal kTestExtent.
  for (std::size_t i = 0; i < 2 * kBlockSize; ++i) image->bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  find_upload_extent(*image);
  return image;
}

// The image prefix the host actually sends, against which the simulator's kept image is compared.
Bytes sent_bytes(const FirmwareImage& image) {
  return Bytes(image.bytes.begin(), image.bytes.begin() + image.extent);
}

// What the host makes of the simulator's behaviour, step by step.
struct HostScript {
  bool flush_on_open = true;
  // Zero never marks anything early, because first_ms is -1 or more and "early" needs it below the
  // threshold.
  int quiet_request_ms = 0;  // no answer to a request may come sooner
  int quiet_block_ms = 0;    // no answer to a block may come sooner
};

// "ack", "nak", "silence", "hangup" or "bytes XX YY" for anything else.
std::string answer_event(HostPort& host, int quiet_ms) {
  // "early" is worked out first but only attached to ack, nak and byte answers; a hangup or
  // silence has no timing to judge.
  Received got = host.read_bytes(1, kAnswerWaitMs);
  std::string early = (got.first_ms >= 0 && got.first_ms < quiet_ms) ? "early " : "";
  if (got.hung_up) return "hangup";
  if (got.bytes.empty()) return "silence";
  if (got.bytes[0] == ACK) return early + "ack";
  if (got.bytes[0] == NAK) return early + "nak";
  // Any other first byte is followed by up to 64 more collected for kLingerMs, so the
  // GarbageAnswer row reads as "bytes 55 AA 42".
  Received more = host.read_bytes(64, kLingerMs);
  got.bytes.insert(got.bytes.end(), more.bytes.begin(), more.bytes.end());
  return early + "bytes " + hex_list(got.bytes);
}

// Opens the port and carries out one upload the way the installer does,
// stopping at the first answer that would stop it. Returns the events seen.
std::string run_upload(const std::string& port, const FirmwareImage& image, const HostScript& script) {
  std::vector<std::string> events;
  auto joined = [&events] {
    std::string text;
    for (const std::string& e : events) text += (text.empty() ? "" : ", ") + e;
    return text;
  };
  HostPort host(port, script.flush_on_open);
  if (!host.is_open()) return "cannot open " + port;

  // Anything readable before a request has been sent was left on the line; with the flush on open
  // nothing should be here.
  Received stale = host.read_bytes(64, kLingerMs);
  if (!stale.bytes.empty()) events.push_back("stale " + hex_list(stale.bytes));

  // Requests go at 9600 baud and blocks at 38400, the speeds the simulator checks for.
  host.set_speed(B9600);
  if (!host.write_frame(PartNumberRequest)) return joined() + "request write fails";
  Received reply = host.read_bytes(kPartNumberReplySize, kAnswerWaitMs);
  // A hangup is recorded, and the short-reply check below still adds what did arrive, so both
  // words can appear.
  if (reply.hung_up) events.push_back("hangup");
  if (reply.bytes.size() < kPartNumberReplySize) {
    events.push_back(reply.bytes.empty() ? "silence" : "short reply " + hex_list(reply.bytes));
    return joined();
  }
  char number[32];
  // Eight hex digits, so kPartNumber reads as "reply 0001E240".
  std::snprintf(number, sizeof number, "reply %08X", static_cast<unsigned>(decode_part_number(reply.bytes.data())));
  events.push_back(std::string(reply.first_ms < script.quiet_request_ms ? "early " : "") + number +
                   (reply.reads > 1 ? " in pieces" : ""));
  Received extra = host.read_bytes(64, kLingerMs);
  if (!extra.bytes.empty()) events.push_back("then " + hex_list(extra.bytes));

  if (!host.write_frame(UploadRequest)) return joined() + "request write fails";
  events.push_back(answer_event(host, script.quiet_request_ms));
  // Only a plain "ack" goes on; an "early ack" also ends the upload, which is how a missing delay
  // would show in the expected string.
  if (events.back() != "ack") return joined();

  host.set_speed(B38400);
  // With a three-block extent this visits offsets 0, kBlockSize and 2 * kBlockSize, one answer
  // each; with the upload-request ack that makes the four acks of kWholeUpload.
  for (std::uint32_t offset = 0; offset < image.extent; offset += kBlockSize) {
    const DataBlockFrame frame = build_block_frame(image, offset);
    if (!host.write_frame(frame.bytes)) {
      events.push_back("write fails");
      break;
    }
    events.push_back(answer_event(host, script.quiet_block_ms));
    // After a hangup the same frame is written again to record whether the terminal still takes
    // bytes; that word, never "ack", then ends the loop.
    if (events.back() == "hangup") {
      events.push_back(host.write_frame(frame.bytes) ? "still writable" : "write fails");
    }
    if (events.back() != "ack") break;
  }
  return joined();
}

// One row: how the simulator misbehaves, how the host judges timing, the exact event string the
// host must see, and what the simulator's report must say afterwards.
struct FaultCase {
  const char* name;
  SimOptions options;
  HostScript script;
  const char* host_sees;
  bool upload_requested;
  // Times kBlockSize this is the expected size of the report's image.
  std::uint32_t blocks;  // blocks the simulator accepted
  bool completed;
  bool hung_up;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Every row's simulator answers with kPartNumber, so a correct reply always decodes to it.
SimOptions with(Fault fault) {
  SimOptions options;
  options.part_number = kPartNumber;
  options.fault = fault;
  return options;
}
// Blocks count from 0: NakBlock1 acks the upload request and block 0, then NAKs block 1, leaving
// one block accepted.
SimOptions at_block(Fault fault, std::uint32_t block) {
  SimOptions options = with(fault);
  options.block = block;
  return options;
}
SimOptions slow(std::uint32_t delay_ms) {
  SimOptions options = with(Fault::SlowAnswer);
  options.delay_ms = delay_ms;
  return options;
}
SimOptions split(std::uint32_t pieces, std::uint32_t gap_ms) {
  SimOptions options = with(Fault::SplitReply);
  options.pieces = pieces;
  options.piece_gap_ms = gap_ms;
  return options;
}
SimOptions flash_write(std::uint32_t ms) {
  SimOptions options = with(Fault::None);
  options.wire_time = true;
  options.flash_write_ms = ms;
  return options;
}

constexpr const char* kWholeUpload = "reply 0001E240, ack, ack, ack, ack";

// Where a row delays answers, its quiet times sit below the delay (75 against 150 ms, 100 against
// 150 ms), so an answer that skipped the delay would read "early" and break the row.
const FaultCase kFaultCases[] = {
    {"None", with(Fault::None), {}, kWholeUpload, true, 3, true, false},
    {"StaleBytesKeptWithoutFlush", with(Fault::StaleBytes), {.flush_on_open = false},
     "stale 55 AA 42, reply 0001E240, ack, ack, ack, ack", true, 3, true, false},
    {"StaleBytesFlushedOnOpen", with(Fault::StaleBytes), {}, kWholeUpload, true, 3, true, false},
    {"NakUploadRequest", with(Fault::NakUploadRequest), {}, "reply 0001E240, nak", true, 0, false, false},
    {"NakBlock1", at_block(Fault::NakBlock, 1), {}, "reply 0001E240, ack, ack, nak", true, 1, false, false},
    {"NeverAnswer", with(Fault::NeverAnswer), {}, "silence", false, 0, false, false},
    {"SlowAnswer", slow(150), {.quiet_request_ms = 75, .quiet_block_ms = 75}, kWholeUpload, true, 3, true, false},
    {"SplitReply", split(3, 120), {}, "reply 0001E240 in pieces, ack, ack, ack, ack", true, 3, true, false},
    {"ExtraBytesAfterReply", with(Fault::ExtraBytesAfterReply), {},
     "reply 0001E240, then 55 AA 42, ack, ack, ack, ack", true, 3, true, false},
    {"GarbageAnswer", with(Fault::GarbageAnswer), {}, "reply 0001E240, bytes 55 AA 42", true, 0, false, false},
    {"SilentAtBlock1", at_block(Fault::SilentAtBlock, 1), {}, "reply 0001E240, ack, ack, silence", true, 1, false,
     false},
    {"HangUpAtBlock1", at_block(Fault::HangUpAtBlock, 1), {}, "reply 0001E240, ack, ack, hangup, write fails", true,
     1, false, true},
    {"FlashWriteTime", flash_write(150), {.quiet_block_ms = 100}, kWholeUpload, true, 3, true, false},
};

class FaultModeTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultModeTest, HostObservesTheFaultAndTheReportAgrees) {
  const FaultCase& c = GetParam();
  const auto image = make_test_image();
  ASSERT_EQ(image->extent, kTestExtent);

  SimulatedController sim(c.options);
  std::string error;
  ASSERT_TRUE(sim.start(&error)) << error;

  EXPECT_EQ(run_upload(sim.port_name(), *image, c.script), c.host_sees);

  // Only rows that end in completion or a hangup wait for the simulator; waiting on the others
  // would spend the full 2000 ms for nothing.
  if (c.completed || c.hung_up) {
    EXPECT_TRUE(sim.wait_finished(2000));
  }
  const SimReport report = sim.report();
  EXPECT_TRUE(report.part_number_requested);
  EXPECT_EQ(report.upload_requested, c.upload_requested);
  EXPECT_EQ(report.blocks, c.blocks);
  EXPECT_EQ(report.completed, c.completed);
  EXPECT_EQ(report.hung_up, c.hung_up);
  EXPECT_EQ(sim.finished(), c.completed || c.hung_up);
  EXPECT_EQ(report.bad_checksums, 0u);
  // The message after << is only evaluated when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  const Bytes sent = sent_bytes(*image);
  // The simulator may hold less than was sent but never more, and what it holds must be an exact
  // prefix of the sent bytes.
  ASSERT_LE(report.image.size(), sent.size());
  EXPECT_EQ(report.image.size(), c.blocks * kBlockSize);
  EXPECT_TRUE(std::equal(report.image.begin(), report.image.end(), sent.begin()))
      << "the simulator kept bytes that were not sent";
}

// The lambda gives each instantiated test its row's name.
INSTANTIATE_TEST_SUITE_P(AllFaults, FaultModeTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

// How the host's writes reach the simulator: whole frames, each frame in
// two writes with a pause between, or one byte per write.
enum class Delivery { Whole, Halves, ByteByByte };

class DeliveryTest : public ::testing::TestWithParam<Delivery> {
 protected:
  // Halves splits at count / 2, so a 7-byte frame goes as 3 then 4 bytes, 20 ms apart; a failed
  // ASSERT returns from send only.
  void send(HostPort& host, const std::uint8_t* data, std::size_t count) {
    switch (GetParam()) {
      case Delivery::Whole:
        ASSERT_TRUE(host.write_bytes(data, count));
        break;
      case Delivery::Halves:
        ASSERT_TRUE(host.write_bytes(data, count / 2));
        std::this_thread::sleep_for(milliseconds(20));
        ASSERT_TRUE(host.write_bytes(data + count / 2, count - count / 2));
        break;
      case Delivery::ByteByByte:
        for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(host.write_bytes(data + i, 1));
        break;
    }
  }
};

// The simulator must put frames back together however the bytes were split and still keep exactly
// the sent image.
TEST_P(DeliveryTest, FullUploadKeepsTheImageWhateverTheWritePieces) {
  const auto image = make_test_image();
  SimulatedController sim(with(Fault::None));
  std::string error;
  ASSERT_TRUE(sim.start(&error)) << error;
  HostPort host(sim.port_name(), true);
  ASSERT_TRUE(host.is_open());

  host.set_speed(B9600);
  send(host, PartNumberRequest.data(), PartNumberRequest.size());
  const Received reply = host.read_bytes(kPartNumberReplySize, kAnswerWaitMs);
  ASSERT_EQ(reply.bytes.size(), kPartNumberReplySize);
  EXPECT_EQ(decode_part_number(reply.bytes.data()), kPartNumber);
  send(host, UploadRequest.data(), UploadRequest.size());
  ASSERT_EQ(host.read_bytes(1, kAnswerWaitMs).bytes, Bytes{ACK});

  host.set_speed(B38400);
  for (std::uint32_t offset = 0; offset < image->extent; offset += kBlockSize) {
    const DataBlockFrame frame = build_block_frame(*image, offset);
    send(host, frame.bytes.data(), frame.bytes.size());
    ASSERT_EQ(host.read_bytes(1, kAnswerWaitMs).bytes, Bytes{ACK}) << "block at " << offset;
  }

  ASSERT_TRUE(sim.wait_finished(2000));
  const SimReport report = sim.report();
  EXPECT_TRUE(report.completed);
  EXPECT_EQ(report.blocks, 3u);
  EXPECT_EQ(report.image, sent_bytes(*image));
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
}

INSTANTIATE_TEST_SUITE_P(Pieces, DeliveryTest,
                         ::testing::Values(Delivery::Whole, Delivery::Halves, Delivery::ByteByByte),
                         [](const ::testing::TestParamInfo<Delivery>& row) {
                           switch (row.param) {
                             case Delivery::Whole: return std::string("WholeFrames");
                             case Delivery::Halves: return std::string("HalfFrames");
                             case Delivery::ByteByByte: return std::string("ByteByByte");
                           }
                           // Reached only if a Delivery value has no case above.
                           return std::string("Unknown");
                         });

// A small fixture: a running simulator and the host's open port.
class SimulatorTest : public ::testing::Test {
 protected:
  // Every test gets a fresh simulator, image and open host port, so reports never carry over
  // between tests.
  void SetUp() override {
    image_ = make_test_image();
    sim_ = std::make_unique<SimulatedController>(with(Fault::None));
    std::string error;
    ASSERT_TRUE(sim_->start(&error)) << error;
    host_ = std::make_unique<HostPort>(sim_->port_name(), true);
    ASSERT_TRUE(host_->is_open());
  }

  // Sends the two requests and expects the reply and the ACK.
  void begin_upload(speed_t request_speed) {
    host_->set_speed(request_speed);
    ASSERT_TRUE(host_->write_frame(PartNumberRequest));
    const Received reply = host_->read_bytes(kPartNumberReplySize, kAnswerWaitMs);
    ASSERT_EQ(reply.bytes.size(), kPartNumberReplySize);
    ASSERT_EQ(decode_part_number(reply.bytes.data()), kPartNumber);
    ASSERT_TRUE(host_->write_frame(UploadRequest));
    ASSERT_EQ(host_->read_bytes(1, kAnswerWaitMs).bytes, Bytes{ACK});
  }

  std::unique_ptr<FirmwareImage> image_;
  std::unique_ptr<SimulatedController> sim_;
  std::unique_ptr<HostPort> host_;
};

TEST_F(SimulatorTest, WrongLineSpeedsAreReported) {
  // Speeds are swapped on purpose: the simulator still ACKs everything and reports one problem per
  // frame, in the order the frames came.
  begin_upload(B38400);
  host_->set_speed(B9600);
  for (std::uint32_t offset = 0; offset < image_->extent; offset += kBlockSize) {
    ASSERT_TRUE(host_->write_frame(build_block_frame(*image_, offset).bytes));
    ASSERT_EQ(host_->read_bytes(1, kAnswerWaitMs).bytes, Bytes{ACK});
  }
  ASSERT_TRUE(sim_->wait_finished(2000));
  const std::vector<std::string> expected = {
      "part-number request sent at 38400 baud, expected 9600",
      "upload request sent at 38400 baud, expected 9600",
      "block 0 sent at 9600 baud, expected 38400",
      "block 1 sent at 9600 baud, expected 38400",
      "block 2 sent at 9600 baud, expected 38400",
  };
  EXPECT_EQ(sim_->report().problems, expected);
}

TEST_F(SimulatorTest, BadChecksumIsNakedAndTheNextAttemptStartsWithRequests) {
  begin_upload(B9600);
  host_->set_speed(B38400);
  DataBlockFrame bad = build_block_frame(*image_, 0);
  // One byte of the frame is raised by 1; the expected problem text shows the frame's bytes then
  // add up to 0x01 instead of 0.
  bad.bytes[kBlockSize] = static_cast<std::uint8_t>(bad.bytes[kBlockSize] + 1);
  ASSERT_TRUE(host_->write_frame(bad.bytes));
  EXPECT_EQ(host_->read_bytes(1, kAnswerWaitMs).bytes, Bytes{NAK});

  SimReport report = sim_->report();
  EXPECT_EQ(report.bad_checksums, 1u);
  EXPECT_EQ(report.blocks, 0u);
  EXPECT_TRUE(report.image.empty());
  EXPECT_EQ(report.problems, std::vector<std::string>{"block 0: bytes add up to 0x01, not 0"});

  // After the NAK the host starts over; the loader must take requests again.
  begin_upload(B9600);
  // The earlier bad checksum stays counted in the report after the second, successful attempt.
  host_->set_speed(B38400);
  for (std::uint32_t offset = 0; offset < image_->extent; offset += kBlockSize) {
    ASSERT_TRUE(host_->write_frame(build_block_frame(*image_, offset).bytes));
    ASSERT_EQ(host_->read_bytes(1, kAnswerWaitMs).bytes, Bytes{ACK});
  }
  ASSERT_TRUE(sim_->wait_finished(2000));
  report = sim_->report();
  EXPECT_TRUE(report.completed);
  EXPECT_EQ(report.bad_checksums, 1u);
  EXPECT_EQ(report.image, sent_bytes(*image_));
}

TEST_F(SimulatorTest, BytesThatAreNoRequestAreSkippedAndReported) {
  host_->set_speed(B9600);
  // All four bytes are counted in one problem, and the request after them is still answered in
  // full.
  const Bytes junk = {0x00, 0x02, 0xFF, 0x13};  // a false start, then noise
  ASSERT_TRUE(host_->write_bytes(junk.data(), junk.size()));
  ASSERT_TRUE(host_->write_frame(PartNumberRequest));
  const Received reply = host_->read_bytes(kPartNumberReplySize, kAnswerWaitMs);
  ASSERT_EQ(reply.bytes.size(), kPartNumberReplySize);
  EXPECT_EQ(reply.bytes.front(), 0x02);
  EXPECT_EQ(reply.bytes.back(), 0x04);
  EXPECT_EQ(decode_part_number(reply.bytes.data()), kPartNumber);
  EXPECT_EQ(sim_->report().problems, std::vector<std::string>{"ignored 4 bytes that are no request"});
}

TEST_F(SimulatorTest, StoppingClosesTheTerminalEvenWithAnAnswerPending) {
  // The fixture's simulator is replaced by one that delays every answer by 60 s, so an answer is
  // still pending when stop() is called.
  sim_ = std::make_unique<SimulatedController>(slow(60000));
  ASSERT_TRUE(sim_->start());
  host_ = std::make_unique<HostPort>(sim_->port_name(), true);
  host_->set_speed(B9600);
  ASSERT_TRUE(host_->write_frame(PartNumberRequest));
  // Waits up to 200 × 5 ms = 1 s for the simulator to have read the request before stopping it.
  for (int i = 0; i < 200 && !sim_->report().part_number_requested; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(sim_->report().part_number_requested);
  sim_->stop();
  // The hangup must show within kAnswerWaitMs, long before the delayed answer would come.
  EXPECT_TRUE(host_->read_bytes(1, kAnswerWaitMs).hung_up);
  EXPECT_FALSE(sim_->finished());
}

// SetUp already started this simulator, so this is the second start.
TEST_F(SimulatorTest, StartsOnlyOnce) {
  std::string error;
  EXPECT_FALSE(sim_->start(&error));
  EXPECT_EQ(error, "the simulated controller was already started");
}

TEST(FaultNames, EveryFaultHasItsOwnNameThatReadsBack) {
  std::vector<std::string_view> names;
  for (Fault fault : kAllFaults) {
    const std::string_view name = fault_name(fault);
    EXPECT_EQ(fault_from_name(name), fault) << name;
    // Counting the name among those already seen catches two faults sharing one name.
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    names.push_back(name);
  }
  // Names that are not exactly a fault's name, the empty one included, give no fault.
  EXPECT_EQ(fault_from_name("hang-up"), std::nullopt);
  EXPECT_EQ(fault_from_name(""), std::nullopt);
}

}  // namespace
}  // namespace vantrel::sim
