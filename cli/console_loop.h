// The waiting loop of `vantrel-cli upload`: it runs each port's 100 ms tick,
// runs work that must wait until the current step has returned, and turns
// Ctrl-C into a call from the loop, so that nothing of the upload ever runs
// inside a signal or console-control handler.
//
// One implementation per system: on Qt's event loop (qt_console_loop.cpp,
// Linux) and on the Win32 wait calls (win32_console_loop.cpp, Windows). The
// console owners and the upload command only see this interface.
//
// Ownership: make_console_loop() returns the loop; it owns its timers and the
// queued work, and must outlive the owners that use it (create it first).
// Periods are in milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel::cli {

class ConsoleLoop {
 public:
  using Task = std::function<void()>;
  virtual ~ConsoleLoop() = default;

  // A repeating timer that calls `on_tick` every `period_ms` while it runs;
  // it is created stopped. Returns the timer's id.
  virtual int add_timer(std::uint32_t period_ms, Task on_tick) = 0;
  virtual void start_timer(int id) = 0;
  virtual void stop_timer(int id) = 0;
  // Runs `task` from the loop, after the step that queued it has returned.
  virtual void post(Task task) = 0;
  // Waits and dispatches until quit(). The first interrupt (Ctrl-C, and what
  // the system sends when the console goes away) calls `on_interrupt` from
  // the loop; a second Ctrl-C ends the process as usual.
  virtual void run(Task on_interrupt) = 0;
  virtual void quit() = 0;
};

std::unique_ptr<ConsoleLoop> make_console_loop();

// Whether standard output is a console or terminal that a progress line can
// be redrawn on (not a pipe or a file).
bool stdout_is_terminal();

}  // namespace vantrel::cli
