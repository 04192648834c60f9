// The loops the engine runs on.
//
// EventLoop is what the station and the console's upload owners need:
// repeating timers and work posted to run once the current step has
// returned. MainLoop is what a program runs: an EventLoop that also waits on
// the system's handles (a file descriptor that becomes readable, an event
// that is signalled) and runs until quit(). The console and a window run the
// same one: on Linux Qt's event loop (platform/qt/qt_main_loop), on Windows
// a message loop around MsgWaitForMultipleObjects
// (platform/win32/win32_main_loop); tests drive EventLoop in virtual time.
//
// Everything runs on the loop's one thread; periods are milliseconds.
#pragma once

#include <cstdint>
#include <functional>

namespace vantrel {

class EventLoop {
 public:
  using Task = std::function<void()>;
  virtual ~EventLoop() = default;

  // A repeating timer that calls `on_tick` every `period_ms` while it runs;
  // it is created stopped. Returns the timer's id.
  virtual int add_timer(std::uint32_t period_ms, Task on_tick) = 0;
  virtual void start_timer(int id) = 0;
  virtual void stop_timer(int id) = 0;
  // Runs `task` from the loop, after the step that posted it has returned.
  virtual void post(Task task) = 0;
};

class MainLoop : public EventLoop {
 public:
  // A file descriptor (Linux) or a HANDLE (Windows).
  using Handle = std::intptr_t;

  // From now on, whenever `handle` is ready (a descriptor readable, an
  // auto-reset event signalled), `on_ready` runs from the loop. The handle
  // must stay open until unwatch_handle() or the loop's end.
  virtual int watch_handle(Handle handle, Task on_ready) = 0;
  virtual void unwatch_handle(int id) = 0;
  // Waits and dispatches until quit(). The first interrupt (Ctrl-C, SIGTERM,
  // SIGHUP; on Windows also Ctrl-Break and the console going away) calls
  // `on_interrupt` from the loop; a second Ctrl-C ends the process as usual.
  virtual void run(Task on_interrupt) = 0;
  virtual void quit() = 0;
};

}  // namespace vantrel
