// A push's summary as one compact JSON line for scripts, under the API's own keys.
#pragma once

#include <string>
#include <string_view>

#include "api/records.hpp"
#include "base/json.hpp"

namespace dervo::api {

// {"id","url","name","totalSize","fileCount","expiresAt","burnAfterAccess","downloadCount","createdAt"} in
// this order, without blanks and without a line feed. Times in RFC 3339 UTC ("2026-12-24T10:00:00Z"); a
// time or text the server left out, null or empty is null. The token is never part of it. Texts keep what
// the server sent: control characters are escaped as JSON, not replaced.
[[nodiscard]] std::string PushSummaryJson(const PushSummary& p);

// A text as a JSON value: null when empty.
[[nodiscard]] Json TextOderNull(std::string_view text);

}  // namespace dervo::api
