// Server addresses as users type them and as a server hands them out: the normalisation of `login`, the
// URL parser, the escaped path segment and the URL shown in messages.
#include <curl/curl.h>

#include <memory>
#include <optional>

#include "api/client.hpp"
#include "hilfe.hpp"
#include "net/url.hpp"

using namespace dervo;
using dervo::fuzz::Pruefe;

namespace {

bool istUnreserviert(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what KodiereSegment writes
}

// The segment decoded again; nullopt when it holds anything but unreserved bytes and %XX.
std::optional<std::string> dekodiereSegment(std::string_view s) {
  std::string aus;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (istUnreserviert(s[i])) {
      aus += s[i];
      continue;
    }
    if (s[i] != '%' || i + 2 >= s.size() || hexWert(s[i + 1]) < 0 || hexWert(s[i + 2]) < 0)
      return std::nullopt;
    aus += static_cast<char>(hexWert(s[i + 1]) * 16 + hexWert(s[i + 2]));
    i += 2;
  }
  return aus;
}

// The password libcurl reads in `url`; nullopt when it reads none or refuses the URL.
std::optional<std::string> passwort(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
                CURLUE_OK)
    return std::nullopt;
  char* roh = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PASSWORD, &roh, 0) != CURLUE_OK || roh == nullptr) return std::nullopt;
  std::string p(roh);
  curl_free(roh);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text = fuzz::AlsText(daten, groesse);

  const std::string normal = api::NormalizeServerURL(text);
  Pruefe(normal.starts_with("http://") || normal.starts_with("https://"), "eine Adresse bekommt ein Schema",
         normal);
  (void)net::ZerlegeUrl(normal);

  if (auto teile = net::ZerlegeUrl(text)) {
    for (char c : teile->schema)
      Pruefe(!(c >= 'A' && c <= 'Z'), "das Schema ist klein geschrieben", teile->schema);
  }

  const std::string segment = net::KodiereSegment(text);
  Pruefe(segment != "." && segment != "..", "ein Segment ist nie ein Punktsegment", segment);
  auto dekodiert = dekodiereSegment(segment);
  Pruefe(dekodiert.has_value() && *dekodiert == text, "ein Segment nennt genau seinen Text", segment);
  auto url = net::ZerlegeUrl("https://dervo.example/api/pushes/" + segment);
  Pruefe(url.has_value() && url->pfad == "/api/pushes/" + segment, "ein Segment bleibt ein Segment", segment);

  // The text shown in messages carries no password: only the mask is read as one, and without an "@" there
  // is nothing to hide.
  const std::string gezeigt = net::UrlFuerText(text);
  if (text.find('@') == std::string_view::npos)
    Pruefe(gezeigt == text, "ohne @ bleibt eine URL, wie sie ist", gezeigt);
  if (gezeigt.find('\0') == std::string::npos) {
    auto p = passwort(gezeigt);
    Pruefe(!p || p->empty() || *p == "xxxxx", "die gezeigte URL trägt kein Passwort", gezeigt);
  }
  return 0;
}
