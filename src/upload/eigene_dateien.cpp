/*
 * Recognises the names this program gives its archives and answers, by device and inode rather
 * than by spelling, whether a path is one of them and where a recorded file stands on disk.
 * IstArchivName accepts the standard-input prefix followed by digits, or the packer's prefix,
 * digits and extension; IstEigenesArchiv and LageVon clean the path first and then look at its
 * folder.
 */
#include "upload/eigene_dateien.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/datei.hpp"

namespace dervo::upload {

bool NurZiffern(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IstArchivName(std::string_view name) {
  using packen::kArchivEndung;
  using packen::kArchivVorsilbe;
  // The standard-input name has no extension, so everything after the prefix must be digits.
  if (name.starts_with(kEingabeVorsilbe)) return NurZiffern(name.substr(kEingabeVorsilbe.size()));
  // Requiring more than prefix plus extension keeps the two from overlapping and leaves a
  // non-empty middle for NurZiffern.
  if (name.size() <= kArchivVorsilbe.size() + kArchivEndung.size() || !name.starts_with(kArchivVorsilbe) ||
      !name.ends_with(kArchivEndung))
    return false;
  return NurZiffern(
      name.substr(kArchivVorsilbe.size(), name.size() - kArchivVorsilbe.size() - kArchivEndung.size()));
}

bool IstEigenesArchiv(std::string_view pfad, std::string_view archivOrdner) {
  const std::string sauber = SaeuberePfad(pfad);
  if (!IstArchivName(Basisname(sauber))) return false;
  struct stat ordner {};
  struct stat eigener {};
  return ::stat(Verzeichnis(sauber).c_str(), &ordner) == 0 &&
         ::stat(std::string(archivOrdner).c_str(), &eigener) == 0 && S_ISDIR(ordner.st_mode) &&
         ordner.st_dev == eigener.st_dev && ordner.st_ino == eigener.st_ino;
}

ArchivLage LageVon(const std::string& pfad) {
  const std::string sauber = SaeuberePfad(pfad);
  const std::string ordner = Verzeichnis(sauber);
  ArchivLage lage;
  Fd fd(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Offen()) {
    lage.art = ArchivLage::Art::Unerreichbar;
    lage.fehler = OsFehler("open", ordner, errno);
    return lage;
  }
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW: a link at the recorded place gets the link's own identity, not its
  // target's.
  if (::fstatat(fd.Get(), Basisname(sauber).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int e = errno;
    // Only ENOENT counts as missing; every other error makes the place unreachable and keeps the
    // reason.
    lage.art = e == ENOENT ? ArchivLage::Art::Fehlt : ArchivLage::Art::Unerreichbar;
    if (e != ENOENT) lage.fehler = OsFehler("stat", sauber, e);
    return lage;
  }
  lage.kennung = {st.st_dev, st.st_ino};
  return lage;
}

}  // namespace dervo::upload
