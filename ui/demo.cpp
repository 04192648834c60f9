#include "ui/demo.h"

#include <algorithm>
#include <memory>

#include "core/hex_image.h"

namespace vantrel::ui {

std::vector<std::string> DemoPortProvider::list_serial_ports() {
  std::vector<std::string> ports{extra_port_};
  for (std::string& name : system_.list_serial_ports()) {
    if (std::find(ports.begin(), ports.end(), name) == ports.end()) ports.push_back(std::move(name));
  }
  return ports;
}

std::uint32_t demo_part_number(const InstallConfig& config) {
  if (config.expected_part_number != 0) return config.expected_part_number;
  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t part_number = 0;
  static_cast<void>(load_hex_file(config.hex_path, *image, part_number));
  return part_number;
}

}  // namespace vantrel::ui
