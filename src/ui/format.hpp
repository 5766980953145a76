// The short German texts for sizes and remaining validity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/zeit.hpp"

namespace dervo::ui {

// "512 B", "1,5 KB", "10,0 MB" … (powers of 1024, one decimal, comma as separator, up to TB).
[[nodiscard]] std::string FormatSize(std::int64_t bytes);

// "unbegrenzt" without expiry, "abgelaufen" when past, else "in 5 Minuten", "in einer Stunde", "in 3 Tagen"
// ….
[[nodiscard]] std::string FormatExpiry(const std::optional<Zeitpunkt>& ablauf);
[[nodiscard]] std::string FormatExpiry(const std::optional<Zeitpunkt>& ablauf, const Zeitpunkt& jetzt);

}  // namespace dervo::ui
