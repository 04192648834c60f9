// The Qt serial port adapter against a raw pseudo-terminal: the test holds
// the master side and plays the wire; the adapter opens the slave side.
#include "platform/qt/qt_serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// QSerialPort sets up socket notifiers at open, which want an application object.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "qt_serial_port_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class RawPty {
 public:
  RawPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_path_ = ptsname(master_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~RawPty() { hang_up(); }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  const std::string& slave_path() const { return slave_path_; }

  void send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything that arrives until `count` bytes are there or 2 s have passed.
  std::string receive(std::size_t count) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // The slave's line settings, as seen from the master side.
  termios line() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  void set_line(const termios& t) { ASSERT_EQ(tcsetattr(master_, TCSANOW, &t), 0) << strerror(errno); }

  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// Bytes sent by the master side take a moment to reach the slave's queue.
std::size_t wait_for_input(SerialPort& port, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t waiting = 0;
  while ((waiting = port.bytes_waiting()) < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return waiting;
}

std::string read_all(SerialPort& port, std::size_t count) {
  std::string got(count, '\0');
  const IoResult r = port.read_bytes(reinterpret_cast<std::uint8_t*>(got.data()), count);
  EXPECT_TRUE(r.ok);
  got.resize(r.count);
  return got;
}

class QtSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal available"; }

  PortHandle open() {
    OpenResult opened = provider_.open_port(pty_.slave_path());
    EXPECT_NE(opened.port, nullptr) << opened.reason;
    return std::move(opened.port);
  }

  RawPty pty_;
  QtPortProvider provider_;
};

TEST_F(QtSerialPortTest, InputQueuedBeforeTheOpenIsDiscarded) {
  // A boot banner from the controller while nobody had the port open...
  pty_.send("BOOT BANNER\r\n");
  // ...and bytes an earlier opener left unread.
  {
    const int earlier = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(earlier, 0);
    pty_.send("LEFTOVER");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(earlier);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  PortHandle port = open();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->bytes_waiting(), 0u);

  pty_.send("\x06");
  ASSERT_EQ(wait_for_input(*port, 1), 1u);
  EXPECT_EQ(read_all(*port, 16), "\x06");
}

TEST_F(QtSerialPortTest, ReadsTakeOnlyWhatHasArrived) {
  PortHandle port = open();
  ASSERT_NE(port, nullptr);

  // Nothing there: a read returns at once with nothing (a blocking read would hang here).
  EXPECT_EQ(port->bytes_waiting(), 0u);
  EXPECT_EQ(read_all(*port, 21), "");

  // A reply in two pieces: each read delivers what is there, no more.
  pty_.send("0123456");
  ASSERT_EQ(wait_for_input(*port, 7), 7u);
  EXPECT_EQ(read_all(*port, 21), "0123456");
  EXPECT_EQ(read_all(*port, 14), "");
  pty_.send("789ABCDEFGHIJK+extra");
  ASSERT_EQ(wait_for_input(*port, 20), 20u);
  EXPECT_EQ(read_all(*port, 14), "789ABCDEFGHIJK");
  EXPECT_EQ(port->bytes_waiting(), 6u);
  EXPECT_EQ(read_all(*port, 1), "+");
  EXPECT_EQ(port->bytes_waiting(), 5u);
}

TEST_F(QtSerialPortTest, DiscardInputDropsBothBuffers) {
  PortHandle port = open();
  ASSERT_NE(port, nullptr);
  pty_.send("\x06\x06");
  ASSERT_EQ(wait_for_input(*port, 2), 2u);  // now in the adapter's own buffer
  pty_.send("\x15late");                     // still in the driver's queue
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  port->discard_input();
  EXPECT_EQ(port->bytes_waiting(), 0u);
  EXPECT_EQ(port->failure(), "");

  pty_.send("\x06");
  ASSERT_EQ(wait_for_input(*port, 1), 1u);
  EXPECT_EQ(read_all(*port, 16), "\x06");
}

TEST_F(QtSerialPortTest, WrittenBytesReachTheWireEvenWhenClosedAtOnce) {
  PortHandle port = open();
  ASSERT_NE(port, nullptr);
  std::vector<std::uint8_t> frame(257);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);

  const IoResult r = port->write_bytes(frame.data(), frame.size());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, frame.size());
  const IoResult second = port->write_bytes(frame.data(), 17);
  EXPECT_EQ(second.count, 17u);
  close_port(port);
  EXPECT_EQ(port, nullptr);

  const std::string got = pty_.receive(frame.size() + 17);
  ASSERT_EQ(got.size(), frame.size() + 17);
  const std::vector<std::uint8_t> wire(got.begin(), got.end());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), wire.begin()));
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 17, wire.begin() + 257));
}

