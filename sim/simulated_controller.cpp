#include "sim/simulated_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/controller_frames.h"

namespace vantrel::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 512;         // bytes per read from the terminal
constexpr std::uint64_t kBitsPerByte = 10;      // start bit, 8 data bits, stop bit
constexpr int kWriteRetryMs = 5;                // ms between tries when the terminal is full
constexpr int kErrorBackoffMs = 10;             // ms before polling again after a terminal error
constexpr milliseconds kStaleSettleTime{1000};  // longest wait for queued junk to reach the host side

// Line speed in bits per second of a termios speed code; 0 when unknown.
std::uint32_t baud_of(speed_t code) {
  switch (code) {
    case B0: return 0;
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
#ifdef B460800
    case B460800: return 460800;
#endif
#ifdef B921600
    case B921600: return 921600;
#endif
    default: return 0;
  }
}

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

template <std::size_t N>
bool is_prefix_of(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, N>& frame) {
  return bytes.size() <= N && std::equal(bytes.begin(), bytes.end(), frame.begin());
}

// Where the loader is in an upload: requests are parsed until the upload
// request has been accepted; from then on every byte belongs to a block.
enum class Phase {
  Requests,  // expecting PartNumberRequest or UploadRequest
  Blocks,    // expecting 257-byte data blocks
  Silent,    // gone mute: input is read and dropped
  Closed,    // the terminal was hung up
};

// Bytes due to be written to the host at a given time.
struct Pending {
  SteadyClock::time_point due;
  std::vector<std::uint8_t> bytes;
  bool completes = false;  // the ACK of the all-0xFF block
};

}  // namespace

struct SimulatedController::Impl {
  explicit Impl(SimOptions opts) : options(std::move(opts)) {}

  const SimOptions options;

  // Set by start() before the worker runs and cleared by stop() after it
  // has been joined; the worker closes them itself when it hangs up.
  int master = -1;
  int slave = -1;  // kept open so that the host closing its side never hangs up the master
  int wake_read = -1;
  int wake_write = -1;
  std::string name;
  std::thread worker;
  bool started = false;

  mutable std::mutex mutex;
  std::condition_variable changed;
  SimReport shared;  // guarded by mutex

  // Worker-only state.
  Phase phase = Phase::Requests;
  std::vector<std::uint8_t> frame;  // bytes of the frame being received
  std::size_t ignored = 0;          // bytes dropped while looking for a request
  std::uint32_t block_index = 0;    // block frames received in this upload
  std::deque<Pending> outbox;

  bool open_terminal(std::string* error);
  void close_all();
  void run();
  void feed(const std::uint8_t* data, std::size_t count);
  void feed_request_byte(std::uint8_t byte);
  void on_part_number_request();
  void on_upload_request();
  void on_block();
  void hang_up();
  bool write_due();

  std::uint32_t line_speed();
  void check_speed(const std::string& what, std::uint32_t expected);
  SteadyClock::time_point answer_time(std::size_t wire_bytes, std::uint32_t extra_ms);
  void send(std::vector<std::uint8_t> bytes, SteadyClock::time_point due, bool completes = false);

  template <typename F>
  void update(F&& change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change(shared);
    }
    changed.notify_all();
  }
  void add_problem(std::string problem) {
    update([&](SimReport& r) { r.problems.push_back(std::move(problem)); });
  }
};

bool SimulatedController::Impl::open_terminal(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = system_error(what);
    close_all();
    return false;
  };
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail("cannot create a pseudo-terminal");
  if (::grantpt(master) != 0) return fail("grantpt");
  if (::unlockpt(master) != 0) return fail("unlockpt");
  char path[128];
  if (::ptsname_r(master, path, sizeof path) != 0) return fail("ptsname");
  name = path;

  // Raw from the start, so that no echo or line editing ever touches the
  // frames, whatever the host sets later.
  termios settings{};
  if (::tcgetattr(master, &settings) != 0) return fail("tcgetattr on " + name);
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(master, TCSANOW, &settings) != 0) return fail("tcsetattr on " + name);

  slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail("cannot open " + name);
  const int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl on the master of " + name);

  int wake[2];
  if (::pipe(wake) != 0) return fail("pipe");
  wake_read = wake[0];
  wake_write = wake[1];
  return true;
}

