// The one form of a server address. Profiles, states and requests all go through it, so that two spellings of
// the same server (a trailing "/", a missing scheme) never count as two servers.
#pragma once

#include <string>
#include <string_view>

namespace dervo::config {

// Trims, drops one trailing "/", and puts "http://" before localhost and 127.0.0.1, "https://" before any
// other address without scheme.
[[nodiscard]] std::string NormalizeServerURL(std::string_view adresse);

// NormalizeServerURL with one further trailing "/" removed: the form every request is built on and every
// comparison of two servers uses.
[[nodiscard]] std::string ServerAdresse(std::string_view adresse);

}  // namespace dervo::config
