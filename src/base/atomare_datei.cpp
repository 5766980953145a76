#include "base/atomare_datei.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace dervo {

namespace {

std::uint32_t zufallszahl() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}

// Creates an unnamed file in `ordner`, locks it, and only then gives it the name: a file of ours never
// appears unlocked, so a sweep of another process cannot take it for a dead one's leftover.
std::optional<std::pair<Fd, std::string>> erstelleGesperrt(const std::string& ordner,
                                                           const std::string& praefix,
                                                           std::string_view endung) {
  Fd fd(::open(ordner.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.Offen() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  const std::string quelle = "/proc/self/fd/" + std::to_string(fd.Get());
  for (int versuch = 0; versuch < 10000; ++versuch) {
    std::string name = praefix + std::to_string(zufallszahl()) + std::string(endung);
    if (::linkat(AT_FDCWD, quelle.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return std::pair{std::move(fd), std::move(name)};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Creates `praefix<random><endung>` exclusively and locks it; a taken name draws a new number. Where the file
// system offers no unnamed files, the lock follows the creation at once.
Result<std::pair<Fd, std::string>> erstelleExklusiv(const std::string& praefix, std::string_view endung) {
  if (auto gesperrt = erstelleGesperrt(Verzeichnis(praefix + "x"), praefix, endung))
    return std::move(*gesperrt);
  for (int versuch = 0; versuch < 10000; ++versuch) {
    std::string name = praefix + std::to_string(zufallszahl()) + std::string(endung);
    Fd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Offen()) {
      // Fresh and exclusive: nobody else can hold a lock on it yet.
      (void)::flock(fd.Get(), LOCK_EX | LOCK_NB);
      return std::pair{std::move(fd), std::move(name)};
    }
    if (errno != EEXIST) return Fehlschlag(OsFehler("open", name, errno));
  }
  return Fehlschlag(OsFehler("open", praefix + "*" + std::string(endung), EEXIST));
}

// "<ziel>.tmp<digits>" next to `ziel` that nobody writes any more: a signal that cannot be caught (or a
// crash) ends a writer before it can remove its file, and such a file may hold tokens.
void entferneVerwaiste(const std::string& ziel) {
  const std::string ordner = Verzeichnis(ziel);
  const std::string praefix = Basisname(ziel) + ".tmp";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ordner.c_str()), ::closedir);
  if (!dir) return;
  std::vector<std::string> namen;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name.size() > praefix.size() && name.starts_with(praefix) &&
        name.find_first_not_of("0123456789", praefix.size()) == std::string_view::npos)
      namen.emplace_back(name);
  }
  for (const auto& name : namen)
    EntferneWennFrei(ordner + "/" + name);
}

// Puts `temp` in place as `ziel`; without `ersetzen` an existing `ziel` stays and the call fails with EEXIST.
// File systems without RENAME_NOREPLACE get the same promise from link, which never replaces either.
bool legeAb(const std::string& temp, const std::string& ziel, bool ersetzen) {
  if (ersetzen) return ::rename(temp.c_str(), ziel.c_str()) == 0;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, ziel.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (::link(temp.c_str(), ziel.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

}  // namespace

void EntferneWennFrei(const std::string& pfad) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Offen()) return;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return;
  // Still the same file under that name: then nobody holds it, and it goes.
  struct stat jetzt {};
  if (::lstat(pfad.c_str(), &jetzt) == 0 && jetzt.st_dev == st.st_dev && jetzt.st_ino == st.st_ino)
    ::unlink(pfad.c_str());
}

AtomareDatei::AtomareDatei(Fd fd, std::string temp, std::string ziel, mode_t modus, Ablage ablage)
    : fd_(std::move(fd)),
      marke_(temp),
      temp_(std::move(temp)),
      ziel_(std::move(ziel)),
      modus_(modus),
      ablage_(ablage) {}

AtomareDatei::AtomareDatei(AtomareDatei&& o) noexcept
    : fd_(std::move(o.fd_)),
      marke_(std::move(o.marke_)),
      temp_(std::exchange(o.temp_, {})),
      ziel_(std::exchange(o.ziel_, {})),
      modus_(o.modus_),
      ablage_(o.ablage_),
      committed_(std::exchange(o.committed_, true)) {}

AtomareDatei& AtomareDatei::operator=(AtomareDatei&& o) noexcept {
  if (this != &o) {
    if (!committed_) Verwirf();
    fd_ = std::move(o.fd_);
    marke_ = std::move(o.marke_);
    temp_ = std::exchange(o.temp_, {});
    ziel_ = std::exchange(o.ziel_, {});
    modus_ = o.modus_;
    ablage_ = o.ablage_;
    committed_ = std::exchange(o.committed_, true);
  }
  return *this;
}

AtomareDatei::~AtomareDatei() {
  if (!committed_) Verwirf();
}

Result<AtomareDatei> AtomareDatei::neben(std::string ziel, mode_t modus, Ablage ablage) {
  if (auto s = ErstelleVerzeichnisse(Verzeichnis(ziel), 0700); !s) return Fehlschlag(s.error());
  entferneVerwaiste(ziel);
  auto t = erstelleExklusiv(ziel + ".tmp", "");
  if (!t) return Fehlschlag(t.error());
  return AtomareDatei(std::move(t->first), std::move(t->second), std::move(ziel), modus, ablage);
}

Result<AtomareDatei> AtomareDatei::Ersetze(std::string ziel, mode_t modus) {
  return neben(std::move(ziel), modus, Ablage::Umbenennen);
}

Result<AtomareDatei> AtomareDatei::Erstelle(std::string ziel, mode_t modus) {
  return neben(std::move(ziel), modus, Ablage::UmbenennenOhneErsetzen);
}

Result<AtomareDatei> AtomareDatei::Neu(const std::string& ordner, std::string_view praefix,
                                       std::string_view endung, mode_t modus) {
  if (auto s = ErstelleVerzeichnisse(ordner, 0700); !s) return Fehlschlag(s.error());
  auto t = erstelleExklusiv(SaeuberePfad(ordner) + "/" + std::string(praefix), endung);
  if (!t) return Fehlschlag(t.error());
  std::string name = t->second;
  return AtomareDatei(std::move(t->first), std::move(t->second), std::move(name), modus, Ablage::Bleibt);
}

Status AtomareDatei::Schreibe(std::string_view daten) {
  return SchreibeAlles(fd_.Get(), daten, temp_);
}

Status AtomareDatei::Commit() {
  auto scheitere = [&](Error e) -> Status {
    Verwirf();
    return Fehlschlag(std::move(e));
  };
  if (committed_ || !fd_.Offen()) return Fehlschlag(OsFehler("write", temp_, EBADF));
  if (::fchmod(fd_.Get(), modus_) != 0) return scheitere(OsFehler("chmod", temp_, errno));
  if (::fsync(fd_.Get()) != 0) return scheitere(OsFehler("sync", temp_, errno));
  if (ablage_ != Ablage::Bleibt && !legeAb(temp_, ziel_, ablage_ == Ablage::Umbenennen)) {
    int e = errno;
    return scheitere(
        Error::MitNutzlast("rename " + temp_ + " " + ziel_ + ": " + SystemText(e), OsFehlerCode{e}));
  }
  committed_ = true;
  if (ablage_ != Ablage::Bleibt) marke_.Loese();
  return {};
}

void AtomareDatei::Verwirf() {
  if (!temp_.empty() || !ziel_.empty()) ::unlink(Pfad().c_str());
  fd_.Reset();
  marke_.Loese();
  temp_.clear();
  ziel_.clear();
  committed_ = true;  // nothing left to remove
}

Fd AtomareDatei::NimmSperre() {
  if (!committed_) return Fd();
  marke_.Loese();
  return std::move(fd_);
}

AtomareDatei::Behalten AtomareDatei::Behalte() {
  if (!committed_) return {};
  return Behalten{std::move(fd_), std::move(marke_)};
}

Status SchreibeAtomar(const std::string& pfad, std::string_view daten, mode_t modus) {
  auto datei = AtomareDatei::Ersetze(pfad, modus);
  if (!datei) return Fehlschlag(datei.error());
  if (auto s = datei->Schreibe(daten); !s) return s;
  return datei->Commit();
}

}  // namespace dervo
