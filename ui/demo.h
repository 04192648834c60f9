// The demonstration mode of the installer window (Vantrel --simulate): a
// simulated controller runs inside the program on a pseudo-terminal, and its
// port is listed ahead of the machine's own, so that the Connect dialog
// preselects it and a whole upload runs without hardware.
#pragma once

#include <string>
#include <vector>

#include "core/install_config.h"
#include "core/serial_port.h"

namespace vantrel::ui {

// A port list with one extra port in front of those of another provider.
class DemoPortProvider final : public PortProvider {
 public:
  DemoPortProvider(PortProvider& system, std::string extra_port)
      : system_(system), extra_port_(std::move(extra_port)) {}

  std::vector<std::string> list_serial_ports() override;
  OpenResult open_port(const std::string& name) override { return system_.open_port(name); }
  bool probe_port(const std::string& name) override { return system_.probe_port(name); }
  std::vector<std::string> explain(const std::string& name, PortTrouble trouble, const std::string& reason) override {
    return system_.explain(name, trouble, reason);
  }

 private:
  PortProvider& system_;
  std::string extra_port_;
};

// The part number the installation expects, as the upload will, and as
// `vantrel-cli simulate` answers (core's part_number_to_report): the forced
// one of the settings, else the one the HEX file carries (0 when neither
// gives one or the file does not load).
std::uint32_t demo_part_number(const InstallConfig& config);

}  // namespace vantrel::ui
