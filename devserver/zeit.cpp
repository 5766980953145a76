/*
 * Formats system-clock instants as UTC text with whole seconds, and an absent instant as JSON
 * null.
 */
#include "devserver/zeit.hpp"

#include <ctime>

#include <fmt/format.h>

namespace dervo::devserver {

std::string formatiereZeit(Uhr::time_point t) {
  // Flooring drops fractions downward, so 12:00:00.9 prints 12:00:00, even before the epoch.
  std::time_t sekunden = Uhr::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm utc{};
  gmtime_r(&sekunden, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

nlohmann::ordered_json zeitOderNull(const std::optional<Uhr::time_point>& t) {
  if (!t) return nullptr;
  return formatiereZeit(*t);
}

}  // namespace dervo::devserver
