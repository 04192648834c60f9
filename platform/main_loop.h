// The program's main loop on this system (core/event_loop.h): Qt's event
// loop on Linux (qt/qt_main_loop.cpp), a message loop around
// MsgWaitForMultipleObjects on Windows (win32/win32_main_loop.cpp). The
// console and a window run the same one.
//
// Ownership: the loop owns its timers, watches and posted work, and must
// outlive everything that uses it (create it first).
#pragma once

#include <memory>

#include "core/event_loop.h"

namespace vantrel {

std::unique_ptr<MainLoop> make_main_loop();

}  // namespace vantrel
