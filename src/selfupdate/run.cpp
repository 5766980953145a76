// One update run: which file, which description, and whether a download is needed at all.
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/datei.hpp"
#include "base/sha256.hpp"
#include "selfupdate/updater.hpp"

namespace dervo::selfupdate {

namespace {

// The path comes from /proc/self/exe. readlink adds no terminating zero, so the string is built
// from n. A result that fills the whole buffer may have been cut off, so it is reported as
// ENAMETOOLONG.
dervo::Result<std::string> laufendeDatei() {
  char puffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", puffer, sizeof puffer);
  if (n < 0) return Fehlschlag(OsFehler("readlink", "/proc/self/exe", errno));
  if (static_cast<std::size_t>(n) == sizeof puffer)
    return Fehlschlag(OsFehler("readlink", "/proc/self/exe", ENAMETOOLONG));
  return std::string(puffer, static_cast<std::size_t>(n));
}

// The file a symbolic link leads to, so that the link stays and its target is replaced.
std::string ohneLinks(const std::string& pfad) {
  char puffer[PATH_MAX];
  // If the path cannot be resolved, it is used as given, and the open in dateiSHA256 reports the
  // problem.
  if (::realpath(pfad.c_str(), puffer) == nullptr) return pfad;
  return puffer;
}

// Compares case-insensitively. The equal lengths are checked as well, so the file's 64 lower-case
// digits match server digits in either case.
bool gleich(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

dervo::Result<std::string> dateiSHA256(const std::string& pfad) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", pfad, errno));
  return Sha256VonFd(fd.Get(), pfad);
}

// Order: the channel check before any request, then the path, the description and the own
// checksum. The download happens only when the checksums differ.
dervo::Result<Result> Updater::Run(const Context& ctx) const {
  if (Status s = PruefeKanal(BaseURL); !s) return Fehlschlag(s.error());

  std::string pfad = Executable;
  if (pfad.empty()) {
    auto laufend = laufendeDatei();
    if (!laufend) {
      return Fehlschlag(Error::Wrap(
          fmt::format("Der Pfad der laufenden dervo-Datei ist unbekannt: {}", laufend.error().Text()),
          laufend.error()));
    }
    pfad = std::move(*laufend);
  }
  // This also applies to a given Executable, so a symbolic link stays and the file it points to is
  // replaced in its own folder.
  pfad = ohneLinks(pfad);
  const std::string plattform = Platform.empty() ? std::string(kPlattform) : Platform;

  auto m = metadata(ctx, plattform);
  if (!m) return Fehlschlag(m.error());
  // The result is filled before the checksum comparison, so the no-update return carries both
  // versions.
  Result ergebnis{.CurrentVersion = CurrentVersion, .ServerVersion = m->Version, .Updated = false};

  auto eigene = dateiSHA256(pfad);
  if (!eigene) {
    return Fehlschlag(
        Error::Wrap(fmt::format("Die laufende dervo-Datei ließ sich nicht prüfen: {}", eigene.error().Text()),
                    eigene.error()));
  }
  // Only the bytes decide: a version text is shown, never compared.
  if (gleich(*eigene, m->SHA256)) return ergebnis;

  // The resolved path is passed on, so the temporary file is created beside the real target.
  if (Status s = ladeUndErsetze(ctx, pfad, plattform, *m); !s) return Fehlschlag(s.error());
  ergebnis.Updated = true;
  return ergebnis;
}

}  // namespace dervo::selfupdate
