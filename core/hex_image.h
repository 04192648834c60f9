// Firmware image and Intel HEX loader. Opening a HEX file and the words for
// what went wrong are in core/hex_file.h.
//
// The image is a flat copy of the controller's program memory: index =
// absolute address, bytes that no record sets are 0xFF. The loader reads a
// HEX file into it record by record and refuses any line that is not a
// well-formed record, so that a damaged file can never put wrong bytes into
// a controller. It prints nothing; a failure comes back with the line number
// and the reason for the caller to show.
//
// A file is read as a stream, a piece at a time, so memory stays bounded
// (one piece and one line) and time linear whatever the file holds. Bytes
// 0x1A (a DOS end-of-file mark) and NUL at the very end of the file are
// ignored, as older tools leave them after the last record.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::size_t kImageCapacity = 524000;  // bytes (0x7FEE0)
inline constexpr std::size_t kBlockSize = 256;         // bytes per data block
inline constexpr std::size_t kWholeBlocks = kImageCapacity / kBlockSize;  // 2046

struct FirmwareImage {
  FirmwareImage() { bytes.fill(0xFF); }

  std::array<std::uint8_t, kImageCapacity> bytes;
  // Number of bytes to send: the end of the first all-0xFF block; 0 until
  // computed, and 0 when no whole block is all 0xFF.
  std::uint32_t extent = 0;
};

// Value of one hexadecimal digit character: '0'-'9' give 0-9, 'A'-'F' and
// 'a'-'f' give 10-15; any other character gives its own code unchanged.
constexpr std::uint8_t hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return static_cast<std::uint8_t>(c);
}

struct HexLoadResult {
  bool ok = true;
  std::size_t line = 0;  // 1-based line of the failure; 0 when not tied to a line
  std::string reason;    // empty on success
  bool opened = true;    // false: the file could not be opened (see core/hex_file.h)

  explicit operator bool() const { return ok; }
  static HexLoadResult failure(std::size_t line_number, std::string why) {
    return HexLoadResult{false, line_number, std::move(why)};
  }
  static HexLoadResult open_failure(std::string why) { return HexLoadResult{false, 0, std::move(why), false}; }
};

// Loads HEX text into `image` (filled with 0xFF first). `capacity` is the
// number of loadable addresses, normally kImageCapacity. A data record at
// 16-bit address 0 with 6 data bytes sets `part_number` to the little-endian
// value of its first four bytes while `part_number` is still 0.
HexLoadResult load_hex_text(std::string_view text, FirmwareImage& image,
                            std::size_t capacity, std::uint32_t& part_number);

// Same for a file already opened for reading in binary mode. The caller
// opens and closes it.
HexLoadResult load_hex_image(std::FILE* file, FirmwareImage& image,
                             std::size_t capacity, std::uint32_t& part_number);

// Sets image.extent to the end of the first whole 256-byte block that is all
// 0xFF, or leaves it 0 when there is none.
void find_upload_extent(FirmwareImage& image);

// Number of bytes at or after image.extent that are not 0xFF: data the
// upload will never send.
std::size_t count_unsent_bytes(const FirmwareImage& image);

}  // namespace vantrel
