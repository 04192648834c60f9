// What the Win32 console loop offers beyond ConsoleLoop: waiting on a
// system object (an event that RegNotifyChangeKeyValue signals, for one),
// and calls handed in from other threads.
#pragma once

#include <windows.h>

#include "cli/console_loop.h"

namespace vantrel::cli {

// From now on, whenever `handle` is signalled, `on_signal` runs from the
// loop. `loop` must be the one make_console_loop() returned; `handle` must
// stay open while the loop runs (an auto-reset event, so that one signal
// calls once). At most a few dozen handles.
void wait_for_handle(ConsoleLoop& loop, HANDLE handle, ConsoleLoop::Task on_signal);

// Runs `task` from the loop, queued behind the calls already posted; unlike
// ConsoleLoop::post, from any thread, and it wakes the loop. `loop` must be
// the one make_console_loop() returned, and outlive the call (a task posted
// as the loop goes is dropped unrun).
void post_from_any_thread(ConsoleLoop& loop, ConsoleLoop::Task task);

}  // namespace vantrel::cli
