// Random identifiers and codes from the OpenSSL generator.
#pragma once

#include <cstddef>
#include <string>

namespace dervo::devserver {

// `bytes` random bytes as lower-case hex; tokens and ids are unguessable this way.
[[nodiscard]] std::string zufallsHex(std::size_t bytes);

// A code a person can type: eight letters in two groups, "BCDF-GHJK", from consonants only so that it
// cannot be misread (no 0/O, 1/I) and spells no words.
[[nodiscard]] std::string neuerBenutzerCode();

}  // namespace dervo::devserver
