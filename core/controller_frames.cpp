#include "core/controller_frames.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

std::uint8_t block_checksum(const std::uint8_t* data, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += data[i];
  return static_cast<std::uint8_t>(256u - (sum & 0xFFu));
}

DataBlockFrame build_block_frame(const FirmwareImage& image, std::uint32_t offset) {
  DataBlockFrame frame;
  const std::uint8_t* data = image.bytes.data() + offset;
  std::memcpy(frame.bytes.data(), data, kBlockSize);
  frame.bytes[kBlockSize] = block_checksum(data, kBlockSize);
  frame.all_ff = std::all_of(data, data + kBlockSize, [](std::uint8_t b) { return b == 0xFF; });
  return frame;
}

std::uint32_t decode_part_number(const std::uint8_t* reply) {
  std::uint32_t value = 0;
  for (std::size_t i = kPartNumberOffset; i < kPartNumberOffset + 8; ++i) {
    value |= hex_digit_value(static_cast<char>(reply[i]));
    if (i != kPartNumberOffset + 7) value <<= 4;
  }
  return value;
}

}  // namespace vantrel
