// Points in time as the wire protocol writes them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dervo::devserver {

using Uhr = std::chrono::system_clock;

// RFC 3339 in UTC with whole seconds, "2025-03-01T12:00:00Z".
[[nodiscard]] std::string formatiereZeit(Uhr::time_point t);

// The time as JSON: its RFC 3339 text, or null when there is none.
[[nodiscard]] nlohmann::ordered_json zeitOderNull(const std::optional<Uhr::time_point>& t);

}  // namespace dervo::devserver
