// The text of a time span on the command line (--retry-for): a positive whole number and s, m or h.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.hpp"

namespace dervo::cmd {

// The longest span: a day.
inline constexpr std::chrono::seconds kLaengsteDauer{24 * 60 * 60};

// The span of "30s", "10m" or "2h": decimal digits (a positive number) and one of s, m, h in lower case,
// nothing before or after, at most kLaengsteDauer. Anything else fails with exit code 2: "Mit der Dauer %q
// kann ich nichts anfangen. …".
[[nodiscard]] Result<std::chrono::seconds> LeseDauer(std::string_view text);

}  // namespace dervo::cmd
