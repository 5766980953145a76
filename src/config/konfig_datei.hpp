// Reading the per-user files: whole, bounded and without ever blocking, whatever stands under their names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace dervo::config {

// The most a configuration or credentials file may hold.
inline constexpr std::size_t kKonfigHoechstens = std::size_t{16} << 20;

// Payload of an error for a name that is no regular file, or a file above the limit: the callers report it
// as a damaged file.
struct UnbrauchbareDatei {};

// The whole content of `pfad`; nullopt when nothing stands under the name. A symbolic link to a regular file
// is followed. Devices, pipes, sockets and folders are never opened for reading, nor read past the limit.
[[nodiscard]] Result<std::optional<std::string>> leseKonfigDatei(const std::string& pfad);

}  // namespace dervo::config
