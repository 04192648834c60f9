/*
 * Builds random version 4 UUID strings from a per-thread 64-bit Mersenne Twister, and checks text
 * against the 36-character lower-case form. The checker takes any version digit, so it also
 * accepts ids made elsewhere.
 */
#include "station/attempt_id.h"

#include <cstdint>
#include <random>

namespace vantrel::station {

std::string new_attempt_id() {
  // Seeded once a thread from the system's entropy: ids of two stations, or
  // of two runs of one, must not repeat.
  thread_local std::mt19937_64 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
  }();
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  // Bits 12 to 15 of the high word are hex digit 12, the first of the third group, so that digit
  // always reads 4. The top two bits of the low word make digit 16 one of 8, 9, a or b.
  high = (high & ~0xF000ull) | 0x4000ull;                               // version 4
  low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);                 // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 32; ++i) {
    // Dashes before digits 8, 12, 16 and 20 land at positions 8, 13, 18 and 23, where
    // is_attempt_id expects them.
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    const std::uint64_t word = i < 16 ? high : low;
    const int shift = 60 - 4 * (i % 16);
    id += kHex[(word >> shift) & 0xF];
  }
  return id;
}

bool is_attempt_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace vantrel::station
