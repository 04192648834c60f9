// What PortSupport holds on Linux; the doctor reads the facts and
// ModemManager directly.
#pragma once

#include "core/port_stand_down.h"
#include "platform/linux/linux_port_facts.h"
#include "platform/linux/modem_manager.h"
#include "platform/port_support.h"
#include "platform/qt/qt_serial_port.h"

namespace vantrel {

struct PortSupport::Impl {
  explicit Impl(PortClosing closing);
  QtPortProvider qt_ports;
  ModemManagerClient modem_manager;
  LinuxPortFacts facts;
  LinuxPortDiagnosis diagnosis;
  GuardedPortProvider guarded;
};

}  // namespace vantrel
