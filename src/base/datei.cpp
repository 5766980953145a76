/*
 * Implements the descriptor owner, looping read and write helpers, folder creation and lexical
 * path handling. Reads and writes retry on EINTR and turn other failures into OsFehler errors
 * carrying errno. ErstelleVerzeichnisse creates parents first by recursion, then fixes modes with
 * chmod because mkdir's mode is filtered by the umask. The path functions never touch the file
 * system; only Arbeitsordner asks getcwd.
 */
#include "base/datei.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dervo {

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Fd::Schliesse() {
  if (fd_ < 0) return 0;
  // exchange clears fd_ before close, so the descriptor is never closed twice, even when close
  // fails.
  int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

Status SchreibeAlles(int fd, std::string_view daten, std::string_view name) {
  while (!daten.empty()) {
    ssize_t n = ::write(fd, daten.data(), daten.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("write", name, errno));
    }
    // A short write drops only the bytes already written, and the loop sends the rest.
    daten.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status ErstelleVerzeichnisse(const std::string& pfad, mode_t modus, bool mitUmask) {
  std::string sauber = SaeuberePfad(pfad);
  struct stat st {};
  if (::stat(sauber.c_str(), &st) == 0) {
    // An existing folder counts as success and its mode is left alone; anything else under that
    // name yields ENOTDIR.
    if (S_ISDIR(st.st_mode)) return {};
    return Fehlschlag(OsFehler("mkdir", sauber, ENOTDIR));
  }
  std::string eltern = Verzeichnis(sauber);
  // Recursion stops at the root, at "." and when Verzeichnis returns the path itself.
  if (eltern != sauber && eltern != "." && eltern != "/") {
    if (auto s = ErstelleVerzeichnisse(eltern, modus, mitUmask); !s) return s;
  }
  if (::mkdir(sauber.c_str(), modus) != 0) {
    // EEXIST here means the folder appeared between stat and mkdir; its mode is then left as it
    // is.
    if (errno == EEXIST) return {};
    return Fehlschlag(OsFehler("mkdir", sauber, errno));
  }
  if (!mitUmask) {
    if (::chmod(sauber.c_str(), modus) != 0) return Fehlschlag(OsFehler("chmod", sauber, errno));
    return {};
  }
  // The umask decides the group's and others' bits, never the owner's: a folder we cannot enter is no use.
  if (::stat(sauber.c_str(), &st) != 0) return Fehlschlag(OsFehler("stat", sauber, errno));
  // Example: umask 077 with modus 0755 gives 0700, which already has the owner's bits and stays;
  // umask 0777 gives 0000, which chmod turns into 0700.
  if ((st.st_mode & S_IRWXU) != S_IRWXU && ::chmod(sauber.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
    return Fehlschlag(OsFehler("chmod", sauber, errno));
  return {};
}

DateiStand StandVon(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<std::string> LeseDatei(const std::string& pfad) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", pfad, errno));
  std::string inhalt;
  // Reads in 64 KiB chunks until read returns 0 at end of file.
  char puffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("read", pfad, errno));
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  return inhalt;
}

std::string SaeuberePfad(std::string_view pfad) {
  if (pfad.empty()) return ".";
  const bool absolut = pfad.front() == '/';
  std::vector<std::string_view> teile;
  std::size_t start = 0;
  // The <= makes the part after the last slash, even an empty one, get visited before start moves
  // past the end.
  while (start <= pfad.size()) {
    std::size_t ende = pfad.find('/', start);
    if (ende == std::string_view::npos) ende = pfad.size();
    std::string_view teil = pfad.substr(start, ende - start);
    if (teil.empty() || teil == ".") {
      // nothing
    } else if (teil == "..") {
      // ".." drops the previous element. In a relative path with nothing to drop it is kept, so
      // "../a/.." gives "..". At the root it is discarded, so "/.." gives "/".
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
      } else if (!absolut) {
        teile.push_back(teil);
      }
    } else {
      teile.push_back(teil);
    }
    start = ende + 1;
  }
  std::string aus = absolut ? "/" : "";
  for (std::size_t i = 0; i < teile.size(); ++i) {
    if (i > 0) aus += '/';
    aus += teile[i];
  }
  return aus.empty() ? "." : aus;
}

std::string VerbindePfad(std::initializer_list<std::string_view> teile) {
  std::string aus;
  for (auto t : teile) {
    if (t.empty()) continue;
    if (!aus.empty()) aus += '/';
    aus += t;
  }
  // All parts empty gives "" rather than "."; otherwise the joined path is cleaned, so "a" and
  // "../b" give "b".
  return aus.empty() ? "" : SaeuberePfad(aus);
}

std::string Verzeichnis(std::string_view pfad) {
  auto pos = pfad.rfind('/');
  if (pos == std::string_view::npos) return ".";
  // Keeping the slash makes "/c" yield "/" rather than "."; a trailing slash counts as the
  // separator, so "a/b/" yields "a/b".
  return SaeuberePfad(pfad.substr(0, pos + 1));
}

std::string Basisname(std::string_view pfad) {
  std::string s = SaeuberePfad(pfad);
  if (s == "/") return s;
  auto pos = s.rfind('/');
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

std::string AbsoluterPfad(std::string_view pfad, std::string_view arbeitsordner) {
  std::string voll = pfad.starts_with('/') || arbeitsordner.empty()
                         ? std::string(pfad)
                         : std::string(arbeitsordner) + "/" + std::string(pfad);
  std::string aus = voll.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start <= voll.size()) {
    std::size_t ende = voll.find('/', start);
    if (ende == std::string::npos) ende = voll.size();
    std::string_view teil = std::string_view(voll).substr(start, ende - start);
    // Unlike SaeuberePfad, ".." stays as an element: "/x/../y" stays "/x/../y".
    if (!teil.empty() && teil != ".") {
      if (!aus.empty() && aus.back() != '/') aus += '/';
      aus += teil;
    }
    start = ende + 1;
  }
  return aus.empty() ? "." : aus;
}

std::string Arbeitsordner() {
  std::vector<char> puffer(4096);
  for (;;) {
    if (::getcwd(puffer.data(), puffer.size()) != nullptr) return std::string(puffer.data());
    // The buffer doubles on ERANGE from 4096 bytes; once a buffer above 1 MiB also fails, or on
    // any other error, the result is empty.
    if (errno != ERANGE || puffer.size() > (1u << 20)) return {};
    puffer.resize(puffer.size() * 2);
  }
}

}  // namespace dervo
