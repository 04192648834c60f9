// The USB device behind a serial port, as the system describes it: vendor
// and product id, serial number and physical location (Linux: sysfs). Used
// by the station's record.
#pragma once

#include <optional>
#include <string>

#include "station/record.h"

namespace vantrel::cli {

// Nothing for a port that is no USB device (a pseudo-terminal, a built-in
// port) or on a system that does not say.
std::optional<station::UsbDetails> usb_details(const std::string& port);

}  // namespace vantrel::cli
