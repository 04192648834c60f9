// What Windows tells about its serial ports (core/port_details.h), from
// SetupAPI's ports class: for each device that names its COM port (the
// "PortName" value of its device key), its friendly name, maker (the
// driver's manufacturer) and description, and, where the port sits on a USB
// device, that device's vendor and product id and serial number (from the
// device instance ids of the port and its parents, core/port_details.h), the
// product string the device reports and its location path. Also this
// system's system_port_details (platform/port_details.h).
//
// Reads only: no port is opened. Ports the ports class does not hold (wine's,
// a driver's that registers no device) get the port name and nothing more.
#pragma once

#include <map>
#include <string>

#include "core/port_details.h"
#include "platform/port_details.h"

namespace vantrel {

// The ports class's ports by COM name ("COM3").
std::map<std::string, PortDetails> win32_port_details();

}  // namespace vantrel
