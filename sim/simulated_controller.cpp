// The simulated controller's terminal side: the pseudo-terminal, the worker
// thread that reads the host's bytes and writes the answers when they are
// due, and the report shared with the caller's thread. What is answered,
// and when, is sim/loader_behaviour.
#include "sim/simulated_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace vantrel::sim {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 512;         // bytes per read from the terminal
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

}  // namespace

struct SimulatedController::Impl final : LoaderBehaviour::Terminal {
  explicit Impl(SimOptions opts) : options(std::move(opts)), behaviour(options, *this) {}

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
  LoaderBehaviour behaviour;

  bool open_terminal(std::string* error);
  void close_all();
  void run();
  bool write_due();

  std::uint32_t line_speed() override;
  void close_terminal() override {
    close_fd(master);
    close_fd(slave);
  }
  void update_report(const std::function<void(SimReport&)>& change) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change(shared);
    }
    changed.notify_all();
  }
  void add_problem(std::string problem) {
    update_report([&](SimReport& r) { r.problems.push_back(std::move(problem)); });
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

// Writes what is due; false when the terminal took only part of it.
bool SimulatedController::Impl::write_due() {
  const SteadyClock::time_point now = SteadyClock::now();
  while (!behaviour.outbox().empty() && behaviour.outbox().front().due <= now) {
    PendingAnswer& next = behaviour.outbox().front();
    const ssize_t written = ::write(master, next.bytes.data(), next.bytes.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EINTR) return false;
      add_problem(system_error("write to " + name));
      behaviour.outbox().clear();
      return true;
    }
    next.bytes.erase(next.bytes.begin(), next.bytes.begin() + written);
    if (!next.bytes.empty()) return false;
    if (next.completes) update_report([](SimReport& r) { r.completed = true; });
    behaviour.outbox().pop_front();
  }
  return true;
}

void SimulatedController::Impl::run() {
  bool backlog = false;  // the terminal refused part of a due answer
  while (!behaviour.closed()) {
    // Answers are due to the microsecond (wire time): wait with a timeout
    // that fine, so that the simulated controller is never late by the
    // rounding of a millisecond timeout.
    timespec wait{};
    const timespec* timeout = nullptr;
    if (backlog) {
      wait.tv_nsec = kWriteRetryMs * 1000000L;
      timeout = &wait;
    } else if (!behaviour.outbox().empty()) {
      const auto left = std::max(std::chrono::nanoseconds(0),
                                 std::chrono::ceil<std::chrono::nanoseconds>(behaviour.outbox().front().due - SteadyClock::now()));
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
        behaviour.feed(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        std::this_thread::sleep_for(milliseconds(kErrorBackoffMs));
      }
    } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      // Our own slave side stays open, so this should not last; do not spin.
      std::this_thread::sleep_for(milliseconds(kErrorBackoffMs));
    }
    if (!behaviour.closed()) backlog = !write_due();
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

}  // namespace vantrel::sim
