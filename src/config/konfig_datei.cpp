#include "config/konfig_datei.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/datei.hpp"

namespace dervo::config {

namespace {

Error unbrauchbar(std::string text) {
  return Error::MitNutzlast(std::move(text), UnbrauchbareDatei{});
}

// What a status allows; nothing when the file may be read.
std::optional<Error> pruefe(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return unbrauchbar("keine gewöhnliche Datei");
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > kKonfigHoechstens)
    return unbrauchbar("größer als 16 MiB");
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> leseKonfigDatei(const std::string& pfad) {
  // Look before opening: opening a device or a FIFO can already block or have effects of its own.
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fehlschlag(OsFehler("open", pfad, errno));
  }
  if (auto e = pruefe(st)) return Fehlschlag(*e);
  // The name may have been swapped since: O_NONBLOCK keeps a FIFO from blocking, and fstat looks again.
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Offen()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fehlschlag(OsFehler("open", pfad, errno));
  }
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(OsFehler("stat", pfad, errno));
  if (auto e = pruefe(st)) return Fehlschlag(*e);

  // A file that grows while read is cut off at one byte past the limit and refused.
  std::string inhalt;
  char puffer[65536];
  while (inhalt.size() <= kKonfigHoechstens) {
    std::size_t luecke = std::min(sizeof puffer, kKonfigHoechstens + 1 - inhalt.size());
    ssize_t n = ::read(fd.Get(), puffer, luecke);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("read", pfad, errno));
    }
    if (n == 0) return std::optional<std::string>(std::move(inhalt));
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  return Fehlschlag(unbrauchbar("größer als 16 MiB"));
}

}  // namespace dervo::config
