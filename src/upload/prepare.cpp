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
#include "base/sha256.hpp"

namespace dervo::upload {

namespace {

bool istUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t z;
    int l = DekodiereUtf8(s, z);
    if (l == 0) return false;
    s.remove_prefix(static_cast<std::size_t>(l));
  }
  return true;
}

Error lesefehler(const std::string& argument, const Error& e) {
  return Error::Wrap(fmt::format("Die Datei {} ließ sich nicht lesen: {}", quote(argument), e.Text()), e);
}

// The validation pass: every argument exists, is a folder or a regular file, has valid UTF-8 and a name
// that no other argument claims.
Status pruefe(const std::vector<std::string>& pfade) {
  std::map<std::string, std::string> vergeben;  // name → the argument that claimed it
  for (const std::string& p : pfade) {
    if (!istUtf8(p)) {
      return Fehlschlag(fmt::format("Der Pfad {} ist kein gültiges UTF-8. Benenne die Datei um.", quote(p)));
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      int e = errno;
      if (e == ENOENT) return Fehlschlag(fmt::format("Die Datei {} gibt es nicht.", quote(p)));
      return Fehlschlag(lesefehler(p, OsFehler("stat", quote(p), e)));
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      return Fehlschlag(fmt::format("{} ist keine gewöhnliche Datei.", quote(p)));
    std::string name = basisname(p);
    if (S_ISDIR(st.st_mode)) name += ".tar.gz";
    auto [it, neu] = vergeben.emplace(name, p);
    if (!neu) {
      // The arguments are printed as they are, less any control characters that could steer the terminal.
      return Fehlschlag(fmt::format(
          "Der Dateiname {} kommt zweimal vor ({} und {}). Der Empfänger könnte sie nicht unterscheiden.",
          quote(name), OhneSteuerzeichen(it->second), OhneSteuerzeichen(p)));
    }
  }
  return {};
}

// The build pass for one argument.
Result<LocalFile> baue(const std::string& p, const std::string& archivOrdner) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Fehlschlag(lesefehler(p, OsFehler("stat", quote(p), errno)));
  LocalFile f;
  f.Argument = p;
  f.Name = basisname(p);
  if (S_ISDIR(st.st_mode)) {
    auto archiv = packeVerzeichnis(p, archivOrdner);
    if (!archiv) return Fehlschlag(archiv.error());
    f.Path = archiv->Pfad;
    f.Name += ".tar.gz";
    f.Size = archiv->Groesse;
    f.Checksum = archiv->Checksum;
    f.Identity = DateiStand{archiv->Groesse, archiv->MtimeNs};
    f.Archive = archiv->Griff;
    f.Generated = true;
  } else if (S_ISREG(st.st_mode)) {
    auto summe = pruefsummeVon(p);
    if (!summe) return Fehlschlag(summe.error());
    f.Path = p;
    f.Size = st.st_size;
    f.Checksum = *summe;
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
                                         const std::string& archivOrdner) {
  if (pfade.empty()) return Fehlschlag(Error("Es wurde keine Datei angegeben."));
  if (auto s = pruefe(pfade); !s) return Fehlschlag(s.error());

  std::vector<LocalFile> dateien;
  dateien.reserve(pfade.size());
  for (const std::string& p : pfade) {
    auto f = baue(p, archivOrdner);
    if (!f) {
      CleanupLocalFiles(dateien);
      return Fehlschlag(f.error());
    }
    dateien.push_back(std::move(*f));
  }
  return dateien;
}

bool LiegtAnDerMaschine(const Error& fehler) {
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
    if (f.Generated && !f.Path.empty()) (void)::unlink(f.Path.c_str());
  }
}

std::string basisname(std::string_view pfad) {
  std::string sauber = SaeuberePfad(pfad);
  std::string letztes = Basisname(sauber);
  if (letztes == ".") {
    std::unique_ptr<char, decltype(&std::free)> wd(::getcwd(nullptr, 0), &std::free);
    if (wd) letztes = Basisname(std::string(wd.get()) + "/" + sauber);
  }
  if (letztes == "." || letztes == "/") return "root";
  return letztes;
}

Result<std::string> pruefsummeVon(const std::string& pfad) {
  // O_NONBLOCK: a pipe put in the file's place must not stall the checksum; it is refused below.
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Offen()) {
    Error e = OsFehler("open", quote(pfad), errno);
    return Fehlschlag(
        Error::Wrap(fmt::format("Die Datei {} ließ sich nicht öffnen: {}", quote(pfad), e.Text()), e));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(lesefehler(pfad, OsFehler("stat", quote(pfad), errno)));
  if (!S_ISREG(st.st_mode)) return Fehlschlag(lesefehler(pfad, Error("keine gewöhnliche Datei")));
  auto summe = Sha256VonFd(fd.Get(), quote(pfad), 1u << 20);
  if (!summe) return Fehlschlag(lesefehler(pfad, summe.error()));
  return summe;
}

}  // namespace dervo::upload
