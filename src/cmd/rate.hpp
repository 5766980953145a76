// The text of a bandwidth limit (--limit-rate): a whole number of bytes per second with an optional suffix.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace dervo::cmd {

// The value of --limit-rate that asks for no limit at all (and makes a resume forget a saved one).
inline constexpr std::string_view kOhneGrenze = "none";

// The smallest limit: below it a transfer could not move a piece within the stall limits.
inline constexpr std::uint64_t kKleinsteRate = 1024;

// Bytes per second from "500k", "2M", "1G" or a plain number: digits, then at most one of k, M, G (either
// case, powers of 1024). Anything else, a result below kKleinsteRate or beyond 64 bits, fails with exit
// code 2: "Mit der Rate %q kann ich nichts anfangen. …".
[[nodiscard]] Result<std::uint64_t> LeseRate(std::string_view text);

}  // namespace dervo::cmd