TEST_F(QtSerialPortTest, OpenSetsRaw9600EightNoneOne) {
  termios odd = pty_.line();
  cfsetispeed(&odd, B1200);
  cfsetospeed(&odd, B1200);
  odd.c_cflag |= CSTOPB;  // (a pseudo-terminal keeps 8 data bits and no parity by itself)
  odd.c_lflag |= ICANON | ECHO;
  pty_.set_line(odd);

  PortHandle port = open();
  ASSERT_NE(port, nullptr);
  const termios t = pty_.line();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "not raw";
}

struct LineCase {
  std::uint32_t baud;
  speed_t speed;
  tcflag_t flow;  // flow-control bits set on the line before set_line
};

class SetLineTest : public QtSerialPortTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SetLineTest, ChangesSpeedAndFormatButNotFlowControl) {
  const LineCase c = GetParam();
  PortHandle port = open();
  ASSERT_NE(port, nullptr);

  termios before = pty_.line();
  before.c_cflag = (before.c_cflag & ~CRTSCTS) | CSTOPB | (c.flow & CRTSCTS);
  before.c_iflag = (before.c_iflag & ~(IXON | IXOFF)) | (c.flow & (IXON | IXOFF));
  pty_.set_line(before);

  port->set_line(c.baud);
  const termios after = pty_.line();
  EXPECT_EQ(cfgetospeed(&after), c.speed);
  EXPECT_EQ(cfgetispeed(&after), c.speed);
  EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(after.c_cflag & CRTSCTS, c.flow & CRTSCTS);
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF), c.flow & (IXON | IXOFF));
}

INSTANTIATE_TEST_SUITE_P(Speeds, SetLineTest,
                         ::testing::Values(LineCase{38400, B38400, CRTSCTS},
                                           LineCase{9600, B9600, CRTSCTS},
                                           LineCase{38400, B38400, IXON | IXOFF},
                                           LineCase{9600, B9600, 0}),
                         [](const auto& each) {
                           const tcflag_t flow = each.param.flow;
                           return std::to_string(each.param.baud) + "_" +
                                  (flow == CRTSCTS ? "RtsCts" : flow == 0 ? "NoFlowControl" : "XonXoff");
                         });

