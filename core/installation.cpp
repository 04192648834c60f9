/*
 * Loads an installation's settings and its HEX image into one Installation. It also derives the
 * part number a controller must report; the upload extent is found only after a successful load.
 */
#include "core/installation.h"

namespace vantrel {

Installation load_installation(const std::string& program_dir, const std::optional<std::string>& hex_override) {
  Installation in;
  in.config = load_install_config(program_dir);
  in.hex_path = hex_override.value_or(in.config.hex_path);
  in.image = std::make_unique<FirmwareImage>();
  in.expected_part_number = in.config.expected_part_number;
  in.load = load_hex_file(in.hex_path, *in.image, in.expected_part_number);
  if (in.load) find_upload_extent(*in.image);
  return in;
}

std::uint32_t part_number_to_report(const std::string& program_dir) {
  const Installation installation = load_installation(program_dir);
  // A failed load may still have set expected_part_number from the file's record, so only the part
  // number forced by the settings is reported then.
  return installation.load ? installation.expected_part_number : installation.config.expected_part_number;
}

}  // namespace vantrel
