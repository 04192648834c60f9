#include "platform/qt/qt_serial_port.h"

// Built on Unix systems only (Windows has platform/win32): the termios and
// ioctl calls below need no guard.

#include <QElapsedTimer>
#include <QSerialPortInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace vantrel {
namespace {

// Characters the transmitter may still hold after the driver's queue is
// empty (hardware FIFO, adapter buffers); waited for before closing.
constexpr std::uint32_t kTransmitterSlackChars = 64;
constexpr std::uint32_t kBitsPerChar = 10;  // start bit, 8 data bits, stop bit
constexpr unsigned long kDrainPollMs = 2;   // milliseconds between looks at the output queue

int remaining_ms(const QElapsedTimer& timer, int budget_ms) {
  return std::max(0, budget_ms - static_cast<int>(timer.elapsed()));
}

// Milliseconds the transmitter may need for the characters it still holds
// once the driver's queue is empty.
unsigned long transmitter_slack_ms(std::uint32_t baud) {
  return baud > 0 ? kTransmitterSlackChars * kBitsPerChar * 1000 / baud + 1 : 0;
}

// Whether the driver still holds output of ours.
bool output_queued(int fd) {
  int queued = 0;
  return ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0;
}

// Turns the driver's low-latency mode off again (we turned it on).
void restore_low_latency(int fd) {
#ifdef Q_OS_LINUX
  serial_struct info{};
  if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return;
  info.flags &= ~ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &info);
#else
  static_cast<void>(fd);
#endif
}

int g_closing = 0;  // ports handed to a BackgroundClose and not closed yet

// A port whose owner is done with it while its output may still be
// leaving: it looks at the driver's queue every kDrainPollMs from the event
// loop, waits the transmitter's slack, then closes the port, calls the
// port's `closed` and deletes itself; all within kDrainTimeoutMs.
class BackgroundClose final : public QObject {
 public:
  BackgroundClose(std::unique_ptr<QSerialPort> port, std::uint32_t baud, bool low_latency_set,
                  std::function<void()> closed)
      : port_(std::move(port)), baud_(baud), low_latency_set_(low_latency_set), closed_(std::move(closed)) {
    ++g_closing;
    since_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(0);
  }
  ~BackgroundClose() override {
    if (!done_) --g_closing;
  }
  BackgroundClose(const BackgroundClose&) = delete;
  BackgroundClose& operator=(const BackgroundClose&) = delete;

 private:
  void look() {
    const int left = remaining_ms(since_, kDrainTimeoutMs);
    if (!slack_started_ && left > 0 && output_queued(static_cast<int>(port_->handle()))) {
      timer_.start(static_cast<int>(kDrainPollMs));
      return;
    }
    if (!slack_started_ && left > 0 && baud_ > 0) {
      slack_started_ = true;
      timer_.start(static_cast<int>(std::min<unsigned long>(transmitter_slack_ms(baud_), static_cast<unsigned long>(left))));
      return;
    }
    if (low_latency_set_) restore_low_latency(static_cast<int>(port_->handle()));
    port_->close();
    done_ = true;
    --g_closing;
    if (closed_) closed_();
    deleteLater();
  }

  std::unique_ptr<QSerialPort> port_;
  std::uint32_t baud_;
  bool low_latency_set_;
  std::function<void()> closed_;
  QElapsedTimer since_;
  QTimer timer_;
  bool slack_started_ = false;
  bool done_ = false;  // closed; only the deletion is left
};


}  // namespace

int ports_closing_in_background() { return g_closing; }

QtSerialPort::QtSerialPort(std::unique_ptr<QSerialPort> port, PortClosing closing)
    : port_(std::move(port)), context_(std::make_unique<QObject>()), closing_(closing) {
  baud_ = static_cast<std::uint32_t>(port_->baudRate());
  // On a dead descriptor QSerialPort's read notifier fires again and again,
  // each time with an error; look at the device once the notifier has
  // returned (closing the port inside it is not safe).
  QObject::connect(port_.get(), &QSerialPort::errorOccurred, context_.get(), [this](QSerialPort::SerialPortError e) {
    if (e == QSerialPort::NoError || !failure_.empty()) return;
    QMetaObject::invokeMethod(context_.get(), [this] { device_gone(); }, Qt::QueuedConnection);
  });
}

