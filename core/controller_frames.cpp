/*
 * Encodes and decodes the loader's frames: an 8-bit checksum, a 257-byte data-block frame cut from
 * the image at an offset, and the part number read from or written into a 21-byte reply as eight
 * hex characters.
 */
#include "core/controller_frames.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

std::uint8_t block_checksum(const std::uint8_t* data, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += data[i];
  // For bytes 0x01 and 0x02, the sum is 3 and the checksum 256 - 3 = 0xFD. A sum of 0 gives 256,
  // which truncates to 0.
  return static_cast<std::uint8_t>(256u - (sum & 0xFFu));
}

DataBlockFrame build_block_frame(const FirmwareImage& image, std::uint32_t offset) {
  DataBlockFrame frame;
  // offset + kBlockSize must lie within image.bytes; nothing here checks it.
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
    // Every digit but the last is followed by a shift, so eight digits fill 32 bits: "0000012F"
    // gives 0x12F.
    if (i != kPartNumberOffset + 7) value <<= 4;
  }
  return value;
}

PartNumberReply encode_part_number_reply(std::uint32_t part_number) {
  PartNumberReply reply;
  reply.fill('0');
  reply[0] = 0x02;
  reply[1] = 0xF0;
  reply[2] = 0xFF;
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < 8; ++i) {
    // Digit i takes bits 31-4i down to 28-4i, most significant first; 0x12F gives "0000012F".
    reply[kPartNumberOffset + i] = static_cast<std::uint8_t>(kDigits[(part_number >> (28 - 4 * i)) & 0xFu]);
  }
  reply[kPartNumberReplySize - 1] = 0x04;
  return reply;
}

}  // namespace vantrel
