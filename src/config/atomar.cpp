#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/datei.hpp"
#include "config/store.hpp"

namespace dervo::config {

namespace {

std::uint32_t zufallszahl() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}

// Creates "<pfad>.tmp<random>" exclusively; a taken name draws a new number.
Result<std::pair<Fd, std::string>> erstelleTemporaer(const std::string& pfad) {
  for (int versuch = 0; versuch < 10000; ++versuch) {
    std::string name = pfad + ".tmp" + std::to_string(zufallszahl());
    Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Offen()) return std::pair{std::move(fd), std::move(name)};
    if (errno != EEXIST) return Fehlschlag(OsFehler("open", name, errno));
  }
  return Fehlschlag(OsFehler("open", pfad + ".tmp*", EEXIST));
}

Status schreibeAlles(int fd, std::string_view daten, const std::string& name) {
  while (!daten.empty()) {
    ssize_t n = ::write(fd, daten.data(), daten.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("write", name, errno));
    }
    daten.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status ErstelleVerzeichnisse(const std::string& pfad, mode_t modus) {
  std::string sauber = SaeuberePfad(pfad);
  struct stat st {};
  if (::stat(sauber.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fehlschlag(OsFehler("mkdir", sauber, ENOTDIR));
  }
  std::string eltern = Verzeichnis(sauber);
  if (eltern != sauber && eltern != "." && eltern != "/") {
    if (auto s = ErstelleVerzeichnisse(eltern, modus); !s) return s;
  }
  if (::mkdir(sauber.c_str(), modus) != 0 && errno != EEXIST)
    return Fehlschlag(OsFehler("mkdir", sauber, errno));
  return {};
}

Status SchreibeAtomar(const std::string& pfad, std::string_view daten, mode_t modus) {
  if (auto s = ErstelleVerzeichnisse(Verzeichnis(pfad), 0700); !s) return s;
  auto temp = erstelleTemporaer(pfad);
  if (!temp) return Fehlschlag(temp.error());
  auto& [fd, name] = *temp;
  auto scheitere = [&](Error e) -> Status {
    fd.Reset();
    ::unlink(name.c_str());
    return Fehlschlag(std::move(e));
  };
  if (auto s = schreibeAlles(fd.Get(), daten, name); !s) return scheitere(s.error());
  if (::fchmod(fd.Get(), modus) != 0) return scheitere(OsFehler("chmod", name, errno));
  if (::fsync(fd.Get()) != 0) return scheitere(OsFehler("sync", name, errno));
  if (int e = fd.Schliesse(); e != 0) return scheitere(OsFehler("close", name, e));
  if (::rename(name.c_str(), pfad.c_str()) != 0) {
    int e = errno;
    return scheitere(
        Error::MitNutzlast("rename " + name + " " + pfad + ": " + SystemText(e), OsFehlerCode{e}));
  }
  return {};
}

}  // namespace dervo::config
