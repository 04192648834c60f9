// Bytes that pass between the installer and the controller's loader.
//
// Requests go out at 9600 baud, data blocks at 38400 baud, always 8 data
// bits, no parity, 1 stop bit. Frames are raw bytes with no envelope.
#pragma once

#include <array>
#include <cstdint>

#include "core/hex_image.h"

namespace vantrel {

inline constexpr std::uint32_t kRequestBaud = 9600;  // bits per second
inline constexpr std::uint32_t kBlockBaud = 38400;   // bits per second

// Asks the controller for its part number; answered by a PartNumberReply.
inline constexpr std::array<std::uint8_t, 17> PartNumberRequest = {
    0x02, 0xFF, 0xF0, '0', '9', 'C', '0', '0', 'F', 'B', '0', '0', '0', '3', '4', '0', 0x04};

// Asks the controller to accept a program; answered by ACK or NAK.
inline constexpr std::array<std::uint8_t, 9> UploadRequest = {
    0x02, 0xFF, 0xF0, '0', '1', 0x9F, '9', '3', 0x04};

inline constexpr std::uint8_t ACK = 0x06;  // the controller accepts
inline constexpr std::uint8_t NAK = 0x15;  // the controller refuses

// The reply to PartNumberRequest: 21 bytes, the part number as eight hex
// digit characters at offsets 6 to 13, most significant first.
inline constexpr std::size_t kPartNumberReplySize = 21;
inline constexpr std::size_t kPartNumberOffset = 6;

using PartNumberReply = std::array<std::uint8_t, kPartNumberReplySize>;

// A data block: 256 image bytes and a checksum that makes all 257 add up to 0.
inline constexpr std::size_t kBlockFrameSize = kBlockSize + 1;

struct DataBlockFrame {
  std::array<std::uint8_t, kBlockFrameSize> bytes{};
  bool all_ff = false;  // all 256 data bytes are 0xFF: the last frame of an upload
};

// Two's complement of the 8-bit sum of `count` bytes.
std::uint8_t block_checksum(const std::uint8_t* data, std::size_t count);

// The frame for the block at `offset` (a multiple of 256 inside the image).
DataBlockFrame build_block_frame(const FirmwareImage& image, std::uint32_t offset);

// The part number of a 21-byte reply. Characters that are not hex digits
// contribute their own code, as hex_digit_value gives it; no error is raised.
std::uint32_t decode_part_number(const std::uint8_t* reply);

// The reply a controller gives for `part_number`, as the controller's loader
// sends it: 0x02 0xF0 0xFF, two '0' and a '0' before the number, the number
// as eight upper-case hex digits, six '0' and 0x04. The simulated controller
// and the tests' fakes answer with it; decode_part_number reads it back.
PartNumberReply encode_part_number_reply(std::uint32_t part_number);

}  // namespace vantrel
