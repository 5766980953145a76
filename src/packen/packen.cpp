// packeVerzeichnis: the tar stream goes through the compressor, and the compressed bytes through SHA-256 on
// their way into the file, so the archive is read from disk by nobody but the upload.
#include "packen/packen.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "base/quote.hpp"
#include "base/sha256.hpp"
#include "packen/gzip.hpp"
#include "packen/lauf.hpp"
#include "packen/tar.hpp"
#include "packen/vorauslese.hpp"

namespace dervo::packen {

namespace {

Error umhuelle(std::string_view format, const std::string& ordner, const Error& e) {
  return Error::Wrap(fmt::format(fmt::runtime(format), quote(ordner), e.Text()), e);
}

Result<std::string> aufgeloest(const std::string& pfad) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(pfad.c_str(), nullptr), &std::free);
  if (!r) return Fehlschlag(OsFehler("realpath", quote(pfad), errno));
  return std::string(r.get());
}

Error nichtGepackt(const std::string& ordner, const Error& e) {
  return Error::Wrap(
      fmt::format("Das Verzeichnis {} ließ sich nicht packen: {}", quote(KurzerPfad(ordner)), e.Text()), e);
}

// The folder as the walk opens it (links resolved) and the name its entries begin with.
struct Wurzel {
  std::string pfad;
  std::string praefix;
};
Result<Wurzel> wurzelVon(const std::string& ordner) {
  auto pfad = aufgeloest(ordner);
  if (!pfad)
    return Fehlschlag(umhuelle("Das Verzeichnis {} ließ sich nicht auflösen: {}", ordner, pfad.error()));
  auto praefix = ArchivPraefix(ordner);
  if (!praefix)
    return Fehlschlag(
        umhuelle("Der Verzeichnisname {} ließ sich nicht auflösen: {}", ordner, praefix.error()));
  return Wurzel{std::move(*pfad), std::move(*praefix)};
}

}  // namespace

Result<Archiv> packeVerzeichnis(const std::string& ordner, const std::string& archivOrdner,
                                const PackOptionen& optionen) {
  auto datei = AtomareDatei::Neu(archivOrdner, kArchivVorsilbe, kArchivEndung, 0600);
  if (!datei)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht anlegen: {}", ordner, datei.error()));

  // From here on every way out without Commit removes the file: the tar writer and the compressor go first
  // (they are declared later), then AtomareDatei deletes what was written.
  Sha256 sha;
  std::int64_t geschrieben = 0;
  auto kompressor = NeuerGzipKompressor(
      [&](std::string_view d) -> Status {
        sha.Fuege(d);
        geschrieben += static_cast<std::int64_t>(d.size());
        auto s = datei->Schreibe(d);
        // A write error names the archive. In an archive folder with a long path that name is shortened like
        // every path in the packing message; the system's error stays in the chain.
        if (!s && OsCode(s.error()) != 0) {
          const std::string kurz = KurzerPfad(datei->Pfad());
          if (kurz != datei->Pfad())
            return Fehlschlag(
                Error::Wrap(fmt::format("write {}: {}", kurz, SystemText(OsCode(s.error()))), s.error()));
        }
        return s;
      },
      {.faeden = optionen.KompressionsFaeden});
  if (!kompressor)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht anlegen: {}", ordner, kompressor.error()));
  auto tar = TarSchreiber::Neu(**kompressor);
  if (!tar) return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht anlegen: {}", ordner, tar.error()));
  if (optionen.Fortschritt) (*tar)->SetzeMelder(optionen.Fortschritt);

  auto wurzel = wurzelVon(ordner);
  if (!wurzel) return Fehlschlag(wurzel.error());

  EigenesArchiv eigenes;
  struct stat st {};
  if (::fstat(datei->Deskriptor(), &st) != 0) return Fehlschlag(OsFehler("stat", datei->Pfad(), errno));
  eigenes.geraet = st.st_dev;
  eigenes.inode = st.st_ino;
  auto archivPfad = aufgeloest(datei->Pfad());
  if (!archivPfad) return Fehlschlag(archivPfad.error());
  eigenes.pfad = *archivPfad;

  // Paths in this message may be long (a deep tree): they are shortened, here and inside the walk's error.
  const unsigned vorleser = optionen.VorleseFaeden.value_or(VorleseFaeden());
  if (auto s = PackeBaum(wurzel->pfad, wurzel->praefix, eigenes, ordner, **tar, vorleser, optionen.Auslassen);
      !s)
    return Fehlschlag(nichtGepackt(ordner, s.error()));
  if (auto s = (*tar)->Schliesse(); !s)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht abschließen: {}", ordner, s.error()));
  if (auto s = (*kompressor)->Schliesse(); !s)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht komprimieren: {}", ordner, s.error()));

  return SchliesseArchivAb(*datei, geschrieben, sha.HexEnde());
}

Status ListeVerzeichnis(const std::string& ordner, const PackOptionen& optionen, const ListenFunc& eintrag) {
  auto wurzel = wurzelVon(ordner);
  if (!wurzel) return Fehlschlag(wurzel.error());
  if (auto s = ListeBaum(wurzel->pfad, wurzel->praefix, ordner, optionen.Auslassen, eintrag); !s)
    return Fehlschlag(nichtGepackt(ordner, s.error()));
  return {};
}

// Like the name the recipient sees for the archive, the prefix comes from the path's last element, but the
// two differ where the path ends in "..": the recipient sees the name as the user wrote it, while the
// archive's entries are named after the folder that ".." stands for, so that unpacking them gives a folder
// of its real name.
Result<std::string> ArchivPraefix(const std::string& ordner) {
  std::string absolut = ordner;
  if (ordner.empty() || ordner.front() != '/') {
    const std::string wd = Arbeitsordner();
    if (wd.empty()) return Fehlschlag(OsFehler("getcwd", "", errno));
    absolut = wd + "/" + ordner;
  }
  std::string letztes = Basisname(absolut);
  if (letztes == "/" || letztes == ".") return std::string("root");
  return letztes;
}

}  // namespace dervo::packen
