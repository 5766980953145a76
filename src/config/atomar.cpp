/*
 * Wraps AtomareDatei: a failed Ersetze or Schreibe returns before Commit, so only a complete write
 * replaces the file.
 */
#include "config/atomar.hpp"
#include "base/atomare_datei.hpp"

namespace dervo::config {

Status SchreibeAtomar(const std::string& pfad, std::string_view daten, mode_t modus) {
  auto datei = AtomareDatei::Ersetze(pfad, modus);
  if (!datei) return Fehlschlag(datei.error());
  if (auto s = datei->Schreibe(daten); !s) return s;
  return datei->Commit();
}

}  // namespace dervo::config
