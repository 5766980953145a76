// `dervo -`: standard input read to its end into a file of our own in the archive folder, measured and hashed
// on the way, so that it can be sent (and resumed) like any file.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/atomare_datei.hpp"
#include "base/sha256.hpp"
#include "upload/eigene_dateien.hpp"
#include "upload/prepare.hpp"

namespace dervo::upload {

namespace {

constexpr std::size_t kLesePuffer = 1u << 20;

Error spoolFehler(const Error& e) {
  return Error::Wrap(fmt::format("Die Standardeingabe ließ sich nicht zwischenspeichern: {}", e.Text()), e);
}

// Reads what is there; waits when the descriptor was left non-blocking by whoever gave it to us.
Result<std::size_t> liesEingabe(int fd, std::vector<char>& puffer) {
  for (;;) {
    ssize_t n = ::read(fd, puffer.data(), puffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, -1);
      continue;
    }
    return Fehlschlag(OsFehler("read", "Standardeingabe", errno));
  }
}

}  // namespace

Result<packen::Archiv> SpuleEingabe(int fd, const std::string& archivOrdner,
                                    const std::function<void(std::int64_t)>& gelesen) {
  // Like an archive: locked while written, and removed by a signal's hard end until a state takes it over.
  auto datei = AtomareDatei::Neu(archivOrdner, kEingabeVorsilbe, "", 0600);
  if (!datei) return Fehlschlag(spoolFehler(datei.error()));
  Sha256 sha;
  std::int64_t groesse = 0;
  std::vector<char> puffer(kLesePuffer);
  for (;;) {
    auto n = liesEingabe(fd, puffer);
    if (!n)
      return Fehlschlag(Error::Wrap(
          fmt::format("Die Standardeingabe ließ sich nicht lesen: {}", n.error().Text()), n.error()));
    if (*n == 0) break;
    const std::string_view stueck(puffer.data(), *n);
    sha.Fuege(stueck);
    groesse += static_cast<std::int64_t>(*n);
    if (auto s = datei->Schreibe(stueck); !s) return Fehlschlag(spoolFehler(s.error()));
    if (gelesen) gelesen(groesse);
  }
  auto a = packen::SchliesseArchivAb(*datei, groesse, sha.HexEnde());
  if (!a) return Fehlschlag(spoolFehler(a.error()));
  return a;
}

}  // namespace dervo::upload
