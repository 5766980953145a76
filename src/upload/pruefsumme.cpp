/*
 * Hashes a file through one open descriptor, so the checksum and the recorded size and
 * modification time describe the same file. OeffneDatei opens the file, reads its status and
 * refuses anything that is not regular. Messe hashes through that descriptor and pairs the digest
 * with StandVon of the status, and pruefsummeVon keeps only the digest.
 */
#include "upload/pruefsumme.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/quote.hpp"
#include "base/sha256.hpp"

namespace dervo::upload {

Error LeseFehler(const std::string& argument, const Error& e) {
  return Error::Wrap(fmt::format("Die Datei {} ließ sich nicht lesen: {}", quote(argument), e.Text()), e);
}

Result<std::string> pruefsummeVon(const std::string& pfad, const std::function<void(std::int64_t)>& gelesen) {
  auto messung = Messe(pfad, gelesen);
  if (!messung) return Fehlschlag(messung.error());
  return std::move(messung->Pruefsumme);
}

Result<OffeneDatei> OeffneDatei(const std::string& pfad) {
  // O_NONBLOCK: a pipe put in the file's place must not stall the checksum; it is refused below.
  OffeneDatei d{Fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))};
  if (!d.fd.Offen()) {
    Error e = OsFehler("open", quote(pfad), errno);
    return Fehlschlag(
        Error::Wrap(fmt::format("Die Datei {} ließ sich nicht öffnen: {}", quote(pfad), e.Text()), e));
  }
  // fstat on the open descriptor rather than stat on the path, so a file swapped in after open
  // cannot disagree with its status.
  if (::fstat(d.fd.Get(), &d.st) != 0)
    return Fehlschlag(LeseFehler(pfad, OsFehler("stat", quote(pfad), errno)));
  // A pipe opens at once because of O_NONBLOCK and is refused here.
  if (!S_ISREG(d.st.st_mode)) return Fehlschlag(LeseFehler(pfad, Error("keine gewöhnliche Datei")));
  return d;
}

Result<Messung> Messe(const std::string& pfad, const std::function<void(std::int64_t)>& gelesen) {
  auto d = OeffneDatei(pfad);
  if (!d) return Fehlschlag(d.error());
  auto summe = Sha256VonFd(d->fd.Get(), quote(pfad), 1u << 20, gelesen);
  if (!summe) return Fehlschlag(LeseFehler(pfad, summe.error()));
  return Messung{std::move(*summe), StandVon(d->st)};
}

}  // namespace dervo::upload
