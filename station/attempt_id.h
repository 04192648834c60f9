// Attempt ids: every upload attempt gets a random UUID (version 4, RFC 9562)
// before its first byte goes out. The record and the JSON events carry it,
// so that plant software can tell attempts apart wherever a line travels
// (a record sent twice is one attempt, not two).
#pragma once

#include <string>
#include <string_view>

namespace vantrel::station {

// "0b6c7a2e-5f4d-4c1a-9e3b-2f8d1c6a7b90": 36 lower-case characters.
std::string new_attempt_id();

// Whether `text` has that form (any version).
bool is_attempt_id(std::string_view text);

}  // namespace vantrel::station
