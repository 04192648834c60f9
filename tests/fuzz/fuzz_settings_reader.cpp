// Any settings text: every key reads without fault and no value is longer
// than the reader keeps.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/install_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantrel::SettingsFile file(std::string(reinterpret_cast<const char*>(data), size));
  for (const char* key : {"HEXFileName", "HexFileVersion", "HexFileDate", "InstallButtonDescriptionLine1",
                          "InstallButtonDescriptionLine2", "ForceSN"}) {
    const auto value = file.value("Vantrel", key);
    if (value && value->size() > vantrel::kMaxValueLength) std::abort();
    if (value) (void)vantrel::parse_decimal_u32(*value);
  }
  return 0;
}
