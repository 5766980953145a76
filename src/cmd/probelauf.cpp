#include "cmd/probelauf.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "cmd/ausgang.hpp"
#include "cmd/optionen.hpp"
#include "ui/format.hpp"
#include "upload/prepare.hpp"
#include "upload/probelauf.hpp"

namespace dervo::cmd {

namespace {

std::string_view artText(packen::ListenEintrag::Art art) {
  switch (art) {
    case packen::ListenEintrag::Art::Datei:
      return "file";
    case packen::ListenEintrag::Art::Ordner:
      return "dir";
    case packen::ListenEintrag::Art::Verweis:
      return "symlink";
    case packen::ListenEintrag::Art::Anderes:
      break;
  }
  return "other";
}

// An entry's name as one line of standard output: control characters (C0, DEL, C1) become "?", so that a
// name can neither break the line nor steer the terminal. Everything else stays byte for byte, bytes that
// are no UTF-8 too: the list is the archive's names for scripts to compare.
void haengeZeileAn(std::string& aus, std::string_view name) {
  while (!name.empty()) {
    char32_t z = 0;
    const int l = DekodiereUtf8(name, z);
    const std::size_t laenge = l > 0 ? static_cast<std::size_t>(l) : 1;
    if (l > 0 && (z < 0x20 || (z >= 0x7f && z <= 0x9f))) {
      aus += '?';
    } else {
      aus.append(name.substr(0, laenge));
    }
    name.remove_prefix(laenge);
  }
}

}  // namespace

Status fuehreProbelaufAus(cli::Command& c, const std::vector<std::string>& pfade,
                          const packen::PackOptionen& pack) {
  if (std::ranges::find(pfade, upload::kStandardeingabe) != pfade.end())
    return Fehlschlag(Ende(Fall::ProbeMitEingabe));
  const bool json = optionen().json;
  std::ostream& aus = c.Aus();
  std::int64_t dateien = 0;
  std::int64_t bytes = 0;
  std::string zeile;
  auto zeige = [&](const packen::ListenEintrag& e) {
    // A folder's name as tar readers list it (Python's tarfile among them): without the "/" that ends it in
    // the archive.
    std::string_view name = e.name;
    if (e.art == packen::ListenEintrag::Art::Ordner && name.size() > 1 && name.back() == '/')
      name.remove_suffix(1);
    if (e.art == packen::ListenEintrag::Art::Datei) {
      ++dateien;
      bytes += e.groesse;
    }
    if (json) {
      zeile = "{\"name\":";
      HaengeJsonTextAn(zeile, name);
      zeile += ",\"type\":\"";
      zeile += artText(e.art);
      zeile += "\",\"size\":";
      zeile += std::to_string(e.groesse);
      zeile += "}\n";
    } else {
      // One line per entry, whatever a name holds: control characters would break it (or steer the
      // terminal).
      zeile.clear();
      haengeZeileAn(zeile, name);
      zeile += '\n';
    }
    aus << zeile;
  };
  Status s = upload::ProbiereAus(pfade, pack, zeige);
  aus.flush();
  if (!s) {
    const Error& e = s.error();
    return Fehlschlag(Ende(
        upload::LiegtAnDerMaschine(e) ? Fall::MaschineScheitert : Fall::VorbereitungScheitert, {e.Text()}));
  }
  if (!optionen().quiet)
    c.Err() << "Würde senden: " << dateien << " Dateien, " << ui::FormatSize(bytes) << '\n';
  return {};
}

}  // namespace dervo::cmd
