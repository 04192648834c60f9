// Any settings text: every key reads without fault, as valid UTF-8, and no
// value is longer (in characters) than the reader keeps.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/install_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantrel::SettingsFile file(std::string(reinterpret_cast<const char*>(data), size));
  for (const char* key : {"HEXFileName", "HexFileVersion", "HexFileDate", "InstallButtonDescriptionLine1",
                          "InstallButtonDescriptionLine2", "ForceSN"}) {
    const auto value = file.value("Vantrel", key);
    if (!value) continue;
    if (!vantrel::is_valid_utf8(*value)) std::abort();
    std::size_t characters = 0;
    for (const char c : *value) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    if (characters > vantrel::kMaxValueLength) std::abort();
    (void)vantrel::parse_decimal_u32(*value);
  }
  return 0;
}