QtSerialPort::~QtSerialPort() {
  // Drops the queued calls into this object; the device itself may outlive
  // it (a close in the background).
  wake_context_.reset();
  context_.reset();
  if (!port_->isOpen()) return;
  // Only our own output is waited for: a port that was only looked at, or
  // has sent nothing, closes at once.
  if (wrote_ && closing_ == PortClosing::Background) {
    port_->clearError();
    new BackgroundClose(std::move(port_), baud_, low_latency_set_, std::move(closed_));
    closed_ = nullptr;
    return;
  }
  if (wrote_) drain_output();
  restore_latency();
  port_->close();
}

bool QtSerialPort::device_gone() {
  if (!failure_.empty()) return true;
  if (!port_->isOpen()) return false;
  // A hung-up terminal reports POLLHUP (or POLLERR) for good, and a read
  // then returns nothing forever; a removed device the same or POLLNVAL.
  pollfd look{static_cast<int>(port_->handle()), POLLIN, 0};
  if (::poll(&look, 1, 0) <= 0 || (look.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
  int queued = 0;
  const bool queue_ok = ::ioctl(look.fd, FIONREAD, &queued) == 0;
  failure_ = queue_ok ? "the line was hung up" : std::strerror(errno);
  port_->close();
  return true;
}

bool QtSerialPort::wake_on_input(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (!wake_context_) {
    wake_context_ = std::make_unique<QObject>();
    QObject::connect(
        port_.get(), &QSerialPort::readyRead, wake_context_.get(),
        [this] {
          // The wake may end the upload and close this port: call a copy.
          const std::function<void()> call = wake_;
          if (call) call();
        },
        Qt::QueuedConnection);
  }
  request_low_latency();
  return true;
}

void QtSerialPort::request_low_latency() {
#ifdef Q_OS_LINUX
  if (low_latency_set_) return;
  serial_struct info{};
  // Drivers that know no serial settings (pseudo-terminals) refuse the query.
  if (::ioctl(port_->handle(), TIOCGSERIAL, &info) != 0) return;
  if ((info.flags & ASYNC_LOW_LATENCY) != 0) return;  // on already; not ours to turn off
  info.flags |= ASYNC_LOW_LATENCY;
  low_latency_set_ = ::ioctl(port_->handle(), TIOCSSERIAL, &info) == 0;
#endif
}

void QtSerialPort::restore_latency() {
  if (!low_latency_set_) return;
  low_latency_set_ = false;
  restore_low_latency(static_cast<int>(port_->handle()));
}

namespace {

// The termios code of the speeds the protocol uses; 0 for others.
speed_t speed_code(std::uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 38400: return B38400;
    default: return 0;
  }
}

}  // namespace

bool QtSerialPort::line_is(std::uint32_t baud) const {
  // The sequence sets the block speed again after every ACK. Rewriting
  // unchanged settings is not free: a USB adapter's driver may send the
  // device a control request for each of them.
  const speed_t code = speed_code(baud);
  termios now{};
  if (code == 0 || ::tcgetattr(port_->handle(), &now) != 0) return false;
  return ::cfgetospeed(&now) == code && ::cfgetispeed(&now) == code && (now.c_cflag & CSIZE) == CS8 &&
         (now.c_cflag & (PARENB | CSTOPB)) == 0;
}

void QtSerialPort::set_line(std::uint32_t baud) {
  if (device_gone()) return;
  if (line_is(baud)) {
    baud_ = baud;
    return;
  }
  // Only the speed and the character format; flow control stays as it is.
  port_->setBaudRate(static_cast<qint32>(baud));
  port_->setDataBits(QSerialPort::Data8);
  port_->setParity(QSerialPort::NoParity);
  port_->setStopBits(QSerialPort::OneStop);
  port_->clearError();
  baud_ = baud;
}

IoResult QtSerialPort::write_bytes(const std::uint8_t* data, std::size_t count) {
  if (device_gone()) return IoResult{false, 0};
  const qint64 queued = port_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
  if (queued > 0) wrote_ = true;
  if (queued < 0) {
    port_->clearError();
    return IoResult{false, 0};
  }
  // QSerialPort keeps written bytes in its own buffer until an event loop or
  // a wait hands them to the system: hand them over now.
  QElapsedTimer timer;
  timer.start();
  bool failed = false;
  while (port_->bytesToWrite() > 0 && !failed) {
    if (!port_->waitForBytesWritten(remaining_ms(timer, kWriteTimeoutMs))) {
      failed = port_->error() != QSerialPort::TimeoutError || remaining_ms(timer, kWriteTimeoutMs) == 0;
    }
  }
  const qint64 left = port_->bytesToWrite();
  const bool call_ok = left == 0 || port_->error() == QSerialPort::TimeoutError;
  if (left > 0) {
    // Whatever did not go out is dropped: the caller sends the whole frame again.
    port_->clear(QSerialPort::Output);
  }
  port_->clearError();
  return IoResult{call_ok, static_cast<std::size_t>(queued - left)};
}

void QtSerialPort::pull_input() {
  if (!failure_.empty()) return;
  // With no event loop running, QSerialPort fills its read buffer only when
  // asked to wait; a wait of 0 ms takes what has arrived and returns at once.
  port_->waitForReadyRead(0);
  port_->clearError();
}

std::size_t QtSerialPort::bytes_waiting() {
  pull_input();
  if (device_gone()) return 0;
  return static_cast<std::size_t>(port_->bytesAvailable());
}

IoResult QtSerialPort::read_bytes(std::uint8_t* buffer, std::size_t count) {
  if (device_gone()) return IoResult{false, 0};
  if (static_cast<std::size_t>(port_->bytesAvailable()) < count) pull_input();
  const qint64 n = port_->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(count));
  if (n < 0) {
    port_->clearError();
    return IoResult{false, 0};
  }
  return IoResult{true, static_cast<std::size_t>(n)};
}

