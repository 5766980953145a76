// The walk over a folder that is being packed. It works on descriptors (openat, fstatat, readlinkat) so
// that every object is the one that was examined; a file that is swapped, shrinks or changes while it is
// copied ends packing instead of going into the archive half-written.
//
// The walk is a loop over a stack of folders, one per level from the root to the current entry, so that
// depth costs neither call stack nor descriptors: only the deepest kOffeneOrdner folders keep theirs, and a
// folder further up gets its descriptor back through ".." of the folder below when the walk returns to it
// (checked against the device and inode it had). Each level holds its sorted listing and where the walk
// stands in it; the entry name is one string that grows and shrinks with the walk, and the paths of
// messages are built only when a message needs one. The small regular files of the current folder may be
// read ahead by other threads (vorauslese.hpp); the walk takes what they found in its own order.
//
// What is left out goes from a folder's listing before the walk looks at any of its entries, so that neither
// the walk nor the reading ahead opens it, and a folder left out is never listed. The same walk also serves
// a listing without an archive (a dry run): it opens every regular file, as packing does, and reads none.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/datei.hpp"
#include "base/quote.hpp"
#include "packen/ausschluss.hpp"
#include "packen/lauf.hpp"
#include "packen/musterdatei.hpp"
#include "packen/ordnerliste.hpp"
#include "packen/vorauslese.hpp"

