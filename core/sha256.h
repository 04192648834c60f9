// SHA-256 (FIPS 180-4) of a byte range, as lower-case hex: the fingerprint
// `vantrel-cli inspect` prints for the bytes an upload would send. Written
// out here so that the tool needs no crypto library on any system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

std::string sha256_hex(const std::uint8_t* data, std::size_t size);

}  // namespace vantrel
