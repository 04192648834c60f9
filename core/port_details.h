// What the system tells about a serial port's device: the device node it
// leads to, the stable links that lead to it, the kernel driver, and its USB
// device (vendor and product id, serial number, manufacturer and product
// strings, physical location). One description for every system and every
// user of it: `vantrel-cli list --long` and `--json`, the station's record,
// the doctor, and ModemManager's device id. Filled on Linux from /dev/serial
// and sysfs (platform/linux/linux_port_facts.h), on Windows from SetupAPI's
// ports class (platform/win32/win32_port_details.h); every field is empty
// where the system gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct UsbDevice {
  std::string vid;  // "0403": four lower-case hex digits on every system
  std::string pid;
  std::string serial;
  std::string manufacturer;
  std::string product;
  std::string location;  // the physical port: "1-1.4" on Linux, a location path on Windows
};

struct PortDetails {
  std::string device;              // the device node it leads to (/dev/ttyUSB0); Windows: the port name
  std::vector<std::string> links;  // stable names that lead to it (/dev/serial/by-id/..., by-path), sorted
  std::optional<UsbDevice> usb;    // nothing for a port that is no USB device
  std::string driver;              // the kernel driver of the port ("ch341", "ftdi_sio"); may be empty
  std::string physical_device;     // sysfs path of the physical device, ModemManager's uid; may be empty
  std::string friendly_name;       // Windows: the device's name in the Device Manager ("USB Serial Port (COM3)")

  // "1a86:7523"; empty for a device that is not on USB.
  std::string usb_id() const { return usb ? usb->vid + ":" + usb->pid : std::string(); }
};

// What a Windows device instance id or hardware id says of a USB device:
// "USB\VID_0403&PID_6001\A1B2C3", "USB\VID_2341&PID_0043&MI_00\6&2A3B&0&0000",
// "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000", "USB\VID_0403&PID_6001&REV_0600".
struct UsbDeviceId {
  std::string vid;  // lower case, as Linux writes it
  std::string pid;
  // The device's own serial number; empty where the id has none (a hardware
  // id) or where Windows made the instance up (it then holds '&').
  std::string serial;
  bool is_interface = false;  // one function (MI_nn) of a composite device: its parent is the device
};

// Nothing for an id that names no USB vendor and product (ACPI\PNP0501\1).
std::optional<UsbDeviceId> parse_usb_device_id(std::string_view id);

// Which of a port's device instance ids, the port's own first and then its
// parents' upwards, is its USB device: the first that USB itself enumerated
// and that is no interface (its serial number is the device's own, where a
// vendor's bus driver adds a channel letter to it), else the nearest that
// names a vendor and product. Nothing when none does (a built-in port).
struct UsbAncestor {
  std::size_t index = 0;  // into the ids
  UsbDeviceId id;
};
std::optional<UsbAncestor> usb_device_among(const std::vector<std::string>& instance_ids);

}  // namespace vantrel