void QtSerialPort::discard_input() {
  if (device_gone()) return;
  // Both QSerialPort's own buffer and the driver's input queue.
  port_->clear(QSerialPort::Input);
  port_->clearError();
}

void QtSerialPort::drain_output() {
  QElapsedTimer timer;
  timer.start();
  while (port_->bytesToWrite() > 0 && remaining_ms(timer, kDrainTimeoutMs) > 0) {
    if (!port_->waitForBytesWritten(remaining_ms(timer, kDrainTimeoutMs)) &&
        port_->error() != QSerialPort::TimeoutError) {
      break;
    }
  }
  // The driver's output queue, then the characters the transmitter may hold.
  while (output_queued(static_cast<int>(port_->handle())) && remaining_ms(timer, kDrainTimeoutMs) > 0) {
    QThread::msleep(kDrainPollMs);
  }
  if (baud_ > 0) {
    QThread::msleep(std::min<unsigned long>(transmitter_slack_ms(baud_),
                                            static_cast<unsigned long>(remaining_ms(timer, kDrainTimeoutMs))));
  }
  port_->clearError();
}

std::vector<std::string> QtPortProvider::list_serial_ports() {
  std::vector<std::string> names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    names.push_back(info.portName().toStdString());
  }
  std::sort(names.begin(), names.end(), port_name_less);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

OpenResult QtPortProvider::open_port(const std::string& name) {
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(QString::fromStdString(name));
  port->setBaudRate(static_cast<qint32>(9600));
  port->setDataBits(QSerialPort::Data8);
  port->setParity(QSerialPort::NoParity);
  port->setStopBits(QSerialPort::OneStop);
  // Opening is exclusive: QSerialPort locks the device against other openers.
  if (name.empty() || !port->open(QIODevice::ReadWrite)) {
    std::string reason = name.empty() ? "No port name" : port->errorString().toStdString();
    return OpenResult{nullptr, std::move(reason)};
  }
  // Bytes queued before the open (a boot banner, an earlier session's
  // leftovers) are not the controller's answer to anything we send.
  port->clear(QSerialPort::Input);
  port->clearError();
  return OpenResult{std::make_unique<QtSerialPort>(std::move(port), closing_), {}};
}

bool QtPortProvider::probe_port(const std::string& name) {
  // Opened and closed as it is: QSerialPort would set the line (speed,
  // raw mode) of a port that someone else may be using, and the probe only
  // asks whether the port could be had.
  if (name.empty()) return false;
  const std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Another program that opened it exclusively (as open_port does) keeps
  // others out, but not a superuser; ask.
  int exclusive = 0;
#ifdef TIOCGEXCL
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = 0;
#endif
  const bool free = ::isatty(fd) == 1 && exclusive == 0;
  ::close(fd);
  return free;
}

bool port_name_less(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t i_end = i;
      std::size_t j_end = j;
      while (i_end < a.size() && digit(a[i_end])) ++i_end;
      while (j_end < b.size() && digit(b[j_end])) ++j_end;
      // Compare by value: skip leading zeros, then the longer run is larger.
      std::size_t i_start = i;
      std::size_t j_start = j;
      while (i_start + 1 < i_end && a[i_start] == '0') ++i_start;
      while (j_start + 1 < j_end && b[j_start] == '0') ++j_start;
      const std::string_view da(a.data() + i_start, i_end - i_start);
      const std::string_view db(b.data() + j_start, j_end - j_start);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal by value ("ttyS01" vs "ttyS1"): plain text decides
}

}  // namespace vantrel