void SimulatedController::Impl::close_all() {
  close_fd(master);
  close_fd(slave);
  close_fd(wake_read);
  close_fd(wake_write);
}

std::uint32_t SimulatedController::Impl::line_speed() {
  termios settings{};
  if (slave < 0 || ::tcgetattr(slave, &settings) != 0) return 0;
  return baud_of(::cfgetospeed(&settings));
}

void SimulatedController::Impl::check_speed(const std::string& what, std::uint32_t expected) {
  const std::uint32_t baud = line_speed();
  if (baud != expected) {
    add_problem(what + " sent at " + std::to_string(baud) + " baud, expected " + std::to_string(expected));
  }
}

SteadyClock::time_point SimulatedController::Impl::answer_time(std::size_t wire_bytes, std::uint32_t extra_ms) {
  microseconds wait = milliseconds(extra_ms);
  if (options.fault == Fault::SlowAnswer) wait += milliseconds(options.delay_ms);
  if (options.wire_time) {
    const std::uint32_t baud = line_speed();
    if (baud > 0) wait += microseconds(wire_bytes * kBitsPerByte * 1000000u / baud);
  }
  return SteadyClock::now() + wait;
}

void SimulatedController::Impl::send(std::vector<std::uint8_t> bytes, SteadyClock::time_point due, bool completes) {
  // Answers leave in the order they were given, whatever their delays.
  if (!outbox.empty()) due = std::max(due, outbox.back().due);
  outbox.push_back(Pending{due, std::move(bytes), completes});
}

void SimulatedController::Impl::feed(const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count && phase != Phase::Closed; ++i) {
    switch (phase) {
      case Phase::Requests:
        feed_request_byte(data[i]);
        break;
      case Phase::Blocks:
        frame.push_back(data[i]);
        if (frame.size() == kBlockFrameSize) on_block();
        break;
      case Phase::Silent:
      case Phase::Closed:
        break;
    }
  }
  if (ignored > 0) {
    add_problem("ignored " + std::to_string(ignored) + " bytes that are no request");
    ignored = 0;
  }
}

void SimulatedController::Impl::feed_request_byte(std::uint8_t byte) {
  frame.push_back(byte);
  while (!frame.empty()) {
    const bool part_number = is_prefix_of(frame, PartNumberRequest);
    const bool upload = is_prefix_of(frame, UploadRequest);
    if (part_number && frame.size() == PartNumberRequest.size()) {
      frame.clear();
      on_part_number_request();
      return;
    }
    if (upload && frame.size() == UploadRequest.size()) {
      frame.clear();
      on_upload_request();
      return;
    }
    if (part_number || upload) return;  // a request so far: wait for the rest
    // Not the start of any request: drop one byte and look again.
    frame.erase(frame.begin());
    ++ignored;
  }
}

void SimulatedController::Impl::on_part_number_request() {
  check_speed("part-number request", kRequestBaud);
  update([](SimReport& r) { r.part_number_requested = true; });
  if (options.fault == Fault::NeverAnswer) return;

  const PartNumberReply encoded = encode_part_number_reply(options.part_number);
  std::vector<std::uint8_t> reply(encoded.begin(), encoded.end());
  const SteadyClock::time_point due = answer_time(PartNumberRequest.size() + reply.size(), 0);
  if (options.fault == Fault::SplitReply) {
    const std::size_t pieces = std::clamp<std::size_t>(options.pieces, 1, reply.size());
    const std::size_t piece_size = (reply.size() + pieces - 1) / pieces;
    std::size_t at = 0;
    for (std::size_t i = 0; at < reply.size(); ++i, at += piece_size) {
      const std::size_t end = std::min(reply.size(), at + piece_size);
      send(std::vector<std::uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(at),
                                     reply.begin() + static_cast<std::ptrdiff_t>(end)),
           due + milliseconds(i * options.piece_gap_ms));
    }
    return;
  }
  if (options.fault == Fault::ExtraBytesAfterReply) {
    reply.insert(reply.end(), options.extra.begin(), options.extra.end());
  }
  send(std::move(reply), due);
}

