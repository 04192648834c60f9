// The Win32 main loop and other threads, run under wine: a call handed in
// from another thread wakes the loop wherever it waits and runs on the loop's
// thread, behind the loop's own posts; a port closing in the background
// reports through the loop of the thread it was opened on; and the loop's
// work goes on while a modal box of the system is open.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "platform/win32/win32_loop_inbox.h"
#include "platform/win32/win32_main_loop.h"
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

// An owner window that lends its boxes' idle time to the loop, as the
// station window does.
LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ENTERIDLE && wparam == MSGF_DIALOGBOX) {
    run_main_loop_until_input();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

// A dialog box's template: a captioned box with no controls.
struct alignas(4) BoxTemplate {
  DLGTEMPLATE head;
  WORD menu = 0;
  WORD window_class = 0;
  wchar_t title[4] = L"Box";
};

BOOL CALLBACK find_box(HWND window, LPARAM found) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring(name) != L"#32770") return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The box open on `thread`, if any.
HWND box_of(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, find_box, reinterpret_cast<LPARAM>(&found));
  return found;
}

// While a dialog box is open, opened from the loop as the station window
// opens its PIN box and its questions, the loop's timers, its watched
// handles, its posts and the calls other threads hand in go on; a call
// another thread sends the owner window (as a test reading the window does)
// does not end that; and the box takes its messages all the while.
TEST(Win32MainLoop, ItsWorkGoesOnWhileAModalBoxIsOpen) {
  WNDCLASSW owner_class{};
  owner_class.lpfnWndProc = owner_proc;
  owner_class.hInstance = GetModuleHandleW(nullptr);
  owner_class.lpszClassName = L"VantrelLoopTestOwner";
  ASSERT_NE(RegisterClassW(&owner_class), 0);
  GuardedLoop guarded;
  MainLoop& loop = *guarded.loop;
  HWND owner = CreateWindowW(L"VantrelLoopTestOwner", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                             nullptr, owner_class.hInstance, nullptr);
  ASSERT_NE(owner, nullptr);
  const DWORD loop_thread = GetCurrentThreadId();
  const std::shared_ptr<LoopInbox> inbox = this_thread_inbox();
  HANDLE signalled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  bool box_open = false;
  ULONGLONG opened_at = 0, all_in_at = 0;
  int ticks = 0, watched = 0, posts = 0, calls = 0;  // each while the box was open
  std::atomic<bool> sent{false};  // by the other thread
  const int watch = loop.watch_handle(reinterpret_cast<MainLoop::Handle>(signalled), [&] { watched += box_open; });
  const int timer = loop.add_timer(20, [&] {
    ticks += box_open;
    // Everything has come through the box: it is closed as a click on OK would.
    if (box_open && ticks >= 3 && watched >= 1 && posts >= 3 && calls >= 1 && sent && all_in_at == 0) {
      all_in_at = GetTickCount64();
      PostMessageW(box_of(loop_thread), WM_COMMAND, IDOK, 0);
    }
  });
  loop.start_timer(timer);
  // Another thread, once the box is open: a call sent to the owner, the
  // watched event, a call handed in.
  std::thread other;
  std::thread watchdog;
  HANDLE box_closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  loop.post([&] {
    other = std::thread([&] {
      for (int waited = 0; waited < 1000 && box_of(loop_thread) == nullptr; ++waited) Sleep(10);
      Sleep(50);
      wchar_t title[16] = {};
      sent = SendMessageW(owner, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(title)) == 5;
      Sleep(50);
      SetEvent(signalled);
      Sleep(50);
      inbox->post([&] { calls += box_open; });
    });
    // Without the loop's work the box would stay: it is cancelled, late.
    watchdog = std::thread([&] {
      if (WaitForSingleObject(box_closed, kGiveUpMs / 2) == WAIT_OBJECT_0) return;
      PostMessageW(box_of(loop_thread), WM_COMMAND, IDCANCEL, 0);
    });
    std::function<void(int)> post_chain = [&](int left) {
      posts += box_open;
      if (left > 0) loop.post([&, left] { post_chain(left - 1); });
    };
    loop.post([&] { post_chain(3); });
    box_open = true;
    opened_at = GetTickCount64();
    BoxTemplate box{};
    box.head.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    box.head.cx = 120;
    box.head.cy = 40;
    const INT_PTR answer = DialogBoxIndirectParamW(owner_class.hInstance, &box.head, owner, dialog_proc, 0);
    box_open = false;
    SetEvent(box_closed);
    EXPECT_EQ(answer, IDOK) << "the box was closed when everything had come through, not by the watchdog";
    loop.quit();
  });
  loop.run({});
  other.join();
  watchdog.join();
  EXPECT_FALSE(guarded.gave_up);
  EXPECT_GE(ticks, 3) << "timers";
  EXPECT_EQ(watched, 1) << "watched handles";
  EXPECT_EQ(posts, 4) << "posts";
  EXPECT_EQ(calls, 1) << "calls handed in";
  EXPECT_TRUE(sent.load()) << "a call sent to the owner";
  EXPECT_TRUE(all_in_at != 0 && all_in_at - opened_at < kWokenWithinMs / 2)
      << "everything came through the box, and soon ("
      << (all_in_at == 0 ? std::string("never") : std::to_string(all_in_at - opened_at) + " ms") << ")";
  loop.unwatch_handle(watch);
  DestroyWindow(owner);
  CloseHandle(signalled);
  CloseHandle(box_closed);
  UnregisterClassW(L"VantrelLoopTestOwner", owner_class.hInstance);
}

}  // namespace
}  // namespace vantrel
