/*
 * Makes and checks salted, iterated SHA-256 PIN hashes of the form "sha256-10000$<salt>$<hex>".
 * hash_pin draws a fresh 16-hex-digit salt on each call, so two hashes of one PIN differ.
 * pin_matches reads the salt back out of the stored text and repeats the same digest.
 */
#include "station/pin.h"

#include <random>

#include "core/sha256.h"

namespace vantrel::station {
namespace {

constexpr const char* kScheme = "sha256-10000";
constexpr int kRounds = 10000;  // stretches a guess at a short PIN out of a copied station file

std::string digest(const std::string& salt, const std::string& pin) {
  std::string value = salt + pin;
  for (int i = 0; i < kRounds; ++i) {
    // Each round hashes the previous hex digest with the salt appended, so the salt enters every
    // round. substr(0, 64) then drops the salt from the last value, leaving the final hash's 64
    // hex digits.
    value = sha256_hex(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()) + salt;
  }
  return value.substr(0, 64);
}

std::string random_salt() {
  std::random_device entropy;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string salt;
  for (int i = 0; i < 16; ++i) salt += kHex[entropy() % 16];
  return salt;
}

// Compares without stopping at the first difference.
bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace

std::string hash_pin(const std::string& pin) {
  const std::string salt = random_salt();
  return std::string(kScheme) + "$" + salt + "$" + digest(salt, pin);
}

bool pin_matches(const std::string& pin, const std::string& hash) {
  const std::string prefix = std::string(kScheme) + "$";
  if (hash.rfind(prefix, 0) != 0) return false;
  const std::size_t dollar = hash.find('$', prefix.size());
  if (dollar == std::string::npos) return false;
  const std::string salt = hash.substr(prefix.size(), dollar - prefix.size());
  return same_text(digest(salt, pin), hash.substr(dollar + 1));
}

}  // namespace vantrel::station
