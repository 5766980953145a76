#include "net/url.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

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
std::string teil(CURLU* griff, CURLUPart welcher, unsigned int flags = 0) {
  char* roh = nullptr;
  if (curl_url_get(griff, welcher, &roh, flags) != CURLUE_OK) return "";
  CurlText wert(roh);
  return wert ? std::string(wert.get()) : "";
}

std::string klein(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The authority of "scheme://authority/…" as written; none without "://".
std::optional<std::string_view> autoritaetVon(std::string_view url) {
  const std::size_t schema = url.find("://");
  if (schema == std::string_view::npos) return std::nullopt;
  const std::size_t start = schema + 3;
  const std::size_t ende = std::min(url.find_first_of("/?#", start), url.size());
  return url.substr(start, ende - start);
}

// In "scheme://user:password@host…" everything between the first ":" and the last "@" of the part before the
// path, in place, so the rest reads as written; also in texts that no parser takes.
std::string maskierePasswort(std::string_view url) {
  const auto gefunden = autoritaetVon(url);
  if (!gefunden) return std::string(url);
  const std::string_view autoritaet = *gefunden;
  const auto start = static_cast<std::size_t>(autoritaet.data() - url.data());
  const std::size_t at = autoritaet.rfind('@');
  const std::size_t doppelpunkt = autoritaet.find(':');
  if (at == std::string_view::npos || doppelpunkt == std::string_view::npos || doppelpunkt > at)
    return std::string(url);
  return std::string(url.substr(0, start + doppelpunkt + 1)) + "xxxxx" + std::string(url.substr(start + at));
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

std::optional<Ursprung> UrsprungVon(std::string_view url) {
  UrlGriff griff = zerlege(url);
  if (!griff) return std::nullopt;
  Ursprung u{klein(teil(griff.get(), CURLUPART_SCHEME)), klein(teil(griff.get(), CURLUPART_HOST)),
             teil(griff.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (u.host.empty()) return std::nullopt;
  return u;
}

std::optional<std::string> LoeseAuf(std::string_view basis, std::string_view ziel) {
  UrlGriff griff = zerlege(basis);
  if (!griff || ziel.find('\0') != std::string_view::npos) return std::nullopt;
  // The flags libcurl itself uses when it follows a Location.
  const std::string text(ziel);
  if (curl_url_set(griff.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) !=
      CURLUE_OK)
    return std::nullopt;
  std::string aufgeloest = teil(griff.get(), CURLUPART_URL);
  if (aufgeloest.empty()) return std::nullopt;
  return aufgeloest;
}

bool HatBenutzerangaben(std::string_view url) {
  if (auto autoritaet = autoritaetVon(url); autoritaet && autoritaet->find('@') != std::string_view::npos)
    return true;
  UrlGriff griff = zerlege(url);
  if (!griff) return false;
  for (CURLUPart t : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (!teil(griff.get(), t).empty()) return true;
  }
  return false;
}

std::string UrlFuerText(std::string_view url) {
  std::string maskiert = maskierePasswort(url);
  // What libcurl reads still counts after the plain masking: it takes "http:/" with one slash, so a text
  // can hold an authority before the first "://" that the plain reading never sees. Then libcurl's own
  // rebuilt text, its password masked.
  UrlGriff griff = zerlege(maskiert);
  if (!griff) return maskiert;
  const std::string passwort = teil(griff.get(), CURLUPART_PASSWORD);
  if (passwort.empty() || passwort == "xxxxx") return maskiert;
  // Never fall back to the original here: it holds the password.
  if (curl_url_set(griff.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) return "";
  return teil(griff.get(), CURLUPART_URL);
}

}  // namespace dervo::net
