// Intel HEX text for tests: records with correct checksums.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantrel::testing {

// One record, ":" to checksum, without a line end.
inline std::string hex_record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : body) sum += b;
  body.push_back(static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF));
  std::string line = ":";
  char digits[3];
  for (std::uint8_t b : body) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
  }
  return line;
}

// The part-number record: a 6-byte data record at address 0 whose first
// four bytes are the number, little-endian.
inline std::string part_number_record(std::uint32_t part_number) {
  return hex_record(0, 0,
                    {static_cast<std::uint8_t>(part_number), static_cast<std::uint8_t>(part_number >> 8),
                     static_cast<std::uint8_t>(part_number >> 16), static_cast<std::uint8_t>(part_number >> 24), 0x01,
                     0x00});
}

}  // namespace vantrel::testing
