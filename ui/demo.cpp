/*
 * Lists the simulated port ahead of the system's ports and reports the part number a demo
 * installation expects.
 */
#include "ui/demo.h"

#include <algorithm>
#include <memory>

#include "core/installation.h"

namespace vantrel::ui {

std::vector<std::string> DemoPortProvider::list_serial_ports() {
  std::vector<std::string> ports{extra_port_};
  for (std::string& name : system_.list_serial_ports()) {
    // Names already listed are dropped, so the extra port appears once and stays first.
    if (std::find(ports.begin(), ports.end(), name) == ports.end()) ports.push_back(std::move(name));
  }
  return ports;
}

std::uint32_t demo_part_number(const InstallConfig& config) {
  return part_number_to_report(config.program_dir);
}

}  // namespace vantrel::ui
