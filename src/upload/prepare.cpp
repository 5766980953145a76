// PrepareIn: checks every argument before anything is packed, then packs the folders and measures the files.
#include "upload/prepare.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/quote.hpp"
#include "upload/aufraeumen.hpp"
#include "upload/pruefsumme.hpp"

namespace dervo::upload {

namespace {

// Decodes one code point at a time and fails on the first step where DekodiereUtf8 returns a
// length of 0; an empty string passes, since the loop never runs.
bool istUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t z;
    int l = DekodiereUtf8(s, z);
    if (l == 0) return false;
    s.remove_prefix(static_cast<std::size_t>(l));
  }
  return true;
}

// The name of what standard input brings: the push's name when "-" is all there is, else "stdin".
std::string eingabeName(const std::vector<std::string>& pfade, const Eingabe& eingabe) {
  // Only the count of arguments is checked, because callers reach this only when "-" is among
  // them: {"-"} with pushName "db.sql" gives "db.sql", while {"-", "a.txt"} gives "stdin".
  if (pfade.size() == 1 && !eingabe.pushName.empty()) return eingabe.pushName;
  return "stdin";
}

// The validation pass: every argument exists, is a folder or a regular file, has valid UTF-8 and a name
// that no other argument claims; standard input is asked for at most once and is no terminal.
Status pruefe(const std::vector<std::string>& pfade, const Eingabe& eingabe) {
  // The first argument to claim a name wins, so the message for a clash can name both that
  // argument and the later one.
  std::map<std::string, std::string> vergeben;  // name → the argument that claimed it
  auto beansprucht = [&](const std::string& name, const std::string& p) -> Status {
    auto [it, neu] = vergeben.emplace(name, p);
    if (neu) return {};
    // The arguments are printed as they are, less any control characters that could steer the terminal.
    return Fehlschlag(fmt::format(
        "Der Dateiname {} kommt zweimal vor ({} und {}). Der Empfänger könnte sie nicht unterscheiden.",
        quote(name), OhneSteuerzeichen(it->second), OhneSteuerzeichen(p)));
  };
  bool eingabeGesehen = false;
  for (const std::string& p : pfade) {
    // "-" skips the UTF-8 and stat checks below, but its name still goes through the same claim as
    // every file.
    if (p == kStandardeingabe) {
      if (eingabeGesehen) return Fehlschlag("Die Standardeingabe lässt sich nur einmal senden.");
      eingabeGesehen = true;
      // isatty returns 1 only for a terminal; a pipe or a redirected file passes.
      if (::isatty(eingabe.fd) == 1) {
        return Fehlschlag(
            "Die Standardeingabe ist ein Terminal. `dervo -` sendet umgeleitete Daten, etwa: pg_dump db | "
            "dervo "
            "-n db.sql -");
      }
      if (auto s = beansprucht(eingabeName(pfade, eingabe), p); !s) return s;
      continue;
    }
    if (!istUtf8(p)) {
      return Fehlschlag(fmt::format("Der Pfad {} ist kein gültiges UTF-8. Benenne die Datei um.", quote(p)));
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is judged as a folder. ENOENT gets its
    // own short message; every other errno is wrapped by LeseFehler.
    if (::stat(p.c_str(), &st) != 0) {
      int e = errno;
      if (e == ENOENT) return Fehlschlag(fmt::format("Die Datei {} gibt es nicht.", quote(p)));
      return Fehlschlag(LeseFehler(p, OsFehler("stat", quote(p), e)));
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      return Fehlschlag(fmt::format("{} ist keine gewöhnliche Datei.", quote(p)));
    std::string name = basisname(p);
    // The suffix is added before the claim, just as baue adds it, so a folder "x" and a file
    // "x.tar.gz" clash here instead of in the push.
    if (S_ISDIR(st.st_mode)) name += ".tar.gz";
    if (auto s = beansprucht(name, p); !s) return s;
  }
  return {};
}

// Standard input as a prepared file.
Result<LocalFile> baueEingabe(const std::string& name, const Eingabe& eingabe,
                              const std::string& archivOrdner, const VorbereitungsMelder& melder) {
  // The spooled copy is marked Generated below, so CleanupLocalFiles deletes it like a folder's
  // archive.
  auto spool = SpuleEingabe(eingabe.fd, archivOrdner, melder.LiestEingabe);
  if (!spool) return Fehlschlag(spool.error());
  LocalFile f;
  f.Argument = std::string(kStandardeingabe);
  f.Name = name;
  f.Path = spool->Pfad;
  f.Size = spool->Groesse;
  f.Checksum = spool->Pruefsumme;
  f.Identity = spool->Stand;
  f.Archive = spool->Griff;
  f.Generated = true;
  f.MimeType = inhaltstyp(f.Name);
  return f;
}

// The build pass for one argument.
Result<LocalFile> baue(const std::string& p, const std::string& archivOrdner,
                       const packen::PackOptionen& pack, const VorbereitungsMelder& melder) {
  struct stat st {};
  // The argument is examined again, because it may have changed since the validation pass; the
  // else branch reports that.
  if (::stat(p.c_str(), &st) != 0) return Fehlschlag(LeseFehler(p, OsFehler("stat", quote(p), errno)));
  LocalFile f;
  f.Argument = p;
  f.Name = basisname(p);
  if (S_ISDIR(st.st_mode)) {
    packen::PackOptionen optionen = pack;
    if (melder.Packt) {
      // Forwards packing progress with the argument as the user typed it, not the archive's path.
      optionen.Fortschritt = [&melder, &p](std::int64_t bytes, std::int64_t eintraege) {
        melder.Packt(p, bytes, eintraege);
      };
    }
    auto archiv = packen::packeVerzeichnis(p, archivOrdner, optionen);
    if (!archiv) return Fehlschlag(archiv.error());
    f.Path = archiv->Pfad;
    f.Name += ".tar.gz";
    f.Size = archiv->Groesse;
    f.Checksum = archiv->Pruefsumme;
    f.Identity = archiv->Stand;
    f.Archive = archiv->Griff;
    f.Generated = true;
  } else if (S_ISREG(st.st_mode)) {
    std::function<void(std::int64_t)> gelesen;
    if (melder.Prueft) {
      // The total is fixed at the size seen by this stat, so the progress shown for a file that
      // grows while it is hashed can pass the total.
      gelesen = [&melder, &p, gesamt = static_cast<std::int64_t>(st.st_size)](std::int64_t bytes) {
        melder.Prueft(p, bytes, gesamt);
      };
    }
    auto summe = pruefsummeVon(p, gelesen);
    if (!summe) return Fehlschlag(summe.error());
    f.Path = p;
    f.Size = st.st_size;
    f.Checksum = *summe;
    // Identity comes from the stat taken before hashing, so a change after this point can be told
    // before the upload.
    f.Identity = StandVon(st);
  } else {
    // It was a folder or a file a moment ago, in the validation pass.
    return Fehlschlag(fmt::format("{} ist keine gewöhnliche Datei.", quote(p)));
  }
  f.MimeType = inhaltstyp(f.Name);
  return f;
}

}  // namespace

Result<std::vector<LocalFile>> PrepareIn(const std::vector<std::string>& pfade,
                                         const std::string& archivOrdner, const Eingabe& eingabe,
                                         const packen::PackOptionen& pack,
                                         const VorbereitungsMelder& melder) {
  // An empty list fails before any check, since no argument would make the result mean anything.
  if (pfade.empty()) return Fehlschlag(Error("Es wurde keine Datei angegeben."));
  // Every argument is validated before the first one is built, so a bad last argument fails before
  // any folder is packed.
  if (auto s = PruefeArgumente(pfade, eingabe); !s) return Fehlschlag(s.error());

  std::vector<LocalFile> dateien;
  dateien.reserve(pfade.size());
  for (const std::string& p : pfade) {
    // The name is computed by the same eingabeName call the validation pass claimed, so the two
    // agree.
    auto f = p == kStandardeingabe ? baueEingabe(eingabeName(pfade, eingabe), eingabe, archivOrdner, melder)
                                   : baue(p, archivOrdner, pack, melder);
    if (!f) {
      // Deletes what earlier arguments generated, so a failure leaves none of this call's archives
      // behind.
      CleanupLocalFiles(dateien);
      return Fehlschlag(f.error());
    }
    dateien.push_back(std::move(*f));
  }
  return dateien;
}

Status PruefeArgumente(const std::vector<std::string>& pfade, const Eingabe& eingabe) {
  return pruefe(pfade, eingabe);
}

bool LiegtAnDerMaschine(const Error& fehler) {
  // Only these errno values count as the machine's fault; any other code, including none, counts
  // as the files'.
  switch (OsCode(fehler)) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

void CleanupLocalFiles(const std::vector<LocalFile>& dateien) {
  for (const LocalFile& f : dateien) {
    // Files the user named are never Generated, so only this program's archives and spool files
    // are removed; a failed unlink is ignored.
    if (f.Generated && !f.Path.empty()) (void)::unlink(f.Path.c_str());
  }
}

std::string basisname(std::string_view pfad) {
  std::string sauber = SaeuberePfad(pfad);
  std::string letztes = Basisname(sauber);
  // "." has no name of its own, so it is resolved against the working directory: "." in
  // /home/u/proj gives "proj". If getcwd fails, it stays "." and becomes "root".
  if (letztes == ".") {
    std::unique_ptr<char, decltype(&std::free)> wd(::getcwd(nullptr, 0), &std::free);
    if (wd) letztes = Basisname(std::string(wd.get()) + "/" + sauber);
  }
  if (letztes == "." || letztes == "/") return "root";
  return letztes;
}

Result<Vorbereitung> Vorbereitung::Aus(const std::vector<std::string>& pfade, const config::Store& store,
                                       const Eingabe& eingabe, const packen::PackOptionen& pack,
                                       const VorbereitungsMelder& melder) {
  // Orphans are removed and the folder's rights restored before PrepareIn, so packing writes into
  // a usable folder.
  RaeumeVerwaistesAuf(store);
  // A folder whose owner rights a umask took must be usable before anything is packed into it.
  store.GibOrdnerRechteZurueck(store.ArchiveDir());
  auto dateien = PrepareIn(pfade, store.ArchiveDir(), eingabe, pack, melder);
  if (!dateien) return Fehlschlag(dateien.error());
  return Vorbereitung(std::move(*dateien));
}

// The source is left empty, so its destructor deletes nothing that now belongs here.
Vorbereitung::Vorbereitung(Vorbereitung&& o) noexcept : dateien_(std::exchange(o.dateien_, {})) {}

Vorbereitung& Vorbereitung::operator=(Vorbereitung&& o) noexcept {
  if (this != &o) {
    // Archives held so far are deleted before the new ones are taken; the self check keeps this
    // from deleting files that would then be kept.
    CleanupLocalFiles(dateien_);
    dateien_ = std::exchange(o.dateien_, {});
  }
  return *this;
}

Vorbereitung::~Vorbereitung() {
  CleanupLocalFiles(dateien_);
}

std::vector<api::CreatePushFile> Vorbereitung::Anfrage() const {
  std::vector<api::CreatePushFile> anfrage;
  anfrage.reserve(dateien_.size());
  for (const auto& d : dateien_)
    anfrage.push_back({d.Name, d.Size, d.Checksum, d.MimeType});
  return anfrage;
}

}  // namespace dervo::upload