namespace dervo::packen {

namespace {

constexpr std::size_t kKopierBlock = 1u << 18;
constexpr std::size_t kOffeneOrdner = 32;
constexpr std::size_t kKurzVorne = 100;
constexpr std::size_t kKurzHinten = 99;

// What a CACHEDIR.TAG begins with (bford.info/cachedir), as GNU tar's --exclude-caches checks it.
constexpr std::string_view kCacheSignatur = "Signature: 8a477f597d28d172789f06886806bc55";
constexpr std::string_view kCacheTag = "CACHEDIR.TAG";

ListenEintrag::Art artVon(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return ListenEintrag::Art::Datei;
  if (S_ISDIR(st.st_mode)) return ListenEintrag::Art::Ordner;
  if (S_ISLNK(st.st_mode)) return ListenEintrag::Art::Verweis;
  return ListenEintrag::Art::Anderes;
}

bool gleicheDatei(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool gleicherStand(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A folder on the way from the root to the current entry.
struct Ebene {
  Fd fd;  // closed while the walk is more than kOffeneOrdner levels below
  dev_t geraet = 0;
  ino_t inode = 0;
  Ordnerliste liste;
  std::size_t naechster = 0;
  std::size_t laenge = 0;   // length of the folder's entry name, with its "/"
  std::size_t kennung = 0;  // which folder of the walk it is, counted from 1
};

class Lauf {
 public:
  // `tar`: the archive, or null for a listing that goes to `liste`. `vorleser`: threads that read small
  // files ahead; none with 0 (and none for a listing, which reads nothing).
  Lauf(const std::string& wurzel, const std::string& praefix, const EigenesArchiv& eigenes, std::string rand,
       TarSchreiber* tar, const ListenFunc* liste, unsigned vorleser, const AuslassRegeln& auslassen)
      : praefix_(praefix),
        eigenes_(eigenes),
        rand_(std::move(rand)),
        tar_(tar),
        liste_(liste),
        ausschluss_(auslassen.Muster),
        gitignore_(auslassen.Gitignore),
        caches_(auslassen.Caches),
        filtern_(!auslassen.Leer()) {
    if (vorleser > 0 && tar_ != nullptr) voraus_.emplace(vorleser);
    // The archive's path below the root, if it lies there: entries with that path are never opened.
    const std::string& a = eigenes_.pfad;
    if (wurzel == "/") {
      if (a.size() > 1 && a.front() == '/') eigenesRel_ = a.substr(1);
    } else if (a.size() > wurzel.size() + 1 && a.compare(0, wurzel.size(), wurzel) == 0 &&
               a[wurzel.size()] == '/') {
      eigenesRel_ = a.substr(wurzel.size() + 1);
    }
  }

  Status laufe(const std::string& wurzel) {
    Fd fd(::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Offen()) return Fehlschlag(osFehler("open"));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(osFehler("stat"));
    name_ = praefix_;
    if (gitignore_) {
      auto info = LiesInfoExclude(fd.Get(), quote(KurzerPfad(pfadText() + "/.git/info/exclude")));
      if (!info) return Fehlschlag(info.error());
      ausschluss_.SetzeInfoExclude(std::move(*info));
    }
    if (auto s = ordner(std::move(fd), st); !s) return s;
    while (!stapel_.empty()) {
      Ebene& e = stapel_.back();
      if (e.naechster == e.liste.eintraege.size()) {
        if (auto s = steigeAuf(); !s) return s;
        continue;
      }
      const std::size_t j = e.naechster++;
      const Eintrag x = e.liste.eintraege[j];
      name_.resize(e.laenge);
      name_.append(e.liste.Name(x));
      if (voraus_ && voraus_->Vor(e.kennung, e.fd.Get(), e.liste, j)) {
        if (auto s = vorgelesen(e.fd.Get(), e.laenge, voraus_->Nimm()); !s) return s;
        continue;
      }
      // `e` may move when eintrag() goes down a level; what it needs is copied.
      if (auto s = eintrag(e.fd.Get(), e.laenge, x.typ); !s) return s;
    }
    return {};
  }

 private:
  // The entry `name_` ends with, in the folder `eltern`; `basis` is where its own name starts.
  Status eintrag(int eltern, std::size_t basis, unsigned char typ) {
    if (istEigenerName()) return {};
    const char* n = name_.c_str() + basis;
    // Where the listing knows the type, a file or folder is opened at once and checked afterwards, which
    // saves a status query per entry. Should it have become something else meanwhile, it is examined anew.
    if (typ == DT_REG) {
      Fd f(oeffne([&] { return ::openat(eltern, n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
      if (!f.Offen() && errno != ELOOP) return Fehlschlag(osFehler("open"));
      if (f.Offen()) {
        struct stat st {};
        if (::fstat(f.Get(), &st) != 0) return Fehlschlag(osFehler("stat"));
        if (S_ISREG(st.st_mode)) return datei(std::move(f), st);
      }
    } else if (typ == DT_DIR) {
      Fd d(oeffne([&] { return ::openat(eltern, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
      if (!d.Offen() && errno != ELOOP && errno != ENOTDIR) return Fehlschlag(osFehler("open"));
      if (d.Offen()) {
        struct stat st {};
        if (::fstat(d.Get(), &st) != 0) return Fehlschlag(osFehler("stat"));
        if (S_ISDIR(st.st_mode)) return ordner(std::move(d), st);
      }
    }
    return untersuche(eltern, n);
  }

  // An entry of unknown or changed type: its status without following links decides.
  Status untersuche(int eltern, const char* n) {
    struct stat st {};
    if (::fstatat(eltern, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fehlschlag(osFehler("lstat"));
    if (istEigenes(st)) return {};
    if (S_ISDIR(st.st_mode)) {
      Fd d(oeffne([&] { return ::openat(eltern, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
      if (!d.Offen()) return Fehlschlag(osFehler("open"));
      struct stat jetzt {};
      if (::fstat(d.Get(), &jetzt) != 0) return Fehlschlag(osFehler("stat"));
      if (!gleicheDatei(st, jetzt)) return Fehlschlag(ersetzt());
      return ordner(std::move(d), jetzt);
    }
    if (S_ISREG(st.st_mode)) {
      // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait for a writer.
      Fd f(oeffne([&] { return ::openat(eltern, n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
      if (!f.Offen()) return Fehlschlag(osFehler("open"));
      struct stat jetzt {};
      if (::fstat(f.Get(), &jetzt) != 0) return Fehlschlag(osFehler("stat"));
      if (!S_ISREG(jetzt.st_mode) || !gleicheDatei(st, jetzt)) return Fehlschlag(ersetzt());
      return datei(std::move(f), jetzt);
    }
    if (S_ISLNK(st.st_mode)) {
      auto ziel = linkZiel(eltern, n);
      if (!ziel) return Fehlschlag(ziel.error());
      return kopf(st, *ziel);
    }
    if (S_ISSOCK(st.st_mode))
      return Fehlschlag(Error(fmt::format("{} ist ein Socket und lässt sich nicht packen", anzeige())));
    // Named pipes and devices are headers only; they are never opened, so a pipe cannot hold packing up.
    return kopf(st, "");
  }

  // The entry `name_` with the status `st`: its header in the archive, or a line of the listing.
  Status kopf(const struct stat& st, const std::string& linkZiel) {
    if (tar_ != nullptr) return tar_->Kopf(name_, st, linkZiel, anzeigeFn());
    (*liste_)(
        ListenEintrag{name_, artVon(st), S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0});
    return {};
  }

  Status datei(Fd f, const struct stat& vorher) {
    if (istEigenes(vorher)) return {};
    if (auto s = kopf(vorher, ""); !s) return s;
    if (tar_ == nullptr) {
      if (int e = f.Schliesse(); e != 0) return Fehlschlag(OsFehler("close", anzeige(), e));
      return {};
    }
    if (auto s = KopiereInhalt(f.Get(), vorher.st_size, *tar_, puffer_, anzeigeFn()); !s) return s;
    struct stat nachher {};
    if (::fstat(f.Get(), &nachher) != 0) return Fehlschlag(osFehler("stat"));
    if (!gleicherStand(vorher, nachher))
      return Fehlschlag(Error(fmt::format("{} wurde während des Packens verändert", anzeige())));
    if (int e = f.Schliesse(); e != 0) return Fehlschlag(OsFehler("close", anzeige(), e));
    return {};
  }

  // A folder: its listing first (a folder that cannot be read fails before its entry is written), less
  // what is left out, then its entry, then its contents as a new level. A cache folder, when caches are
  // left out, is not listed: its tag is all there is.
  Status ordner(Fd fd, const struct stat& st) {
    Ebene e;
    const bool cache = caches_ && istCache(fd.Get());
    if (cache) {
      e.liste.namen = kCacheTag;
      e.liste.eintraege.push_back({0, static_cast<std::uint16_t>(kCacheTag.size()), DT_REG});
    } else if (int fehler = ListeOrdner(fd.Get(), e.liste, listenPuffer_); fehler != 0) {
      return Fehlschlag(OsFehler("readdir", anzeige(), fehler));
    }
    if (filtern_) {
      if (auto s = filtere(fd.Get(), e.liste, cache); !s) return s;
    }
    name_ += '/';
    if (auto s = kopf(st, ""); !s) return s;
    if (e.liste.eintraege.empty()) {
      if (filtern_) ausschluss_.Verlasse();
      return {};
    }
    e.fd = std::move(fd);
    e.geraet = st.st_dev;
    e.inode = st.st_ino;
    e.laenge = name_.size();
    e.kennung = ++ebenen_;
    // Files read ahead belong to the folder above and use its descriptor, which may go while the walk is
    // below: they are dropped (and read again on the way back).
    if (voraus_) voraus_->Verwirf();
    stapel_.push_back(std::move(e));
    if (stapel_.size() - ersterOffener_ > kOffeneOrdner) gibOrdnerFrei();
    return {};
  }

  // The file `name_` ends with, as a thread read it ahead: the same entry and the same messages as when the
  // walk reads it itself.
  Status vorgelesen(int eltern, std::size_t basis, Vorgelesen& v) {
    // The archive being written is never packed, whatever reading it found.
    if (istEigenerName() || (v.mitStatus && istEigenes(v.st))) return {};
    switch (v.art) {
      case Vorgelesen::Art::Inhalt:
        if (auto s = tar_->Kopf(name_, v.st, "", anzeigeFn()); !s) return s;
        if (v.daten.empty()) return {};
        return tar_->Daten(std::string_view(v.daten.data(), v.daten.size()), anzeigeFn());
      case Vorgelesen::Art::OsFehler:
        return Fehlschlag(OsFehler(v.operation, anzeige(), v.fehler));
      case Vorgelesen::Art::Kuerzer:
        return Fehlschlag(Error(fmt::format("{} wurde während des Packens kürzer", anzeige())));
      case Vorgelesen::Art::Veraendert:
        return Fehlschlag(Error(fmt::format("{} wurde während des Packens verändert", anzeige())));
      case Vorgelesen::Art::Selbst:
        break;
    }
    return eintrag(eltern, basis, DT_REG);
  }

  // Leaves the deepest level; the one above gets its descriptor back if it gave it up.
  Status steigeAuf() {
    Ebene alt = std::move(stapel_.back());
    stapel_.pop_back();
    if (filtern_) ausschluss_.Verlasse();
    if (stapel_.empty()) return {};
    if (ersterOffener_ >= stapel_.size()) {
      name_.resize(alt.laenge);  // messages name the folder being left
      struct stat st {};
      Fd fd(oeffne([&] { return ::openat(alt.fd.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
      if (!fd.Offen() || ::fstat(fd.Get(), &st) != 0) {
        const int fehler = errno;
        return Fehlschlag(
            OsFehler(fd.Offen() ? "stat" : "open", quote(KurzerPfad(pfadText() + "/..")), fehler));
      }
      Ebene& e = stapel_.back();
      if (st.st_dev != e.geraet || st.st_ino != e.inode)
        return Fehlschlag(Error(fmt::format("{} wurde während des Packens verschoben", anzeige())));
      e.fd = std::move(fd);
      ersterOffener_ = stapel_.size() - 1;
    }
    name_.resize(stapel_.back().laenge);
    return {};
  }

  // Closes the descriptor of the highest folder that still has one, unless that is the deepest level.
  bool gibOrdnerFrei() {
    if (ersterOffener_ + 1 >= stapel_.size()) return false;
    stapel_[ersterOffener_++].fd.Reset();
    return true;
  }

  // Opens with `oeffnen`; when the process has no descriptor left, folders further up give theirs.
  template <class F>
  int oeffne(F oeffnen) {
    for (;;) {
      const int fd = oeffnen();
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
      const int fehler = errno;
      if (!gibOrdnerFrei()) {
        errno = fehler;
        return -1;
      }
    }
  }

  // Enters the folder `name_` (open at `fd`) for the exclusion: with its .gitignore when .gitignore files
  // count, and drops from its listing what is left out. Only the type the listing gave is needed, a status
  // only where the file system gives none.
  Status filtere(int fd, Ordnerliste& liste, bool cache) {
    const std::string_view rel =
        name_.size() > praefix_.size() ? std::string_view(name_).substr(praefix_.size() + 1) : "";
    MusterListe eigene;
    if (gitignore_ && !cache && enthaelt(liste, ".gitignore")) {
      auto gelesen = LiesGitignore(fd, std::string(rel), quote(KurzerPfad(pfadText() + "/.gitignore")));
      if (!gelesen) return Fehlschlag(gelesen.error());
      eigene = std::move(*gelesen);
    }
    ausschluss_.Betritt(std::move(eigene));
    std::erase_if(liste.eintraege, [&](const Eintrag& x) {
      const std::string_view n = liste.Name(x);
      if (gitignore_ && n == ".git") return true;
      if (ausschluss_.Leer()) return false;
      pfad_.assign(rel);
      if (!pfad_.empty()) pfad_ += '/';
      pfad_.append(n);
      bool istOrdner = x.typ == DT_DIR;
      if (x.typ == DT_UNKNOWN) {
        struct stat st {};
        istOrdner =
            ::fstatat(fd, std::string(n).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      return ausschluss_.Ausgeschlossen(pfad_, istOrdner);
    });
    return {};
  }

  static bool enthaelt(const Ordnerliste& liste, std::string_view name) {
    auto it = std::lower_bound(liste.eintraege.begin(), liste.eintraege.end(), name,
                               [&](const Eintrag& x, std::string_view n) { return liste.Name(x) < n; });
    return it != liste.eintraege.end() && liste.Name(*it) == name;
  }

  // Whether the folder open at `fd` holds a regular CACHEDIR.TAG that begins with the signature. One that
  // cannot be read marks nothing (and fails packing as any unreadable file, since the folder is packed).
  bool istCache(int fd) {
    Fd tag(oeffne(
        [&] { return ::openat(fd, kCacheTag.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat st {};
    if (!tag.Offen() || ::fstat(tag.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char kopf[kCacheSignatur.size()];
    std::size_t gelesen = 0;
    while (gelesen < sizeof kopf) {
      const ssize_t n = ::read(tag.Get(), kopf + gelesen, sizeof kopf - gelesen);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      gelesen += static_cast<std::size_t>(n);
    }
    return std::memcmp(kopf, kCacheSignatur.data(), sizeof kopf) == 0;
  }

  Result<std::string> linkZiel(int eltern, const char* n) {
    std::string puffer(256, '\0');
    for (;;) {
      ssize_t l = ::readlinkat(eltern, n, puffer.data(), puffer.size());
      if (l < 0) return Fehlschlag(osFehler("readlink"));
      if (static_cast<std::size_t>(l) < puffer.size()) {
        puffer.resize(static_cast<std::size_t>(l));
        return puffer;
      }
      if (puffer.size() >= (1u << 20)) return Fehlschlag(OsFehler("readlink", anzeige(), ENAMETOOLONG));
      puffer.resize(puffer.size() * 2);
    }
  }

  bool istEigenerName() const {
    return eigenesRel_ && std::string_view(name_).substr(praefix_.size() + 1) == *eigenesRel_;
  }
  bool istEigenes(const struct stat& st) const {
    return st.st_dev == eigenes_.geraet && st.st_ino == eigenes_.inode;
  }

  // The current entry as the user would write it: the folder as given, then the path below it.
  std::string pfadText() const {
    std::string_view rel = std::string_view(name_).substr(std::min(name_.size(), praefix_.size() + 1));
    if (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    std::string pfad = rand_;
    if (!rel.empty()) {
      if (!pfad.empty() && pfad.back() != '/') pfad += '/';
      pfad.append(rel);
    }
    return pfad;
  }
  // The same, quoted and shortened for a message.
  std::string anzeige() const { return quote(KurzerPfad(pfadText())); }
  // The error of the system call that just failed on the current entry.
  Error osFehler(std::string_view operation) const {
    const int e = errno;  // before the message's text is built
    return OsFehler(operation, anzeige(), e);
  }
  Anzeige anzeigeFn() const {
    return [this] { return anzeige(); };
  }
  Error ersetzt() const { return Error(fmt::format("{} wurde während des Packens ersetzt", anzeige())); }

  const std::string& praefix_;
  const EigenesArchiv& eigenes_;
  const std::string rand_;
  TarSchreiber* tar_;
  const ListenFunc* liste_;
  Ausschluss ausschluss_;
  const bool gitignore_;
  const bool caches_;
  const bool filtern_;  // anything may be left out
  std::string pfad_;    // the path of the entry being asked about, below the root
  std::optional<std::string> eigenesRel_;
  std::string name_;  // the current entry's name in the archive; a folder's ends with "/"
  std::vector<Ebene> stapel_;
  std::size_t ersterOffener_ = 0;            // levels from here to the deepest have their descriptor
  std::vector<std::uint64_t> listenPuffer_;  // for the listings, kept from folder to folder
  std::vector<char> puffer_;                 // for copying files
  std::size_t ebenen_ = 0;                   // folders entered so far
  // Reading ahead, when threads do it. Last: its threads go before the folders' descriptors that they use.
  std::optional<Vorauslese> voraus_;
};

}  // namespace

std::string KurzerPfad(std::string_view pfad) {
  if (ZeichenAnzahl(pfad) <= kKurzVorne + kKurzHinten + 1) return std::string(pfad);
  // Byte offsets of the code point boundaries at kKurzVorne and at kKurzHinten before the end.
  const std::size_t gesamt = ZeichenAnzahl(pfad);
  std::size_t vorne = 0, hinten = 0, zaehler = 0, pos = 0;
  while (pos < pfad.size()) {
    if (zaehler == kKurzVorne) vorne = pos;
    if (zaehler == gesamt - kKurzHinten) hinten = pos;
    char32_t z;
    const int l = DekodiereUtf8(pfad.substr(pos), z);
    pos += l > 0 ? static_cast<std::size_t>(l) : 1;
    ++zaehler;
  }
  return std::string(pfad.substr(0, vorne)) + "…" + std::string(pfad.substr(hinten));
}

Status KopiereInhalt(int fd, std::int64_t groesse, TarSchreiber& tar, std::vector<char>& puffer,
                     const Anzeige& anzeige) {
  const std::size_t block = static_cast<std::size_t>(std::min<std::int64_t>(groesse, kKopierBlock));
  if (puffer.size() < block) puffer.resize(block);
  std::int64_t rest = groesse;
  while (rest > 0) {
    std::size_t wunsch = static_cast<std::size_t>(std::min<std::int64_t>(rest, block));
    ssize_t n = ::read(fd, puffer.data(), wunsch);
    if (n < 0) {
      const int fehler = errno;
      if (fehler == EINTR) continue;
      return Fehlschlag(OsFehler("read", anzeige(), fehler));
    }
    if (n == 0) return Fehlschlag(Error(fmt::format("{} wurde während des Packens kürzer", anzeige())));
    if (auto s = tar.Daten(std::string_view(puffer.data(), static_cast<std::size_t>(n)), anzeige); !s)
      return s;
    rest -= n;
  }
  return {};
}

namespace {

std::string randVon(const std::string& anzeige) {
  std::string rand = anzeige;
  while (rand.size() > 1 && rand.back() == '/')
    rand.pop_back();
  return rand;
}

}  // namespace

Status PackeBaum(const std::string& wurzel, const std::string& praefix, const EigenesArchiv& eigenes,
                 const std::string& anzeige, TarSchreiber& tar, unsigned vorleser,
                 const AuslassRegeln& auslassen) {
  Lauf lauf(wurzel, praefix, eigenes, randVon(anzeige), &tar, nullptr, vorleser, auslassen);
  return lauf.laufe(wurzel);
}

Status ListeBaum(const std::string& wurzel, const std::string& praefix, const std::string& anzeige,
                 const AuslassRegeln& auslassen, const ListenFunc& eintrag) {
  const EigenesArchiv keines;
  Lauf lauf(wurzel, praefix, keines, randVon(anzeige), nullptr, &eintrag, 0, auslassen);
  return lauf.laufe(wurzel);
}

}  // namespace dervo::packen
