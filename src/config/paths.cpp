// Where the store's files live: the two base folders from the environment, made absolute once, and the names
// below them.
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/datei.hpp"
#include "base/quote.hpp"
#include "config/store.hpp"

namespace dervo::config {

namespace {

std::string umgebung(const char* name) {
  const char* v = std::getenv(name);
  return std::string(v ? v : "");
}

// A relative base folder is taken against the working folder now, so that every path handed out means the
// same file whatever folder the program (or a later sweep) works in.
Result<std::string> absolut(const std::string& ordner, std::string_view variable) {
  if (ordner.starts_with('/')) return SaeuberePfad(ordner);
  const std::string arbeitsordner = Arbeitsordner();
  if (arbeitsordner.empty()) {
    return Fehlschlag(
        fmt::format("Der Ordner {} aus {} ist relativ, und der Arbeitsordner ließ sich nicht bestimmen.",
                    quote(ordner), variable));
  }
  return SaeuberePfad(AbsoluterPfad(ordner, arbeitsordner));
}

// A folder of our own whose owner rights a umask took away gets them back; another user's folder or a
// symbolic link is left as it is.
void gibRechteZurueck(const std::string& ordner) {
  struct stat st {};
  if (::lstat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) (void)::chmod(ordner.c_str(), 0700);
}

}  // namespace

Store::Store(std::string configDir, std::string cacheDir)
    : configDir_(std::move(configDir)), cacheDir_(std::move(cacheDir)) {}

Store NewStore(std::string configDir, std::string cacheDir) {
  return Store(std::move(configDir), std::move(cacheDir));
}

Result<std::string> HomeVerzeichnis() {
  if (std::string home = umgebung("HOME"); !home.empty()) return home;
  // As most programs do: without $HOME the user database knows the home folder.
  long groesse = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> puffer(groesse > 0 ? static_cast<std::size_t>(groesse) : 16384);
  struct passwd eintrag {};
  struct passwd* gefunden = nullptr;
  while (::getpwuid_r(::getuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) == ERANGE &&
         puffer.size() < (1u << 20))
    puffer.resize(puffer.size() * 2);
  if (gefunden != nullptr && gefunden->pw_dir != nullptr && *gefunden->pw_dir != '\0')
    return std::string(gefunden->pw_dir);
  return Fehlschlag(
      "Das Home-Verzeichnis ließ sich nicht bestimmen: $HOME ist nicht gesetzt, und die Benutzerdatenbank "
      "kennt "
      "keins.");
}

Result<std::string> XdgOrdner(const char* variable, std::string_view ersatz) {
  std::string ordner = umgebung(variable);
  std::string_view herkunft = variable;
  if (ordner.empty()) {
    auto home = HomeVerzeichnis();
    if (!home) return Fehlschlag(home.error());
    ordner = VerbindePfad({*home, ersatz});
    herkunft = "HOME";
  }
  return absolut(ordner, herkunft);
}

Result<Store> DefaultStore() {
  auto config = XdgOrdner("XDG_CONFIG_HOME", ".config");
  if (!config) return Fehlschlag(config.error());
  auto cache = XdgOrdner("XDG_CACHE_HOME", ".cache");
  if (!cache) return Fehlschlag(cache.error());
  return Store(std::move(*config), std::move(*cache));
}

std::string Store::configPath() const {
  return VerbindePfad({configDir_, "dervo", "config.json"});
}
std::string Store::credentialsPath() const {
  return VerbindePfad({configDir_, "dervo", "credentials.json"});
}
std::string Store::KonfigOrdner() const {
  return VerbindePfad({configDir_, "dervo"});
}
std::string Store::ArchiveDir() const {
  return VerbindePfad({cacheDir_, "dervo", "archives"});
}
std::string Store::UploadStateDir() const {
  return VerbindePfad({cacheDir_, "dervo", "uploads"});
}

std::string Store::UploadStatePath(std::string_view pushId) const {
  // Push identifiers come from the server: keep them from naming another folder.
  std::string name;
  for (std::size_t i = 0; i < pushId.size(); ++i) {
    char c = pushId[i];
    if (c == '/' || c == '%' || c == '\0' || (i == 0 && c == '.')) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      name += '%';
      name += kHex[static_cast<unsigned char>(c) >> 4];
      name += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      name += c;
    }
  }
  return UploadStateDir() + "/" + name + ".json";
}

Status Store::BereiteOrdner(const std::string& ordner) const {
  if (auto s = ErstelleVerzeichnisse(ordner, 0700); !s) return s;
  GibOrdnerRechteZurueck(ordner);
  return {};
}

void Store::GibOrdnerRechteZurueck(const std::string& ordner) const {
  const std::string sauber = SaeuberePfad(ordner);
  for (const std::string& eigener : {KonfigOrdner(), VerbindePfad({cacheDir_, "dervo"})}) {
    if (sauber == SaeuberePfad(eigener) || Verzeichnis(sauber) == SaeuberePfad(eigener))
      gibRechteZurueck(SaeuberePfad(eigener));
  }
  gibRechteZurueck(sauber);
}

}  // namespace dervo::config
