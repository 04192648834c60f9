// What the Win32 console loop offers beyond ConsoleLoop: waiting on a
// system object (an event that RegNotifyChangeKeyValue signals, for one).
#pragma once

#include <windows.h>

#include "cli/console_loop.h"

namespace vantrel::cli {

// From now on, whenever `handle` is signalled, `on_signal` runs from the
// loop. `loop` must be the one make_console_loop() returned; `handle` must
// stay open while the loop runs (an auto-reset event, so that one signal
// calls once). At most a few dozen handles.
void wait_for_handle(ConsoleLoop& loop, HANDLE handle, ConsoleLoop::Task on_signal);

}  // namespace vantrel::cli