TEST_F(QtSerialPortTest, AHungUpLineFailsWithoutBlockingAndGivesTheReason) {
  const struct {
    const char* name;
    bool event_loop;  // whether the event loop runs between the hang-up and the calls
  } cases[] = {{"seen at the next call", false}, {"seen from the event loop", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPty pty;
    ASSERT_TRUE(pty.ok());
    OpenResult opened = provider_.open_port(pty.slave_path());
    ASSERT_NE(opened.port, nullptr) << opened.reason;
    PortHandle port = std::move(opened.port);
    EXPECT_EQ(port->failure(), "");
    pty.hang_up();

    if (c.event_loop) {
      // The read notifier sees the hang-up; the adapter looks and closes
      // the descriptor without being called.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < until && port->failure().empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      EXPECT_EQ(port->failure(), "Input/output error");
    }
    const std::uint8_t frame[9] = {2, 0xFF, 0xF0, '0', '1', 0x9F, '9', '3', 4};
    const IoResult w = port->write_bytes(frame, sizeof frame);
    EXPECT_FALSE(w.ok && w.count == sizeof frame);
    EXPECT_EQ(port->bytes_waiting(), 0u);
    std::uint8_t byte = 0;
    EXPECT_EQ(port->read_bytes(&byte, 1).count, 0u);
    EXPECT_EQ(port->failure(), "Input/output error");
    port->discard_input();
    port->set_line(38400);
    close_port(port);
  }
}

// Runs the event loop until `done` holds or 2 s have passed.
template <typename F>
bool process_events_until(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

TEST_F(QtSerialPortTest, WakesFromTheEventLoopWhenInputArrives) {
  PortHandle port = open();
  ASSERT_NE(port, nullptr);
  int wakes = 0;
  bool woken_inside_a_call = false;
  bool in_call = false;
  EXPECT_TRUE(port->wake_on_input([&] {
    ++wakes;
    woken_inside_a_call = woken_inside_a_call || in_call;
  })) << "the Qt port wakes the sequence itself: no wake poll";
  // A pseudo-terminal has no low-latency setting: the request is skipped, nothing else changes.
  EXPECT_FALSE(static_cast<QtSerialPort&>(*port).low_latency_set());

  pty_.send("\x06");
  ASSERT_TRUE(process_events_until([&] { return wakes > 0; })) << "no wake for the arriving byte";
  in_call = true;
  EXPECT_EQ(port->bytes_waiting(), 1u);
  EXPECT_EQ(read_all(*port, 1), "\x06");
  in_call = false;
  EXPECT_FALSE(woken_inside_a_call);

  // Input that a port call has already taken in still wakes, from the loop.
  pty_.send("\x15");
  in_call = true;
  ASSERT_EQ(wait_for_input(*port, 1), 1u);
  in_call = false;
  const int before = wakes;
  EXPECT_TRUE(process_events_until([&] { return wakes > before; }));
  EXPECT_FALSE(woken_inside_a_call);

  // A wake still queued when the port closes is dropped.
  pty_.send("\x06");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  port->bytes_waiting();  // takes the byte in and queues a wake
  const int at_close = wakes;
  close_port(port);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(wakes, at_close);
}

// Closing waits until the output has left. By default that happens where
// the port is closed; in the background (a station serving many ports) the
// loop goes on, and the port closes, and says so, from the loop.
TEST_F(QtSerialPortTest, ClosesWhereItIsClosedOrInTheBackgroundFromTheLoop) {
  const std::string frame(262, '\x5A');
  const auto write_frame = [&](SerialPort& port) {
    const IoResult r = port.write_bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, frame.size());
  };
  {
    PortHandle port = open();
    ASSERT_NE(port, nullptr);
    int closed = 0;
    port->when_closed([&] { ++closed; });
    write_frame(*port);
    close_port(port);
    EXPECT_EQ(closed, 1) << "closed when close_port returns";
    EXPECT_EQ(ports_closing_in_background(), 0);
    EXPECT_EQ(pty_.receive(frame.size()), frame);
  }
  {
    QtPortProvider background(PortClosing::Background);
    OpenResult opened = background.open_port(pty_.slave_path());
    ASSERT_NE(opened.port, nullptr) << opened.reason;
    PortHandle port = std::move(opened.port);
    int closed = 0;
    port->when_closed([&] { ++closed; });
    write_frame(*port);
    close_port(port);
    EXPECT_EQ(closed, 0) << "the close waited where the port was closed";
    EXPECT_EQ(ports_closing_in_background(), 1);
    ASSERT_TRUE(process_events_until([&] { return closed > 0; }));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ports_closing_in_background(), 0);
    EXPECT_EQ(pty_.receive(frame.size()), frame) << "every byte left before the close";
  }
  {
    // A port nothing was written to has nothing to wait for: it closes at once.
    QtPortProvider background(PortClosing::Background);
    OpenResult opened = background.open_port(pty_.slave_path());
    ASSERT_NE(opened.port, nullptr) << opened.reason;
    int closed = 0;
    opened.port->when_closed([&] { ++closed; });
    close_port(opened.port);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ports_closing_in_background(), 0);
  }
}

