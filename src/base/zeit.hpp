// Points in time with the zone offset they are shown in, and their RFC 3339 text form.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace dervo {

struct Zeitpunkt {
  // 0001-01-01T00:00:00Z, the value of a time that was never set.
  static constexpr std::int64_t kNullSekunden = -62135596800;

  std::int64_t sekunden = kNullSekunden;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;                 // 0 … 999 999 999
  std::int32_t versatz = 0;               // seconds east of UTC; only affects the text form

  [[nodiscard]] bool IstNull() const { return sekunden == kNullSekunden && nanos == 0; }

  // The current time, shown in the local zone.
  [[nodiscard]] static Zeitpunkt Jetzt();
  // The given instant, shown in the local zone at that instant.
  [[nodiscard]] static Zeitpunkt Lokal(std::int64_t sekunden, std::int32_t nanos = 0);
  [[nodiscard]] static Zeitpunkt AusSystemzeit(std::chrono::system_clock::time_point t);

  // This instant plus `n` seconds, shown in the local zone; saturates instead of overflowing.
  [[nodiscard]] Zeitpunkt PlusSekunden(std::int64_t n) const;

  // Ordering compares the instants only, not the offsets.
  friend std::strong_ordering operator<=>(const Zeitpunkt& a, const Zeitpunkt& b) {
    if (auto c = a.sekunden <=> b.sekunden; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
  friend bool operator==(const Zeitpunkt& a, const Zeitpunkt& b) { return (a <=> b) == 0; }
};

// The longest lifetime a server may give a token: ten years (with three leap days).
inline constexpr std::int64_t kHoechsteLebensdauer = 3653 * 86400;

// A lifetime in seconds as a server gave it, clamped to 0 … kHoechsteLebensdauer, so that the time computed
// from it is one the RFC 3339 reader takes back.
[[nodiscard]] std::int64_t BegrenzeLebensdauer(std::int64_t sekunden);

// b − a, saturated to the range of std::chrono::nanoseconds.
[[nodiscard]] std::chrono::nanoseconds Abstand(const Zeitpunkt& a, const Zeitpunkt& b);

// RFC 3339 with the value's offset ("Z" for zero) and the fraction without trailing zeros (none when 0).
[[nodiscard]] std::string FormatRFC3339(const Zeitpunkt& t);

// Parses an RFC 3339 date-time ("2026-12-16T10:29:30.5+01:00"); keeps the offset for the text form. A leap
// second (":60") counts as the first second of the next minute.
[[nodiscard]] Result<Zeitpunkt> ParseRFC3339(std::string_view text);

}  // namespace dervo
