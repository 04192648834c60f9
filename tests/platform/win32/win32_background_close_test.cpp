// Closing a Win32 port in the background, run under wine: the handle goes to
// a thread of its own, which closes it and reports through the inbox of the
// loop that opened the port (platform/win32/win32_loop_inbox.h); the port's
// owner and the loop's thread go on meanwhile.
//
// The port's device here is the write end of an anonymous pipe: what was
// written arrives at the read end, and the read end says when the write end
// has been closed (ERROR_BROKEN_PIPE), which no other kind of handle a test
// can make tells. The waiting for a COM port's output queue itself is the
// blocking close's, proven end to end by the wine tests of vantrel-cli.exe
// station against simulated controllers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_loop_inbox.h"
#include "platform/win32/win32_serial_port.h"

namespace vantrel {
namespace {

constexpr DWORD kPipeBytes = 1 << 16;  // holds every frame below without a reader
constexpr DWORD kLimitMs = 10000;      // milliseconds before a test gives up waiting

// A pipe whose write end is the port's device.
class PortPipe {
 public:
  PortPipe() { EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, kPipeBytes)) << GetLastError(); }
  ~PortPipe() {
    if (read_ != nullptr) CloseHandle(read_);
  }
  PortPipe(const PortPipe&) = delete;
  PortPipe& operator=(const PortPipe&) = delete;

  // The write end, for the port to own.
  HANDLE device() const { return write_; }
  // Everything written so far, without waiting for more.
  std::string written() const {
    std::string text;
    DWORD available = 0;
    while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string piece(available, '\0');
      DWORD read = 0;
      if (!ReadFile(read_, piece.data(), available, &read, nullptr)) break;
      text.append(piece, 0, read);
    }
    return text;
  }
  // Whether the write end is closed (once what it wrote has been read).
  bool device_closed() const {
    DWORD available = 0;
    return !PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

void write_frame(SerialPort& port, const std::string& frame) {
  const IoResult r = port.write_bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, frame.size());
}

// What a loop does with its inbox, until `done` or kLimitMs.
template <typename Done>
bool run_inbox_until(LoopInbox& inbox, Done done) {
  const ULONGLONG until = GetTickCount64() + kLimitMs;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return false;
    WaitForSingleObject(inbox.event(), static_cast<DWORD>(until - now));
    for (LoopInbox::Call& call : inbox.take()) call();
  }
  return true;
}

TEST(LoopInbox, CallsFromOtherThreadsRunWhereTheyAreTakenInTheOrderEachThreadPostedThem) {
  const auto inbox = std::make_shared<LoopInbox>();
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  const DWORD taker = GetCurrentThreadId();
  std::vector<std::vector<int>> seen(kThreads);
  int off_thread = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        inbox->post([&, t, i] {
          seen[static_cast<std::size_t>(t)].push_back(i);
          if (GetCurrentThreadId() != taker) ++off_thread;
        });
      }
    });
  }
  std::size_t total = 0;
  EXPECT_TRUE(run_inbox_until(*inbox, [&] {
    total = 0;
    for (const auto& s : seen) total += s.size();
    return total == kThreads * kCalls;
  })) << total << " calls arrived";
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(off_thread, 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)], i);
  }
  EXPECT_FALSE(inbox->pending());
  EXPECT_TRUE(inbox->take().empty());
}

TEST(LoopInbox, AThreadHasTheInboxItsLoopNamedAndNoneAfterwards) {
  EXPECT_EQ(this_thread_inbox(), nullptr);
  const auto inbox = std::make_shared<LoopInbox>();
  set_this_thread_inbox(inbox.get());
  EXPECT_EQ(this_thread_inbox(), inbox);
  std::shared_ptr<LoopInbox> elsewhere = inbox;
  std::thread([&] { elsewhere = this_thread_inbox(); }).join();
  EXPECT_EQ(elsewhere, nullptr) << "another thread has no loop";
  set_this_thread_inbox(nullptr);
  EXPECT_EQ(this_thread_inbox(), nullptr);
}

