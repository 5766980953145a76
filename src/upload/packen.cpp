// packeVerzeichnis: a folder becomes one gzip-compressed tar archive in the archive folder. The tar stream
// goes through the compressor, and the compressed bytes through SHA-256 on their way into the file, so the
// archive is read from disk by nobody but the upload.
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
#include "upload/eigene_dateien.hpp"
#include "upload/packen.hpp"
#include "upload/packen_gzip.hpp"
#include "upload/packen_tar.hpp"
#include "upload/prepare.hpp"

namespace dervo::upload {

namespace {

Error umhuelle(std::string_view format, const std::string& ordner, const Error& e) {
  return Error::Wrap(fmt::format(fmt::runtime(format), quote(ordner), e.Text()), e);
}

Result<std::string> aufgeloest(const std::string& pfad) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(pfad.c_str(), nullptr), &std::free);
  if (!r) return Fehlschlag(OsFehler("realpath", quote(pfad), errno));
  return std::string(r.get());
}

}  // namespace

Result<Archiv> packeVerzeichnis(const std::string& ordner, const std::string& archivOrdner) {
  auto datei = AtomareDatei::Neu(archivOrdner, kArchivVorsilbe, kArchivEndung, 0600);
  if (!datei)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht anlegen: {}", ordner, datei.error()));

  // From here on every way out without Commit removes the file: the tar writer and the compressor go first
  // (they are declared later), then AtomareDatei deletes what was written.
  Sha256 sha;
  std::int64_t geschrieben = 0;
  auto kompressor = NeuerGzipKompressor([&](std::string_view d) -> Status {
    sha.Fuege(d);
    geschrieben += static_cast<std::int64_t>(d.size());
    auto s = datei->Schreibe(d);
    // A write error names the archive. In an archive folder with a long path that name is shortened like
    // every path in the packing message; the system's error stays in the chain.
    if (!s && OsCode(s.error()) != 0) {
      const std::string kurz = kurzerPfad(datei->Pfad());
      if (kurz != datei->Pfad())
        return Fehlschlag(
            Error::Wrap(fmt::format("write {}: {}", kurz, SystemText(OsCode(s.error()))), s.error()));
    }
    return s;
  });
  if (!kompressor)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht anlegen: {}", ordner, kompressor.error()));
  auto tar = TarSchreiber::Neu(**kompressor);
  if (!tar) return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht anlegen: {}", ordner, tar.error()));

  auto wurzel = aufgeloest(ordner);
  if (!wurzel)
    return Fehlschlag(umhuelle("Das Verzeichnis {} ließ sich nicht auflösen: {}", ordner, wurzel.error()));
  auto praefix = archivPraefix(ordner);
  if (!praefix)
    return Fehlschlag(
        umhuelle("Der Verzeichnisname {} ließ sich nicht auflösen: {}", ordner, praefix.error()));

  EigenesArchiv eigenes;
  struct stat st {};
  if (::fstat(datei->Deskriptor(), &st) != 0) return Fehlschlag(OsFehler("stat", datei->Pfad(), errno));
  eigenes.geraet = st.st_dev;
  eigenes.inode = st.st_ino;
  auto archivPfad = aufgeloest(datei->Pfad());
  if (!archivPfad) return Fehlschlag(archivPfad.error());
  eigenes.pfad = *archivPfad;

  // Paths in this message may be long (a deep tree): they are shortened, here and inside the walk's error.
  if (auto s = packeBaum(*wurzel, *praefix, eigenes, ordner, **tar, VorleseFaeden()); !s)
    return Fehlschlag(Error::Wrap(fmt::format("Das Verzeichnis {} ließ sich nicht packen: {}",
                                              quote(kurzerPfad(ordner)), s.error().Text()),
                                  s.error()));
  if (auto s = (*tar)->Schliesse(); !s)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht abschließen: {}", ordner, s.error()));
  if (auto s = (*kompressor)->Schliesse(); !s)
    return Fehlschlag(umhuelle("Das Archiv für {} ließ sich nicht komprimieren: {}", ordner, s.error()));

  return schliesseArchivAb(*datei, geschrieben, sha.HexEnde());
}

Result<Archiv> schliesseArchivAb(AtomareDatei& datei, std::int64_t groesse, std::string pruefsumme) {
  if (auto s = datei.Commit(); !s) return Fehlschlag(s.error());
  struct stat st {};
  if (::fstat(datei.Deskriptor(), &st) != 0) {
    Error e = OsFehler("stat", datei.Pfad(), errno);
    datei.Verwirf();
    return Fehlschlag(e);
  }
  Archiv a;
  a.Pfad = datei.Pfad();
  a.Groesse = groesse;
  a.Pruefsumme = std::move(pruefsumme);
  a.Stand = StandVon(st);
  a.Griff = std::make_shared<ArchivGriff>(datei.Behalte());
  return a;
}

}  // namespace dervo::upload
