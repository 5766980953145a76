#include <cstdlib>

#include "base/datei.hpp"
#include "config/store.hpp"

namespace dervo::config {

Store::Store(std::string configDir, std::string cacheDir)
    : configDir_(std::move(configDir)), cacheDir_(std::move(cacheDir)) {}

Store NewStore(std::string configDir, std::string cacheDir) {
  return Store(std::move(configDir), std::move(cacheDir));
}

Result<std::string> HomeVerzeichnis() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return Fehlschlag("das Home-Verzeichnis ist unbekannt ($HOME ist nicht gesetzt)");
  return std::string(home);
}

Result<Store> DefaultStore() {
  auto umgebung = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  std::string config = umgebung("XDG_CONFIG_HOME");
  std::string cache = umgebung("XDG_CACHE_HOME");
  if (config.empty() || cache.empty()) {
    auto home = HomeVerzeichnis();
    if (!home) return Fehlschlag(home.error());
    if (config.empty()) config = VerbindePfad({*home, ".config"});
    if (cache.empty()) cache = VerbindePfad({*home, ".cache"});
  }
  return Store(std::move(config), std::move(cache));
}

std::string Store::configPath() const {
  return VerbindePfad({configDir_, "dervo", "config.json"});
}
std::string Store::credentialsPath() const {
  return VerbindePfad({configDir_, "dervo", "credentials.json"});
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

}  // namespace dervo::config
