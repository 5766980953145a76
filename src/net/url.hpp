// URL helpers: one path segment encoded so no input can leave it, and a parser over libcurl's URL API.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace dervo::net {

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~, and "." and ".." as a whole, so the result is
// always exactly one path segment that names `s` and nothing else.
[[nodiscard]] std::string KodiereSegment(std::string_view s);

struct UrlTeile {
  std::string schema;  // lower case
  std::string host;    // as libcurl gives it ("[::1]" for IPv6); empty when the URL has none (file:///x)
  std::string port;    // empty when the URL names none
  std::string pfad;    // as given, dot segments kept
};

// Splits an absolute URL. Schemes libcurl does not speak are accepted; relative or malformed text fails.
[[nodiscard]] Result<UrlTeile> ZerlegeUrl(std::string_view url);

// The URL as it may appear in a message: a password in it is replaced by "xxxxx"; anything else unchanged.
[[nodiscard]] std::string UrlFuerText(std::string_view url);

}  // namespace dervo::net
