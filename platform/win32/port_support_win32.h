// What PortSupport holds on Windows: the registry's ports and the diagnosis
// of the system's error codes; no stand-down here (HSAPI.dll is the
// window's, ui/hsapi.h).
#pragma once

#include "core/port_stand_down.h"
#include "platform/port_support.h"
#include "platform/win32/win32_serial_port.h"

namespace vantrel {

struct PortSupport::Impl {
  explicit Impl(PortClosing closing) : win_ports(closing), guarded(win_ports, diagnosis, nullptr, nullptr) {}
  Win32PortProvider win_ports;
  WindowsPortDiagnosis diagnosis;
  GuardedPortProvider guarded;
};

}  // namespace vantrel