TEST_F(QtSerialPortTest, PortsThatCannotBeOpenedGiveTheSystemsReason) {
  PortHandle first = open();
  ASSERT_NE(first, nullptr);

  struct Case {
    std::string name;
    std::string why;
  };
  const Case cases[] = {
      {"/dev/vantrel-no-such-port", "missing device"},
      {pty_.slave_path(), "already open: ports are opened exclusively"},
      {"", "no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OpenResult opened = provider_.open_port(c.name);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_FALSE(opened.reason.empty());
    EXPECT_FALSE(provider_.probe_port(c.name));
  }
  EXPECT_NE(provider_.open_port("/dev/vantrel-no-such-port").reason.find("No such file"),
            std::string::npos);

  // Probing closes the port again at once, so it can be opened afterwards.
  close_port(first);
  EXPECT_TRUE(provider_.probe_port(pty_.slave_path()));
  EXPECT_NE(open(), nullptr);
}

// Probing only looks: while another program has the line open, with output
// that nobody has read yet, a probe changes none of the line's settings at
// any moment and leaves that output where it is.
TEST_F(QtSerialPortTest, ProbingLeavesTheLineAndOthersOutputAlone) {
  termios odd = pty_.line();
  cfsetispeed(&odd, B1200);
  cfsetospeed(&odd, B1200);
  odd.c_cflag |= CSTOPB;
  odd.c_lflag |= ICANON | ECHO;
  pty_.set_line(odd);
  const int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0) << strerror(errno);
  const std::string others_output(100, 'x');
  ASSERT_EQ(::write(other, others_output.data(), others_output.size()), static_cast<ssize_t>(others_output.size()));

  std::atomic<bool> probing{true};
  bool probed = false;
  std::thread probe([&] {
    probed = provider_.probe_port(pty_.slave_path());
    probing = false;
  });
  // Watch the line for as long as the probe runs.
  bool line_changed = false;
  while (probing) {
    const termios now = pty_.line();
    line_changed = line_changed || cfgetospeed(&now) != static_cast<speed_t>(B1200) ||
                   (now.c_cflag & CSTOPB) == 0 || (now.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO);
    std::this_thread::yield();
  }
  probe.join();
  EXPECT_TRUE(probed);
  EXPECT_FALSE(line_changed) << "the probe set the line";
  ::close(other);
  EXPECT_EQ(pty_.receive(others_output.size()), others_output) << "the other program's output was kept";
}

TEST(PortNames, SortByNameWithNumbersByValue) {
  std::vector<std::string> names = {"ttyUSB0", "ttyS10", "ttyACM1", "ttyS2", "ttyS1", "ttyS0",
                                    "ttyACM0", "ttyS02", "ttyUSB10", "ttyUSB9", "rfcomm0"};
  std::sort(names.begin(), names.end(), port_name_less);
  const std::vector<std::string> expected = {"rfcomm0", "ttyACM0", "ttyACM1", "ttyS0",  "ttyS1", "ttyS02",
                                             "ttyS2",   "ttyS10",  "ttyUSB0", "ttyUSB9", "ttyUSB10"};
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(port_name_less("ttyS1", "ttyS1"));
  EXPECT_TRUE(port_name_less("ttyS", "ttyS0"));
  EXPECT_FALSE(port_name_less("ttyS0", "ttyS"));

  // Whatever this machine has, the list comes in that order and without repeats.
  const std::vector<std::string> listed = QtPortProvider().list_serial_ports();
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), port_name_less));
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
}

}  // namespace
}  // namespace vantrel
