// The Win32 main loop and other threads, run under wine: a call handed in
// from another thread wakes the loop wherever it waits and runs on the loop's
// thread, behind the loop's own posts; and a port closing in the background
// reports through the loop of the thread it was opened on.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "platform/win32/win32_loop_inbox.h"
#include "platform/win32/win32_serial_port.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kGiveUpMs = 10000;  // milliseconds before a test stops a loop that did not end
// Milliseconds within which a call handed in must have run. A loop that does
// not wait for its inbox sleeps until its next timer (kGiveUpMs here) instead.
constexpr ULONGLONG kWokenWithinMs = kGiveUpMs / 2;

// A loop that ends after `kGiveUpMs` whatever happens, and says so.
struct GuardedLoop {
  GuardedLoop() : loop(make_main_loop()) {
    const int guard = loop->add_timer(kGiveUpMs, [this] {
      gave_up = true;
      loop->quit();
    });
    loop->start_timer(guard);
  }
  std::unique_ptr<MainLoop> loop;
  bool gave_up = false;
};

TEST(Win32MainLoop, ACallFromAnotherThreadWakesTheWaitingLoopAndRunsOnItsThread) {
  GuardedLoop guarded;
  MainLoop& loop = *guarded.loop;
  const DWORD loop_thread = GetCurrentThreadId();
  constexpr int kCalls = 50;
  std::vector<int> order;
  int off_thread = 0;
  std::atomic<ULONGLONG> posted_at{0};
  ULONGLONG ran_at = 0;
  std::thread poster;
  const std::shared_ptr<LoopInbox> inbox = this_thread_inbox();
  // The loop has nothing else to do but wait for the guard, 10 s away.
  loop.post([&] {
    poster = std::thread([&] {
      Sleep(50);
      posted_at = GetTickCount64();
      for (int i = 0; i < kCalls; ++i) {
        inbox->post([&, i] {
          order.push_back(i);
          if (GetCurrentThreadId() != loop_thread) ++off_thread;
          if (i != kCalls - 1) return;
          ran_at = GetTickCount64();
          loop.quit();
        });
      }
    });
  });
  loop.run({});
  poster.join();
  EXPECT_FALSE(guarded.gave_up);
  EXPECT_LT(ran_at - posted_at, kWokenWithinMs) << "the loop slept through the calls";
  EXPECT_EQ(off_thread, 0);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(Win32MainLoop, CallsFromOtherThreadsQueueBehindTheLoopsOwnPosts) {
  GuardedLoop guarded;
  MainLoop& loop = *guarded.loop;
  std::string order;
  const std::shared_ptr<LoopInbox> inbox = this_thread_inbox();
  std::thread([&] { inbox->post([&] { order += "other "; }); }).join();
  loop.post([&] {
    order += "own ";
    loop.post([&] {
      order += "own-again ";
      loop.post([&] { loop.quit(); });
    });
  });
  loop.run({});
  EXPECT_FALSE(guarded.gave_up);
  // The other thread's call was in before run(), behind the loop's first
  // post; the loop's next post came after it was taken.
  EXPECT_EQ(order, "own other own-again ");
}

TEST(Win32MainLoop, ItsThreadHasItsInboxForAsLongAsItLives) {
  EXPECT_EQ(this_thread_inbox(), nullptr);
  {
    const std::unique_ptr<MainLoop> loop = make_main_loop();
    EXPECT_NE(this_thread_inbox(), nullptr);
  }
  EXPECT_EQ(this_thread_inbox(), nullptr);
}

// The write end of a pipe stands in for a COM port's device (see
// tests/platform/win32/win32_background_close_test.cpp).
TEST(Win32MainLoop, APortClosingInTheBackgroundReportsThroughTheLoopThatRanWhereItWasOpened) {
  GuardedLoop guarded;
  MainLoop& loop = *guarded.loop;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  const DWORD loop_thread = GetCurrentThreadId();
  int closed = 0;
  DWORD closed_on = 0;
  ULONGLONG closing_at = 0;
  ULONGLONG closed_at = 0;
  loop.post([&] {
    PortHandle port = std::make_unique<Win32SerialPort>(write_end, this_thread_inbox());
    port->when_closed([&] {
      ++closed;
      closed_on = GetCurrentThreadId();
      closed_at = GetTickCount64();
      loop.quit();
    });
    const std::string frame(262, '\x33');
    port->write_bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    closing_at = GetTickCount64();
    close_port(port);
    EXPECT_EQ(closed, 0) << "the close waited where the port was closed";
    EXPECT_EQ(ports_closing_in_background(), 1);
  });
  loop.run({});
  EXPECT_FALSE(guarded.gave_up) << "the close was never reported";
  EXPECT_EQ(closed, 1);
  // The close itself waits out the transmitter's last characters, 67 ms at 9600 baud.
  EXPECT_LT(closed_at - closing_at, kWokenWithinMs) << "the loop slept through the report";
  EXPECT_EQ(closed_on, loop_thread);
  EXPECT_EQ(ports_closing_in_background(), 0);
  char buffer[512];
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(read_end, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 262u);
  CloseHandle(read_end);
}

}  // namespace
}  // namespace vantrel
