/*
 * Commits the archive, then reads its size and time from the still-open descriptor; if that stat
 * fails, the committed file is discarded, and only a complete Archiv takes over the file's lock
 * and signal mark.
 */
#include "packen/archiv.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace dervo::packen {

Result<Archiv> SchliesseArchivAb(AtomareDatei& datei, std::int64_t groesse, std::string pruefsumme) {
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

}  // namespace dervo::packen
