/*
 * Resolves a port name to its device node, collects the /dev/serial links that resolve to that
 * same node, then climbs sysfs from the tty's device folder to the first ancestor with idVendor
 * and reads the USB attributes there. Every lookup goes under root, so tests can supply a fake
 * tree; on other systems only port and device are filled. usb_details keeps the part the station's
 * record takes.
 */
#include "cli/port_details.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vantrel::cli {

#ifdef __linux__
namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

PortDetails port_details(const std::string& port, const std::string& root) {
  PortDetails details;
  details.port = port;
  // ttyUSB0 becomes root/dev/ttyUSB0; a name with a slash is used as given, without root in front.
  const fs::path path = port.find('/') == std::string::npos ? fs::path(root + "/dev") / port : fs::path(port);
  std::error_code error;
  const fs::path device = fs::canonical(path, error);
  if (error) return details;
  details.device = device.string();

  for (const char* folder : {"/dev/serial/by-path", "/dev/serial/by-id"}) {
    // A missing folder ends this loop at once and adds no links; an entry that does not resolve
    // compares as an empty path and is passed over.
    for (const auto& entry : fs::directory_iterator(root + folder, error)) {
      std::error_code ignored;
      if (fs::canonical(entry.path(), ignored) == device) details.links.push_back(entry.path().string());
    }
  }
  std::sort(details.links.begin(), details.links.end());

  // From the tty up through the USB interface to the USB device, the folder
  // that has idVendor.
  const fs::path sys = fs::path(root + "/sys");
  fs::path node = fs::canonical(sys / "class" / "tty" / device.filename() / "device", error);
  if (error) return details;
  // Stops at root/sys or at the filesystem root, leaving usb empty when no ancestor has idVendor.
  for (; node.has_relative_path() && node != sys; node = node.parent_path()) {
    if (!fs::exists(node / "idVendor", error)) continue;
    UsbDevice usb;
    usb.vid = first_line(node / "idVendor");
    usb.pid = first_line(node / "idProduct");
    usb.serial = first_line(node / "serial");
    usb.manufacturer = first_line(node / "manufacturer");
    usb.product = first_line(node / "product");
    usb.location = node.filename().string();
    details.usb = usb;
    break;
  }
  return details;
}
#else
PortDetails port_details(const std::string& port, const std::string&) {
  PortDetails details;
  details.port = port;
  details.device = port;
  return details;
}
#endif

std::optional<station::UsbDetails> usb_details(const std::string& port) {
  const PortDetails details = port_details(port);
  if (!details.usb) return std::nullopt;
  return station::UsbDetails{details.usb->vid, details.usb->pid, details.usb->serial, details.usb->location};
}

}  // namespace vantrel::cli
