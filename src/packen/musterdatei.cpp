/*
 * Reads pattern files whole into memory and passes their text to MusterListe. liesBisZumEnde is
 * shared by both kinds and enforces kMusterdateiHoechstens as bytes arrive, so a pipe or a growing
 * file is cut off too. For --exclude-from every failure becomes an UnlesbareMusterdatei error
 * carrying its cause. For ignore files a missing file, a link where it is not followed, a file
 * that is not regular or one over the limit yields an empty list.
 */
#include "packen/musterdatei.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/datei.hpp"
#include "base/quote.hpp"

namespace dervo::packen {

namespace {

// Everything `fd` holds up to its end; none when that is more than kMusterdateiHoechstens bytes.
Result<std::optional<std::string>> liesBisZumEnde(int fd, std::string_view anzeige) {
  std::string inhalt;
  char puffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("read", anzeige, errno));
    }
    if (n == 0) return std::optional<std::string>(std::move(inhalt));
    // Checked before appending, so a file of exactly kMusterdateiHoechstens bytes is still read
    // whole.
    if (static_cast<std::int64_t>(inhalt.size()) + n > kMusterdateiHoechstens)
      return std::optional<std::string>();
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
}

int oeffne(int ordnerFd, const char* name, int schalter) {
  int fd;
  // Retried while a signal interrupts the open.
  do {
    fd = ::openat(ordnerFd, name, schalter | O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An ignore file below `ordnerFd`: what is missing, a link (with O_NOFOLLOW), no regular file or too large
// holds no patterns.
Result<MusterListe> liesIgnoreDatei(int ordnerFd, const char* name, int schalter, std::string basis,
                                    std::string_view anzeige) {
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; fstat then rejects it as not
  // regular.
  Fd fd(oeffne(ordnerFd, name, schalter | O_NONBLOCK));
  if (!fd.Offen()) {
    // ENXIO: a socket, which is no regular file either.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO || ((schalter & O_NOFOLLOW) && errno == ELOOP))
      return MusterListe();
    return Fehlschlag(OsFehler("open", anzeige, errno));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(OsFehler("stat", anzeige, errno));
  // The size is checked here up front, and again while reading in case the file grows.
  if (!S_ISREG(st.st_mode) || st.st_size > kMusterdateiHoechstens) return MusterListe();
  auto inhalt = liesBisZumEnde(fd.Get(), anzeige);
  if (!inhalt) return Fehlschlag(inhalt.error());
  if (!*inhalt) return MusterListe();
  return MusterListe::AusGitignore(**inhalt, std::move(basis));
}

}  // namespace

Status LiesMusterdatei(const std::string& pfad, MusterListe& liste) {
  const std::string anzeige = quote(pfad);
  auto scheitere = [&](const Error& ursache) {
    return Fehlschlag(Error::MitNutzlast(
        fmt::format("Die Musterdatei {} ließ sich nicht lesen: {}", anzeige, ursache.Text()),
        UnlesbareMusterdatei{pfad}, ursache));
  };
  // No O_NONBLOCK here: a pipe is read as its writer delivers.
  Fd fd(oeffne(AT_FDCWD, pfad.c_str(), 0));
  if (!fd.Offen()) return scheitere(OsFehler("open", anzeige, errno));
  auto inhalt = liesBisZumEnde(fd.Get(), anzeige);
  if (!inhalt) return scheitere(inhalt.error());
  // Too large is reported as a read failing with EFBIG.
  if (!*inhalt) return scheitere(OsFehler("read", anzeige, EFBIG));
  return liste.NimmZeilen(**inhalt);
}

Result<MusterListe> LiesGitignore(int ordnerFd, std::string basis, std::string_view anzeige) {
  return liesIgnoreDatei(ordnerFd, ".gitignore", O_NOFOLLOW, std::move(basis), anzeige);
}

Result<MusterListe> LiesInfoExclude(int wurzelFd, std::string_view anzeige) {
  return liesIgnoreDatei(wurzelFd, ".git/info/exclude", 0, std::string(), anzeige);
}

}  // namespace dervo::packen
