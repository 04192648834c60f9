// The console's waiting loop on the Win32 wait calls (Windows): timers are
// due times on the system's 64-bit tick count, the loop sleeps in
// WaitForMultipleObjects until the next one is due, the console-control
// handler wakes it, a handle it was given to wait for is signalled, or
// another thread hands it a call through its inbox
// (platform/win32/win32_loop_inbox.h), which it names as its thread's for
// the code below it (ports closing in the background report there).
//
// The control handler runs on a thread of its own that the system starts; it
// only records the event and wakes the loop. For Ctrl-C and Ctrl-Break the
// first one is the loop's to handle and a second ends the process as usual.
// When the console window is closed (or the user logs off, or the system
// shuts down) the process ends as soon as the handler returns, so the handler
// waits, at most kCloseGraceMs, for the loop to cancel the uploads and close
// the ports.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>

#include "cli/console_loop.h"
#include "cli/win32_console_loop.h"
#include "platform/win32/win32_loop_inbox.h"

namespace vantrel::cli {
namespace {

constexpr DWORD kCloseGraceMs = 4000;  // milliseconds; the system allows about 5 s after a close

HANDLE g_wake = nullptr;              // set by the handler: the loop looks at the flags
HANDLE g_finished = nullptr;          // set by the loop once it has stopped
std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_console_control(DWORD event) {
  if (g_wake == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // A second Ctrl-C ends the process as usual.
      if (g_interrupted.exchange(true)) return FALSE;
      SetEvent(g_wake);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_interrupted.store(true);
      SetEvent(g_wake);
      WaitForSingleObject(g_finished, kCloseGraceMs);
      return FALSE;
    default:
      return FALSE;
  }
}

class Win32ConsoleLoop final : public ConsoleLoop {
 public:
  Win32ConsoleLoop() : inbox_(std::make_shared<LoopInbox>()) { set_this_thread_inbox(inbox_.get()); }
  ~Win32ConsoleLoop() override {
    if (this_thread_inbox() == inbox_) set_this_thread_inbox(nullptr);
  }
  Win32ConsoleLoop(const Win32ConsoleLoop&) = delete;
  Win32ConsoleLoop& operator=(const Win32ConsoleLoop&) = delete;

  int add_timer(std::uint32_t period_ms, Task on_tick) override {
    timers_.push_back(Timer{period_ms, std::move(on_tick), false, 0});
    return static_cast<int>(timers_.size() - 1);
  }
  void start_timer(int id) override {
    Timer& timer = timers_.at(static_cast<std::size_t>(id));
    timer.running = true;
    timer.due = GetTickCount64() + timer.period_ms;
  }
  void stop_timer(int id) override { timers_.at(static_cast<std::size_t>(id)).running = false; }

  void post(Task task) override { posted_.push_back(std::move(task)); }

  void run(Task on_interrupt) override {
    g_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_interrupted.store(false);
    SetConsoleCtrlHandler(on_console_control, TRUE);
    bool interrupt_handled = false;
    quit_ = false;
    while (!quit_) {
      // Calls from other threads queue behind the loop's own.
      if (inbox_->pending()) {
        for (Task& task : inbox_->take()) posted_.push_back(std::move(task));
      }
      if (!posted_.empty()) {
        Task task = std::move(posted_.front());
        posted_.pop_front();
        task();
        continue;
      }
      if (!interrupt_handled && g_interrupted.load()) {
        interrupt_handled = true;
        if (on_interrupt) on_interrupt();
        continue;
      }
      const ULONGLONG now = GetTickCount64();
      bool ticked = false;
      for (Timer& timer : timers_) {
        if (!timer.running || timer.due > now) continue;
        // A late tick is not made up for: the next one is a period away.
        timer.due = now + timer.period_ms;
        timer.on_tick();
        ticked = true;
      }
      if (ticked) continue;
      DWORD wait_ms = INFINITE;
      for (const Timer& timer : timers_) {
        if (timer.running) wait_ms = std::min<DWORD>(wait_ms, static_cast<DWORD>(timer.due - now));
      }
      // The wake and the inbox only end the wait; the top of the loop looks.
      std::vector<HANDLE> handles = {g_wake, inbox_->event()};
      constexpr DWORD kFirstWait = 2;
      for (const auto& wait : waits_) handles.push_back(wait.first);
      const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait_ms);
      if (woken >= WAIT_OBJECT_0 + kFirstWait && woken < WAIT_OBJECT_0 + handles.size()) {
        const Task task = waits_[woken - WAIT_OBJECT_0 - kFirstWait].second;
        task();
      }
    }
    SetEvent(g_finished);
    SetConsoleCtrlHandler(on_console_control, FALSE);
    // The events stay: a handler the system has already started may still
    // be waiting on them. Without the wake event the handler leaves every
    // control event to the system.
    g_wake = nullptr;
  }
  void quit() override { quit_ = true; }
  void wait_for(HANDLE handle, Task on_signal) { waits_.emplace_back(handle, std::move(on_signal)); }
  void post_from_any_thread(Task task) { inbox_->post(std::move(task)); }

 private:
  struct Timer {
    std::uint32_t period_ms;
    Task on_tick;
    bool running;
    ULONGLONG due;  // GetTickCount64() value
  };
  std::vector<Timer> timers_;
  std::deque<Task> posted_;
  std::vector<std::pair<HANDLE, Task>> waits_;
  std::shared_ptr<LoopInbox> inbox_;
  bool quit_ = false;
};

}  // namespace

void wait_for_handle(ConsoleLoop& loop, HANDLE handle, ConsoleLoop::Task on_signal) {
  static_cast<Win32ConsoleLoop&>(loop).wait_for(handle, std::move(on_signal));
}

void post_from_any_thread(ConsoleLoop& loop, ConsoleLoop::Task task) {
  static_cast<Win32ConsoleLoop&>(loop).post_from_any_thread(std::move(task));
}

std::unique_ptr<ConsoleLoop> make_console_loop() { return std::make_unique<Win32ConsoleLoop>(); }

bool stdout_is_terminal() {
  // A console, not a pipe, a file or NUL (which _isatty also calls a device).
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace vantrel::cli
