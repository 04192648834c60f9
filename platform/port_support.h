// The machine's serial ports as the programs use them for an upload: the
// system's port provider wrapped in the port diagnosis and, on Linux,
// ModemManager's stand-down (core/port_stand_down.h). One per program,
// created after the QCoreApplication on Linux; it outlives every port
// opened through ports().
#pragma once

#include <memory>

#include "core/port_diagnosis.h"
#include "core/serial_port.h"

namespace vantrel {

class PortSupport {
 public:
  // `closing`: how its ports close (core/serial_port.h).
  explicit PortSupport(PortClosing closing = PortClosing::Blocking);
  ~PortSupport();
  PortSupport(const PortSupport&) = delete;
  PortSupport& operator=(const PortSupport&) = delete;

  // The ports, with lock check, stand-down and diagnosis.
  PortProvider& ports();
  // The system's own provider underneath, without any of that.
  PortProvider& system_ports();
  PortDiagnosis& diagnosis();
  // From now on ports() opens without looking for other programs that have
  // the port open too: the caller looks, with diagnosis().sharers_of(), at
  // every port it opened at about the same time at once (a station opening
  // many ports together looks at the system's processes once, not once a
  // port).
  void leave_sharers_to_caller();
  // Ports still closing in the background; the event loop must run until
  // there are none.
  int closing_in_background() const;

  // The system's parts, for the doctor (platform/linux/port_support_linux.h,
  // platform/win32/port_support_win32.h).
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
