#include "cli/usb_details.h"

#ifdef __linux__
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace vantrel::cli {

#ifdef __linux__
namespace {

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

std::optional<station::UsbDetails> usb_details(const std::string& port) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A link (by-path, by-id) leads to the device node, whose name sysfs knows.
  const fs::path device = fs::canonical(port, error);
  if (error) return std::nullopt;
  fs::path node = fs::canonical(fs::path("/sys/class/tty") / device.filename() / "device", error);
  if (error) return std::nullopt;
  // Up from the interface to the USB device, the folder with idVendor.
  for (; !node.empty() && node != node.root_path(); node = node.parent_path()) {
    if (fs::exists(node / "idVendor", error)) {
      station::UsbDetails details;
      details.vid = first_line(node / "idVendor");
      details.pid = first_line(node / "idProduct");
      details.serial = first_line(node / "serial");
      details.location = node.filename().string();
      return details;
    }
  }
  return std::nullopt;
}
#else
std::optional<station::UsbDetails> usb_details(const std::string&) { return std::nullopt; }
#endif

}  // namespace vantrel::cli
