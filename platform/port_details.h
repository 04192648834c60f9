// What this system tells about a port (core/port_details.h), for `list
// --long`, the station's record and the doctor. One definition per system:
// sysfs and /dev/serial on Linux (platform/linux/linux_port_facts.cpp),
// SetupAPI's ports class on Windows (platform/win32/win32_port_details.cpp).
// It reads without opening the port.
#pragma once

#include <string>

#include "core/port_details.h"

namespace vantrel {

// `port` as the port list names it: "ttyUSB0" or a path on Linux, "COM3" on
// Windows. Empty details for a port the system knows nothing of.
PortDetails system_port_details(const std::string& port);

// Which device `port` names, so that two names of one port (a device and a
// link to it on Linux, "com3" and "COM3" on Windows) compare equal: on Linux
// the device number of what the path leads to, or, where it leads to no
// device (yet), the path with its links resolved; on Windows the port's name
// upper-cased. Opens nothing. `port` is a path on Linux.
std::string system_port_identity(const std::string& port);

}  // namespace vantrel