void SimulatedController::Impl::on_upload_request() {
  check_speed("upload request", kRequestBaud);
  // Every upload request starts a new image.
  update([](SimReport& r) {
    r.upload_requested = true;
    r.completed = false;
    r.blocks = 0;
    r.image.clear();
  });
  switch (options.fault) {
    case Fault::NeverAnswer:
      return;
    case Fault::NakUploadRequest:
      send({NAK}, answer_time(UploadRequest.size() + 1, 0));
      return;
    case Fault::GarbageAnswer:
      send(options.extra, answer_time(UploadRequest.size() + options.extra.size(), 0));
      return;
    default:
      if (options.fault == Fault::DoubleAck) {
        send({ACK, ACK}, answer_time(UploadRequest.size() + 2, 0));
      } else {
        send({ACK}, answer_time(UploadRequest.size() + 1, 0));
      }
      phase = Phase::Blocks;
      block_index = 0;
      return;
  }
}

void SimulatedController::Impl::on_block() {
  const std::uint32_t index = block_index++;
  check_speed("block " + std::to_string(index), kBlockBaud);
  if (options.fault == Fault::HangUpAtBlock && index == options.block) {
    hang_up();
    return;
  }
  if (options.fault == Fault::SilentAtBlock && index == options.block) {
    phase = Phase::Silent;
    frame.clear();
    return;
  }

  std::vector<std::uint8_t> data;
  data.swap(frame);
  const SteadyClock::time_point due = answer_time(kBlockFrameSize + 1, options.flash_write_ms);
  const std::uint8_t sum = static_cast<std::uint8_t>(256u - block_checksum(data.data(), data.size()));
  // After a NAK the host gives the upload up; a new attempt begins with requests.
  if (sum != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "block %u: bytes add up to 0x%02X, not 0", static_cast<unsigned>(index),
                  static_cast<unsigned>(sum));
    add_problem(text);
    update([](SimReport& r) { ++r.bad_checksums; });
    send({NAK}, due);
    phase = Phase::Requests;
    return;
  }
  if ((options.fault == Fault::NakBlock || options.fault == Fault::DoubleAckThenNak) && index == options.block) {
    send({NAK}, due);
    phase = Phase::Requests;
    return;
  }

  const bool last = std::all_of(data.begin(), data.begin() + kBlockSize, [](std::uint8_t b) { return b == 0xFF; });
  update([&](SimReport& r) {
    ++r.blocks;
    r.image.insert(r.image.end(), data.begin(), data.begin() + kBlockSize);
  });
  // The host does not wait for the last ACK, but a loader sends it anyway.
  const bool doubled = options.fault == Fault::DoubleAck || (options.fault == Fault::DoubleAckThenNak && index == 0);
  send(doubled ? std::vector<std::uint8_t>{ACK, ACK} : std::vector<std::uint8_t>{ACK}, due, last);
  if (last) phase = Phase::Requests;
}

void SimulatedController::Impl::hang_up() {
  close_fd(master);
  close_fd(slave);
  outbox.clear();
  frame.clear();
  phase = Phase::Closed;
  update([](SimReport& r) { r.hung_up = true; });
}

// Writes what is due; false when the terminal took only part of it.
bool SimulatedController::Impl::write_due() {
  const SteadyClock::time_point now = SteadyClock::now();
  while (!outbox.empty() && outbox.front().due <= now) {
    Pending& next = outbox.front();
    const ssize_t written = ::write(master, next.bytes.data(), next.bytes.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EINTR) return false;
      add_problem(system_error("write to " + name));
      outbox.clear();
      return true;
    }
    next.bytes.erase(next.bytes.begin(), next.bytes.begin() + written);
    if (!next.bytes.empty()) return false;
    if (next.completes) update([](SimReport& r) { r.completed = true; });
    outbox.pop_front();
  }
  return true;
}

