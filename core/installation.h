// An installation ready to upload: its settings, the image loaded from its
// HEX file, and the part number the controller must report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/hex_file.h"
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

// The part number a controller must report for an upload from the
// installation in `program_dir` to go ahead, which a simulated controller
// answers with: the expected one when the HEX file loads; otherwise only a
// forced one (ForceSN), also when the file failed after its part-number
// record, as no upload starts from it. 0 when there is none.
std::uint32_t part_number_to_report(const std::string& program_dir);

// Reads the settings of the installation in `program_dir` and loads its HEX
// file, or `hex_override` instead when given (the settings still force the
// part number, if they do).
Installation load_installation(const std::string& program_dir,
                               const std::optional<std::string>& hex_override = std::nullopt);

}  // namespace vantrel
