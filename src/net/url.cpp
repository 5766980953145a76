#include "net/url.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>

#include "base/quote.hpp"

namespace dervo::net {

namespace {

struct UrlLoescher {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextLoescher {
  void operator()(char* p) const { curl_free(p); }
};
using UrlGriff = std::unique_ptr<CURLU, UrlLoescher>;
using CurlText = std::unique_ptr<char, TextLoescher>;

bool istUnreserviert(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Parses `url` with the path kept as written; null when libcurl refuses it.
UrlGriff zerlege(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return nullptr;
  UrlGriff griff(curl_url());
  if (!griff) return nullptr;
  const std::string text(url);
  if (curl_url_set(griff.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
      CURLUE_OK) {
    return nullptr;
  }
  return griff;
}

// A part of the URL, or "" when it has none.
std::string teil(CURLU* griff, CURLUPart welcher) {
  char* roh = nullptr;
  if (curl_url_get(griff, welcher, &roh, 0) != CURLUE_OK) return "";
  CurlText wert(roh);
  return wert ? std::string(wert.get()) : "";
}

}  // namespace

std::string KodiereSegment(std::string_view s) {
  // Dot segments would be resolved by whoever reads the path; encoded they are ordinary names.
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  std::string aus;
  aus.reserve(s.size());
  for (char zeichen : s) {
    const auto c = static_cast<unsigned char>(zeichen);
    if (istUnreserviert(c)) {
      aus += zeichen;
    } else {
      fmt::format_to(std::back_inserter(aus), "%{:02X}", c);
    }
  }
  return aus;
}

Result<UrlTeile> ZerlegeUrl(std::string_view url) {
  UrlGriff griff = zerlege(url);
  if (!griff) return Fehlschlag(fmt::format("ungültige URL {}", quote(url)));
  return UrlTeile{
      .schema = teil(griff.get(), CURLUPART_SCHEME),
      .host = teil(griff.get(), CURLUPART_HOST),
      .port = teil(griff.get(), CURLUPART_PORT),
      .pfad = teil(griff.get(), CURLUPART_PATH),
  };
}

std::string UrlFuerText(std::string_view url) {
  UrlGriff griff = zerlege(url);
  if (!griff || teil(griff.get(), CURLUPART_PASSWORD).empty()) return std::string(url);
  // Never fall back to the original here: it holds the password.
  if (curl_url_set(griff.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) return "";
  return teil(griff.get(), CURLUPART_URL);
}

}  // namespace dervo::net