void SimulatedController::Impl::run() {
  bool backlog = false;  // the terminal refused part of a due answer
  while (phase != Phase::Closed) {
    // Answers are due to the microsecond (wire time): wait with a timeout
    // that fine, so that the simulated controller is never late by the
    // rounding of a millisecond timeout.
    timespec wait{};
    const timespec* timeout = nullptr;
    if (backlog) {
      wait.tv_nsec = kWriteRetryMs * 1000000L;
      timeout = &wait;
    } else if (!outbox.empty()) {
      const auto left = std::max(std::chrono::nanoseconds(0),
                                 std::chrono::ceil<std::chrono::nanoseconds>(outbox.front().due - SteadyClock::now()));
      wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
      timeout = &wait;
    }
    pollfd fds[2] = {{master, POLLIN, 0}, {wake_read, POLLIN, 0}};
    const int ready = ::ppoll(fds, 2, timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      add_problem(system_error("poll on " + name));
      return;
    }
    if (ready > 0 && fds[1].revents != 0) return;  // stop() was called
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint8_t buffer[kReadChunk];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        feed(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        std::this_thread::sleep_for(milliseconds(kErrorBackoffMs));
      }
    } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      // Our own slave side stays open, so this should not last; do not spin.
      std::this_thread::sleep_for(milliseconds(kErrorBackoffMs));
    }
    if (phase != Phase::Closed) backlog = !write_due();
  }
}

SimulatedController::SimulatedController(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SimulatedController::~SimulatedController() { stop(); }

bool SimulatedController::start(std::string* error) {
  if (impl_->started) {
    if (error) *error = "the simulated controller was already started";
    return false;
  }
  if (!impl_->open_terminal(error)) return false;
  impl_->started = true;

  if (impl_->options.fault == Fault::StaleBytes && !impl_->options.extra.empty()) {
    const std::vector<std::uint8_t>& junk = impl_->options.extra;
    std::size_t sent = 0;
    while (sent < junk.size()) {
      const ssize_t n = ::write(impl_->master, junk.data() + sent, junk.size() - sent);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        if (error) *error = system_error("cannot queue stale bytes on " + impl_->name);
        impl_->close_all();
        return false;
      }
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    // The terminal hands written bytes on asynchronously: wait until they
    // are queued on the host's side, so that a host opening the port right
    // away finds them there (and its flush can discard them).
    const auto give_up = SteadyClock::now() + kStaleSettleTime;
    int queued = 0;
    while (::ioctl(impl_->slave, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) < junk.size() &&
           SteadyClock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
  return true;
}

void SimulatedController::stop() {
  if (impl_->worker.joinable()) {
    const char wake = 1;
    while (::write(impl_->wake_write, &wake, 1) < 0 && errno == EINTR) {
    }
    impl_->worker.join();
  }
  impl_->close_all();
}

std::string SimulatedController::port_name() const { return impl_->name; }

bool SimulatedController::wait_finished(std::uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, milliseconds(timeout_ms),
                                 [&] { return impl_->shared.completed || impl_->shared.hung_up; });
}

bool SimulatedController::finished() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->shared.completed || impl_->shared.hung_up;
}

SimReport SimulatedController::report() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->shared;
}

std::string_view fault_name(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::StaleBytes: return "stale-bytes";
    case Fault::NakUploadRequest: return "nak-upload-request";
    case Fault::NakBlock: return "nak-block";
    case Fault::NeverAnswer: return "never-answer";
    case Fault::SlowAnswer: return "slow-answer";
    case Fault::SplitReply: return "split-reply";
    case Fault::ExtraBytesAfterReply: return "extra-bytes-after-reply";
    case Fault::GarbageAnswer: return "garbage-answer";
    case Fault::SilentAtBlock: return "silent-at-block";
    case Fault::HangUpAtBlock: return "hang-up-at-block";
    case Fault::DoubleAck: return "double-ack";
    case Fault::DoubleAckThenNak: return "double-ack-then-nak";
  }
  return "unknown";
}

std::optional<Fault> fault_from_name(std::string_view name) {
  for (Fault fault : kAllFaults) {
    if (fault_name(fault) == name) return fault;
  }
  return std::nullopt;
}

}  // namespace vantrel::sim
