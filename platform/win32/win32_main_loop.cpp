// The main loop on the Win32 wait calls (Windows), the console's and a
// window's: timers are due times on the system's 64-bit tick count, the loop
// sleeps in MsgWaitForMultipleObjectsEx until the next one is due, the
// console-control handler wakes it, a handle it was given to watch is
// signalled, a window message arrives (it is dispatched; WM_QUIT ends the
// loop), or another thread hands it a call through its inbox
// (platform/win32/win32_loop_inbox.h), which it names as its thread's for
// the code below it (ports closing in the background report there).
//
// While a modal dialog box is open, its owner window lends the box's idle
// time back to this loop (run_main_loop_until_input(),
// win32_main_loop.h): the same steps and the same wait, ended by the first
// window message instead of dispatching it.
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

#include "platform/main_loop.h"
#include "platform/win32/win32_loop_inbox.h"
#include "platform/win32/win32_main_loop.h"

namespace vantrel {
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

class Win32MainLoop final : public MainLoop {
 public:
  Win32MainLoop() : inbox_(std::make_shared<LoopInbox>()) { set_this_thread_inbox(inbox_.get()); }
  ~Win32MainLoop() override {
    if (this_thread_inbox() == inbox_) set_this_thread_inbox(nullptr);
  }
  Win32MainLoop(const Win32MainLoop&) = delete;
  Win32MainLoop& operator=(const Win32MainLoop&) = delete;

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
    on_interrupt_ = std::move(on_interrupt);
    interrupt_handled_ = false;
    quit_ = false;
    Win32MainLoop* const outer = t_running;
    t_running = this;
    while (!quit_) {
      if (run_ready()) continue;
      if (wait()) pump_messages();
    }
    t_running = outer;
    SetEvent(g_finished);
    SetConsoleCtrlHandler(on_console_control, FALSE);
    // The events stay: a handler the system has already started may still
    // be waiting on them. Without the wake event the handler leaves every
    // control event to the system.
    g_wake = nullptr;
  }

  // The loop's work inside a modal loop (win32_main_loop.h): as run(), but
  // the window messages are the modal loop's to take.
  void run_until_input() {
    while (!quit_) {
      if (run_ready()) continue;
      if (wait() && input_waiting()) return;
    }
  }

  // The running loop of the calling thread; null when none runs.
  static Win32MainLoop* running() { return t_running; }

  void quit() override { quit_ = true; }

  int watch_handle(Handle handle, Task on_ready) override {
    watches_.push_back(Watch{reinterpret_cast<HANDLE>(handle), std::move(on_ready)});
    return static_cast<int>(watches_.size() - 1);
  }
  void unwatch_handle(int id) override { watches_.at(static_cast<std::size_t>(id)).on_ready = nullptr; }

 private:
  struct Timer {
    std::uint32_t period_ms;
    Task on_tick;
    bool running;
    ULONGLONG due;  // GetTickCount64() value
  };
  std::vector<Timer> timers_;
  std::deque<Task> posted_;
  struct Watch {
    HANDLE handle;
    Task on_ready;  // empty once unwatched
  };
  // One piece of the work that is ready, oldest first: a call posted or
  // handed in, the interrupt, the timers that are due. False when nothing was.
  bool run_ready() {
    // Calls from other threads queue behind the loop's own.
    if (inbox_->pending()) {
      for (Task& task : inbox_->take()) posted_.push_back(std::move(task));
    }
    if (!posted_.empty()) {
      Task task = std::move(posted_.front());
      posted_.pop_front();
      task();
      return true;
    }
    if (!interrupt_handled_ && g_interrupted.load()) {
      interrupt_handled_ = true;
      if (on_interrupt_) on_interrupt_();
      return true;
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
    return ticked;
  }

  // Sleeps until the next timer is due, a watched handle is signalled (its
  // call runs), the wake or the inbox is signalled, or a window message
  // arrives. True for a window message, which is left in the queue.
  bool wait() {
    const ULONGLONG now = GetTickCount64();
    DWORD wait_ms = INFINITE;
    for (const Timer& timer : timers_) {
      if (timer.running) wait_ms = std::min<DWORD>(wait_ms, static_cast<DWORD>(timer.due - now));
    }
    // The wake and the inbox only end the wait; the top of the loop looks.
    std::vector<HANDLE> handles = {g_wake, inbox_->event()};
    constexpr DWORD kFirstWatch = 2;
    std::vector<std::size_t> watch_of;  // handles[i + kFirstWatch] is watches_[watch_of[i]]
    for (std::size_t i = 0; i < watches_.size(); ++i) {
      if (!watches_[i].on_ready) continue;
      handles.push_back(watches_[i].handle);
      watch_of.push_back(i);
    }
    // Window messages wake the wait too: a window's loop is this loop.
    const DWORD count = static_cast<DWORD>(handles.size());
    // MWMO_INPUTAVAILABLE: messages that arrived while tasks ran wake it too.
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(count, handles.data(), wait_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0 + count) return true;
    if (woken >= WAIT_OBJECT_0 + kFirstWatch && woken < WAIT_OBJECT_0 + count) {
      const Task task = watches_[watch_of[woken - WAIT_OBJECT_0 - kFirstWatch]].on_ready;
      task();
    }
    return false;
  }

  // Whether a message waits that a message loop would take. Looking runs
  // the calls other threads' windows sent (SendMessage), which wake a wait
  // but are no message to take.
  static bool input_waiting() {
    MSG message;
    return PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
  }

  // Dispatches the thread's window messages; WM_QUIT (a window closed with
  // PostQuitMessage) ends the loop.
  void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit_ = true;
        return;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  std::vector<Watch> watches_;
  std::shared_ptr<LoopInbox> inbox_;
  Task on_interrupt_;
  bool interrupt_handled_ = false;
  bool quit_ = false;
  static thread_local Win32MainLoop* t_running;
};

thread_local Win32MainLoop* Win32MainLoop::t_running = nullptr;

}  // namespace

std::unique_ptr<MainLoop> make_main_loop() { return std::make_unique<Win32MainLoop>(); }

void run_main_loop_until_input() {
  if (Win32MainLoop* const loop = Win32MainLoop::running()) loop->run_until_input();
}

}  // namespace vantrel
