// The serial ports and the millisecond clock of the system the programs run
// on: the Win32 adapters on Windows, the Qt ones elsewhere.
#pragma once

#ifdef _WIN32
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_serial_port.h"
#else
#include "platform/qt/qt_clock.h"
#include "platform/qt/qt_serial_port.h"
#endif

namespace vantrel {

#ifdef _WIN32
using SystemPortProvider = Win32PortProvider;
using SystemClock = TickCountClock;
#else
using SystemPortProvider = QtPortProvider;
using SystemClock = SteadyClock;
#endif

}  // namespace vantrel
