// A push tried out without sending: what it would send, entry by entry, found the way preparing finds it.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "packen/packen.hpp"

namespace dervo::upload {

// Checks `pfade` as PrepareIn does ("-" must not be among them) and then gives every entry the push would
// send to `eintrag`, in order: a file argument under the name the recipient sees, each folder as the
// entries of its archive (packen::ListeVerzeichnis with `pack`). Every regular file is opened, none is read;
// nothing is written. On failure the error's text is PrepareIn's message for the same cause.
[[nodiscard]] Status ProbiereAus(const std::vector<std::string>& pfade, const packen::PackOptionen& pack,
                                 const packen::ListenFunc& eintrag);

}  // namespace dervo::upload
