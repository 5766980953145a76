// URL helpers: one path segment encoded so no input can leave it, and a parser over libcurl's URL API.
#pragma once

#include <optional>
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

// Scheme, host and port of a URL, the port filled in from the scheme when the URL names none; scheme and host
// in lower case.
struct Ursprung {
  std::string schema;
  std::string host;
  std::string port;
  friend bool operator==(const Ursprung&, const Ursprung&) = default;
};

// The origin of an absolute URL; none when it cannot be parsed or names no host.
[[nodiscard]] std::optional<Ursprung> UrsprungVon(std::string_view url);

// A redirect's target: `ziel` (absolute, or relative as a Location header may give it) resolved against
// `basis`, as libcurl resolves it when it follows; none when that fails.
[[nodiscard]] std::optional<std::string> LoeseAuf(std::string_view basis, std::string_view ziel);

// Whether `url` carries user information (a user name, a password or libcurl's login options): an "@" in
// the authority as written, or what libcurl reads as such, which it may find where the plain reading sees
// none ("http:/u:p@h").
[[nodiscard]] bool HatBenutzerangaben(std::string_view url);

// The URL as it may appear in a message: a password in it is replaced by "xxxxx" (also in a text that is no
// valid URL); anything else unchanged.
[[nodiscard]] std::string UrlFuerText(std::string_view url);

}  // namespace dervo::net
