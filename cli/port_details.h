// What the system tells about a serial port: the device it leads to, the
// stable links that lead to it, and its USB device (vendor and product id,
// serial number, manufacturer and product strings, physical location). On
// Linux from /dev/serial and sysfs; elsewhere nothing yet. Used by `list
// --long` and by the station's record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/record.h"

namespace vantrel::cli {

struct UsbDevice {
  std::string vid;  // "0403", as the system writes it
  std::string pid;
  std::string serial;
  std::string manufacturer;
  std::string product;
  std::string location;  // the USB port path, e.g. "1-1.4"
};

struct PortDetails {
  std::string port;                // as given
  std::string device;              // the device node it leads to, e.g. /dev/ttyUSB0
  std::vector<std::string> links;  // stable links leading to it (/dev/serial/by-path, /dev/serial/by-id)
  std::optional<UsbDevice> usb;    // nothing for a port that is no USB device
};

// `port` is a name in /dev (ttyUSB0) or a path. `root` stands in front of
// the system's folders (/dev, /sys) for tests; empty for the system's own.
PortDetails port_details(const std::string& port, const std::string& root = "");

// The record's part of it.
std::optional<station::UsbDetails> usb_details(const std::string& port);

}  // namespace vantrel::cli
