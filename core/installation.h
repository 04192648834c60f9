// An installation ready to upload: its settings, the image loaded from its
// HEX file, and the part number the controller must report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/hex_image.h"
#include "core/install_config.h"

namespace vantrel {

struct Installation {
  InstallConfig config;
  std::string hex_path;                   // the file that was loaded
  std::unique_ptr<FirmwareImage> image;   // extent computed when the load succeeded
  HexLoadResult load;                     // how loading the HEX file went
  // ForceSN of the settings, else the HEX file's part-number record, else 0.
  std::uint32_t expected_part_number = 0;

  // The origin of expected_part_number, for reports.
  const char* part_number_origin() const {
    return config.expected_part_number != 0 ? "forced by settings"
           : expected_part_number != 0      ? "from HEX file"
                                            : "not set";
  }
};

// Reads the settings of the installation in `program_dir` and loads its HEX
// file, or `hex_override` instead when given (the settings still force the
// part number, if they do).
Installation load_installation(const std::string& program_dir,
                               const std::optional<std::string>& hex_override = std::nullopt);

}  // namespace vantrel
