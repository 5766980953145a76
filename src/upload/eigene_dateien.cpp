#include "upload/eigene_dateien.hpp"

#include <string>

#include "base/datei.hpp"

namespace dervo::upload {

bool NurZiffern(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IstArchivName(std::string_view name) {
  if (name.starts_with(kEingabeVorsilbe)) return NurZiffern(name.substr(kEingabeVorsilbe.size()));
  if (name.size() <= kArchivVorsilbe.size() + kArchivEndung.size() || !name.starts_with(kArchivVorsilbe) ||
      !name.ends_with(kArchivEndung))
    return false;
  return NurZiffern(
      name.substr(kArchivVorsilbe.size(), name.size() - kArchivVorsilbe.size() - kArchivEndung.size()));
}

bool IstEigenesArchiv(std::string_view pfad, std::string_view archivOrdner) {
  const std::string sauber = SaeuberePfad(pfad);
  return Verzeichnis(sauber) == SaeuberePfad(archivOrdner) && IstArchivName(Basisname(sauber));
}

}  // namespace dervo::upload