// Where and when `closed` runs, for each way a port can close.
TEST(BackgroundClose, ThePortClosesOffTheLoopsThreadAndReportsOnItOnlyWhenWritten) {
  const struct {
    const char* name;
    bool with_inbox;
    bool write;
    bool in_background;  // closed later, from the inbox; otherwise when close_port returns
  } cases[] = {
      {"background, written", true, true, true},
      {"background, nothing written", true, false, false},
      {"no loop to report to: blocking", false, true, false},
      {"blocking, nothing written", false, false, false},
  };
  const std::string frame(262, '\x5A');
  const DWORD loop_thread = GetCurrentThreadId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ports_closing_in_background(), 0);
    const auto inbox = std::make_shared<LoopInbox>();
    PortPipe pipe;
    PortHandle port = std::make_unique<Win32SerialPort>(pipe.device(), c.with_inbox ? inbox : nullptr);
    int closed = 0;
    bool device_closed_by_then = false;
    DWORD closed_on = 0;
    port->when_closed([&] {
      ++closed;
      closed_on = GetCurrentThreadId();
      pipe.written();
      device_closed_by_then = pipe.device_closed();
    });
    if (c.write) write_frame(*port, frame);
    close_port(port);
    if (c.in_background) {
      EXPECT_EQ(closed, 0) << "the close waited where the port was closed";
      EXPECT_EQ(ports_closing_in_background(), 1);
      ASSERT_TRUE(run_inbox_until(*inbox, [&] { return closed > 0; }));
    } else {
      EXPECT_FALSE(inbox->pending()) << "nothing to report later";
    }
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(closed_on, loop_thread);
    EXPECT_TRUE(device_closed_by_then) << "reported before the handle was closed";
    EXPECT_EQ(ports_closing_in_background(), 0);
  }
}

TEST(BackgroundClose, EveryByteWrittenLeavesBeforeTheClose) {
  const auto inbox = std::make_shared<LoopInbox>();
  PortPipe pipe;
  PortHandle port = std::make_unique<Win32SerialPort>(pipe.device(), inbox);
  bool closed = false;
  port->when_closed([&] { closed = true; });
  std::string sent;
  for (int block = 0; block < 20; ++block) {
    const std::string frame(258, static_cast<char>('A' + block));
    write_frame(*port, frame);
    sent += frame;
  }
  close_port(port);
  ASSERT_TRUE(run_inbox_until(*inbox, [&] { return closed; }));
  EXPECT_EQ(pipe.written(), sent);
  EXPECT_TRUE(pipe.device_closed());
}

// The process may end once the handles are closed, whether or not their loop
// has taken the reports yet.
TEST(BackgroundClose, WaitingForTheClosesEndsOnceEveryHandleIsClosedTheReportsStayForTheLoop) {
  const auto inbox = std::make_shared<LoopInbox>();
  constexpr int kPorts = 16;
  std::vector<std::unique_ptr<PortPipe>> pipes;
  int closed = 0;
  for (int k = 0; k < kPorts; ++k) {
    pipes.push_back(std::make_unique<PortPipe>());
    PortHandle port = std::make_unique<Win32SerialPort>(pipes.back()->device(), inbox);
    port->when_closed([&] { ++closed; });
    write_frame(*port, "part number?");
    close_port(port);
  }
  EXPECT_EQ(ports_closing_in_background(), kPorts);
  wait_for_background_closes();
  for (const auto& pipe : pipes) {
    EXPECT_EQ(pipe->written(), "part number?");
    EXPECT_TRUE(pipe->device_closed());
  }
  EXPECT_EQ(closed, 0) << "a report ran off the loop";
  EXPECT_EQ(ports_closing_in_background(), kPorts);
  ASSERT_TRUE(run_inbox_until(*inbox, [&] { return closed == kPorts; })) << closed << " reported";
  EXPECT_EQ(ports_closing_in_background(), 0);
}

}  // namespace
}  // namespace vantrel
