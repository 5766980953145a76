// The server's description of its executable: fetched, decoded and checked before anything is downloaded.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/json.hpp"
#include "selfupdate/updater.hpp"

namespace dervo::selfupdate {

namespace {

dervo::Result<Metadata> dekodiere(std::string_view text) {
  auto json = ParseErstenJsonWert(text);
  if (!json) return Fehlschlag(json.error());
  Metadata m;
  for (Status s :
       {PruefeObjekt(*json), LeseText(*json, "version", m.Version), LeseText(*json, "sha256", m.SHA256),
        LeseZahl(*json, "size", m.Size), LeseText(*json, "downloadUrl", m.DownloadURL)}) {
    if (!s) return Fehlschlag(s.error());
  }
  return m;
}

bool istSha256(std::string_view hex) {
  return hex.size() == 64 && std::ranges::all_of(hex, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

std::string MetadatenAdresse(std::string_view baseURL, std::string_view plattform) {
  if (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  return fmt::format("{}/downloads/dervo-{}/metadata", baseURL, plattform);
}

std::string DownloadAdresse(std::string_view baseURL, std::string_view plattform,
                            std::string_view downloadURL) {
  if (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  // A full address or a relative path could lead to another server: only a path on this one counts.
  if (downloadURL.starts_with('/')) return fmt::format("{}{}", baseURL, downloadURL);
  return fmt::format("{}/downloads/dervo-{}", baseURL, plattform);
}

dervo::Result<Metadata> Updater::metadata(const Context& ctx, std::string_view plattform) const {
  net::PufferSenke senke(kAntwortGrenze);
  auto antwort = get(ctx, MetadatenAdresse(BaseURL, plattform), &senke);
  if (!antwort) return Fehlschlag(antwort.error());
  if (antwort->status >= 400) {
    return Fehlschlag(serverFehler(
        *antwort, fmt::format("Für {} stellt der Server keine dervo-Version bereit.", plattform)));
  }

  auto m = dekodiere(senke.Inhalt());
  if (!m) {
    return Fehlschlag(Error::Wrap(
        fmt::format("Die Versionsantwort des Servers ist ungültig: {}", m.error().Text()), m.error()));
  }
  // The upper bound is no rule of the server's: it keeps a hostile size from steering the download.
  if (m->Version.empty() || m->Size <= 0 || m->Size > kHoechstGroesse) {
    return Fehlschlag("Die Versionsantwort des Servers ist unvollständig.");
  }
  if (!istSha256(m->SHA256)) return Fehlschlag("Der Server hat keine gültige SHA-256-Prüfsumme geliefert.");
  return m;
}

}  // namespace dervo::selfupdate
