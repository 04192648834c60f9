// ModemManager on the system bus, through Qt's D-Bus module: whether it
// runs (it owns org.freedesktop.ModemManager1) and its InhibitDevice call,
// for the stand-down of core/port_stand_down.h.
//
// Nothing here starts the service: a call is made only while the name has
// an owner, and without D-Bus activation. The connection is the process's
// system bus connection (DBUS_SYSTEM_BUS_ADDRESS points it elsewhere, as the
// tests do); ModemManager drops our inhibitions when it goes. Each call
// waits at most kModemManagerCallTimeoutMs. Create it after the
// QCoreApplication.
#pragma once

#include <string>

#include "core/port_stand_down.h"

namespace vantrel {

inline constexpr int kModemManagerCallTimeoutMs = 3000;  // milliseconds for an answer of the bus or the service

inline constexpr const char* kModemManagerService = "org.freedesktop.ModemManager1";
inline constexpr const char* kModemManagerPath = "/org/freedesktop/ModemManager1";
inline constexpr const char* kModemManagerInterface = "org.freedesktop.ModemManager1";

class ModemManagerClient final : public DeviceStandDown {
 public:
  bool running() override;
  bool inhibit(const std::string& uid, bool inhibit) override;
  // The service's reason for the last refusal (a D-Bus error), for the doctor.
  const std::string& last_error() const { return last_error_; }

 private:
  std::string last_error_;
};

}  // namespace vantrel
