#include "net/kopfzeilen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/quote.hpp"

namespace dervo::net {

namespace {

char klein(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// RFC 9110 token characters.
bool istNamensZeichen(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool istGueltig(const std::string& name, const std::string& wert) {
  return !name.empty() && std::ranges::all_of(name, istNamensZeichen) &&
         wert.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

Status haengeAn(Slist& liste, const std::string& zeile) {
  curl_slist* kopf = curl_slist_append(liste.get(), zeile.c_str());
  if (kopf == nullptr) return Fehlschlag("libcurl: kein Speicher für Kopfzeilen");
  (void)liste.release();  // `kopf` is the same list, now one longer (or a new one if it was empty)
  liste.reset(kopf);
  return {};
}

}  // namespace

bool GleicherName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return klein(x) == klein(y); });
}

Result<Slist> BaueKopfliste(const Kopfzeilen& kopfzeilen, bool alsFormular) {
  Kopfzeilen eindeutig;
  for (const auto& [name, wert] : kopfzeilen) {
    if (!istGueltig(name, wert)) return Fehlschlag(fmt::format("ungültige Kopfzeile {}", quote(name)));
    auto gleich = std::ranges::find_if(eindeutig, [&](const auto& k) { return GleicherName(k.first, name); });
    if (gleich != eindeutig.end()) {
      gleich->second = wert;
    } else {
      eindeutig.emplace_back(name, wert);
    }
  }
  const auto hat = [&](std::string_view name) {
    return std::ranges::any_of(eindeutig, [&](const auto& k) { return GleicherName(k.first, name); });
  };
  std::vector<std::string> zeilen;
  for (const auto& [name, wert] : eindeutig) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    zeilen.push_back(wert.empty() ? name + ";" : name + ": " + wert);
  }
  if (!hat("Accept")) zeilen.emplace_back("Accept:");
  if (!hat("Expect")) zeilen.emplace_back("Expect:");
  if (alsFormular && !hat("Content-Type")) zeilen.emplace_back("Content-Type:");

  Slist liste;
  for (const auto& zeile : zeilen) {
    if (auto s = haengeAn(liste, zeile); !s) return Fehlschlag(s.error());
  }
  return liste;
}

}  // namespace dervo::net
