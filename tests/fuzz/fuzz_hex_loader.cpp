// Any text: the loader either fails with a line and a reason, or every byte
// it stored came from a well-formed record inside the image.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/controller_frames.h"
#include "core/hex_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto image = std::make_unique<vantrel::FirmwareImage>();
  std::uint32_t part_number = 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vantrel::HexLoadResult result = vantrel::load_hex_text(text, *image, vantrel::kImageCapacity, part_number);
  if (!result && (result.reason.empty() || result.line == 0)) std::abort();
  if (result) {
    image->extent = 0;
    vantrel::find_upload_extent(*image);
    if (image->extent % vantrel::kBlockSize != 0 || image->extent > vantrel::kImageCapacity) std::abort();
    for (std::uint32_t offset = 0; offset < image->extent; offset += vantrel::kBlockSize) {
      const auto frame = vantrel::build_block_frame(*image, offset);
      unsigned sum = 0;
      for (auto b : frame.bytes) sum += b;
      if (sum % 256 != 0) std::abort();
    }
  }
  return 0;
}
