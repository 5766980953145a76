// The walk over a folder that is being packed. It works on descriptors (openat, fstatat, readlinkat) so
// that every object is the one that was examined; a file that is swapped, shrinks or changes while it is
// copied ends packing instead of going into the archive half-written.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/datei.hpp"
#include "base/quote.hpp"
#include "upload/packen.hpp"

namespace dervo::upload {

namespace {

constexpr std::size_t kKopierBlock = 1u << 18;

std::string verbinde(const std::string& basis, const std::string& name) {
  if (basis.empty()) return name;
  if (basis.back() == '/') return basis + name;
  return basis + "/" + name;
}

bool gleicheDatei(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool gleicherStand(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

struct DirLoescher {
  void operator()(DIR* d) const { closedir(d); }
};

class Lauf {
 public:
  Lauf(const std::string& praefix, const EigenesArchiv& eigenes, TarSchreiber& tar)
      : praefix_(praefix), eigenes_(eigenes), tar_(tar) {}

  // `rel` is the path below the root ("" for the root), `abs` the absolute one, `anzeige` the one for
  // messages.
  Status ordner(const Fd& fd, const struct stat& st, const std::string& rel, const std::string& abs,
                const std::string& anzeige) {
    // The listing comes first: a folder that cannot be read fails before its entry is written.
    auto namen = liste(fd, anzeige);
    if (!namen) return Fehlschlag(namen.error());
    std::string name = rel.empty() ? praefix_ + "/" : praefix_ + "/" + rel + "/";
    if (auto s = tar_.Kopf(name, st, "", quote(anzeige)); !s) return s;
    for (const std::string& n : *namen) {
      if (auto s = eintrag(fd, n, verbinde(rel, n), verbinde(abs, n), verbinde(anzeige, n)); !s) return s;
    }
    return {};
  }

 private:
  Status eintrag(const Fd& eltern, const std::string& n, const std::string& rel, const std::string& abs,
                 const std::string& anzeige) {
    struct stat st {};
    if (::fstatat(eltern.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fehlschlag(OsFehler("lstat", quote(anzeige), errno));
    if ((st.st_dev == eigenes_.geraet && st.st_ino == eigenes_.inode) || abs == eigenes_.pfad) return {};
    const std::string name = praefix_ + "/" + rel;

    if (S_ISDIR(st.st_mode)) {
      Fd kind(::openat(eltern.Get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!kind.Offen()) return Fehlschlag(OsFehler("open", quote(anzeige), errno));
      struct stat jetzt {};
      if (::fstat(kind.Get(), &jetzt) != 0) return Fehlschlag(OsFehler("stat", quote(anzeige), errno));
      if (!gleicheDatei(st, jetzt)) return Fehlschlag(ersetzt(anzeige));
      return ordner(kind, jetzt, rel, abs, anzeige);
    }
    if (S_ISREG(st.st_mode)) return datei(eltern, n, st, name, anzeige);
    if (S_ISLNK(st.st_mode)) {
      auto ziel = linkZiel(eltern, n, anzeige);
      if (!ziel) return Fehlschlag(ziel.error());
      return tar_.Kopf(name, st, *ziel, quote(anzeige));
    }
    if (S_ISSOCK(st.st_mode))
      return Fehlschlag(Error(fmt::format("{} ist ein Socket und lässt sich nicht packen", quote(anzeige))));
    // Named pipes and devices are headers only; they are never opened, so a pipe cannot hold packing up.
    return tar_.Kopf(name, st, "", quote(anzeige));
  }

  Status datei(const Fd& eltern, const std::string& n, const struct stat& gesehen, const std::string& name,
               const std::string& anzeige) {
    // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait for a writer.
    Fd f(::openat(eltern.Get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.Offen()) return Fehlschlag(OsFehler("open", quote(anzeige), errno));
    struct stat vorher {};
    if (::fstat(f.Get(), &vorher) != 0) return Fehlschlag(OsFehler("stat", quote(anzeige), errno));
    if (!S_ISREG(vorher.st_mode) || !gleicheDatei(gesehen, vorher)) return Fehlschlag(ersetzt(anzeige));
    if (auto s = tar_.Kopf(name, vorher, "", quote(anzeige)); !s) return s;
    if (auto s = kopiereInhalt(f.Get(), vorher.st_size, tar_, anzeige); !s) return s;
    struct stat nachher {};
    if (::fstat(f.Get(), &nachher) != 0) return Fehlschlag(OsFehler("stat", quote(anzeige), errno));
    if (!gleicherStand(vorher, nachher))
      return Fehlschlag(Error(fmt::format("{} wurde während des Packens verändert", quote(anzeige))));
    if (int e = f.Schliesse(); e != 0) return Fehlschlag(OsFehler("close", quote(anzeige), e));
    return {};
  }

  static Error ersetzt(const std::string& anzeige) {
    return Error(fmt::format("{} wurde während des Packens ersetzt", quote(anzeige)));
  }

  static Result<std::vector<std::string>> liste(const Fd& fd, const std::string& anzeige) {
    // The listing gets its own descriptor, since closedir closes the one it was given.
    int kopie = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (kopie < 0) return Fehlschlag(OsFehler("open", quote(anzeige), errno));
    std::unique_ptr<DIR, DirLoescher> d(::fdopendir(kopie));
    if (!d) {
      int e = errno;
      ::close(kopie);
      return Fehlschlag(OsFehler("open", quote(anzeige), e));
    }
    std::vector<std::string> namen;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d.get());
      if (e == nullptr) {
        if (errno != 0) return Fehlschlag(OsFehler("readdir", quote(anzeige), errno));
        break;
      }
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      namen.emplace_back(n);
    }
    // std::string compares as unsigned bytes: ascending byte order, "A" before "a" before "b".
    std::sort(namen.begin(), namen.end());
    return namen;
  }

  static Result<std::string> linkZiel(const Fd& eltern, const std::string& n, const std::string& anzeige) {
    std::string puffer(256, '\0');
    for (;;) {
      ssize_t l = ::readlinkat(eltern.Get(), n.c_str(), puffer.data(), puffer.size());
      if (l < 0) return Fehlschlag(OsFehler("readlink", quote(anzeige), errno));
      if (static_cast<std::size_t>(l) < puffer.size()) {
        puffer.resize(static_cast<std::size_t>(l));
        return puffer;
      }
      if (puffer.size() >= (1u << 20)) return Fehlschlag(OsFehler("readlink", quote(anzeige), ENAMETOOLONG));
      puffer.resize(puffer.size() * 2);
    }
  }

  const std::string& praefix_;
  const EigenesArchiv& eigenes_;
  TarSchreiber& tar_;
};

}  // namespace

Status kopiereInhalt(int fd, std::int64_t groesse, TarSchreiber& tar, std::string_view anzeige) {
  std::vector<char> puffer(static_cast<std::size_t>(std::min<std::int64_t>(groesse, kKopierBlock)));
  std::int64_t rest = groesse;
  while (rest > 0) {
    std::size_t wunsch = static_cast<std::size_t>(std::min<std::int64_t>(rest, puffer.size()));
    ssize_t n = ::read(fd, puffer.data(), wunsch);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("read", quote(anzeige), errno));
    }
    if (n == 0) return Fehlschlag(Error(fmt::format("{} wurde während des Packens kürzer", quote(anzeige))));
    if (auto s = tar.Daten(std::string_view(puffer.data(), static_cast<std::size_t>(n)), quote(anzeige)); !s)
      return s;
    rest -= n;
  }
  return {};
}

Status packeBaum(const std::string& wurzel, const std::string& praefix, const EigenesArchiv& eigenes,
                 const std::string& anzeige, TarSchreiber& tar) {
  std::string rand = anzeige;
  while (rand.size() > 1 && rand.back() == '/')
    rand.pop_back();
  Fd fd(::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", quote(rand), errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(OsFehler("stat", quote(rand), errno));
  Lauf lauf(praefix, eigenes, tar);
  return lauf.ordner(fd, st, "", wurzel, rand);
}

}  // namespace dervo::upload
