// The supervisor PIN that unlocks a locked slot. The station file keeps
// only a salted, stretched hash of it, never the PIN itself:
// "sha256-10000$<salt>$<hash>", made by `vantrel-cli station --hash-pin`.
#pragma once

#include <string>

namespace vantrel::station {

// A new hash of `pin`, with a random salt.
std::string hash_pin(const std::string& pin);

// Whether `pin` is the PIN `hash` was made from; false for a hash of
// another form.
bool pin_matches(const std::string& pin, const std::string& hash);

}  // namespace vantrel::station
