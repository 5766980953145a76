// The program's per-user files: where they live, and the configuration and credentials records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/datei.hpp"
#include "base/error.hpp"
#include "base/zeit.hpp"
#include "config/sperre.hpp"

namespace dervo::config {

// There is no usable login: no profile, no credentials, an empty refresh token, or a refused renewal (which
// wraps it). Recognised by identity, never by its text "nicht angemeldet".
inline constexpr Sentinel ErrNichtAngemeldet{"nicht angemeldet"};

struct Profile {
  std::string Name;
  std::string ServerURL;
};

struct Config {
  std::string DefaultProfile;
  std::map<std::string, Profile> Profiles;  // ordered by the bytes of the key, as written
  std::string DefaultExpiry;                // carried through unchanged
};

struct Credentials {
  std::string AccessToken;
  std::string RefreshToken;
  Zeitpunkt AccessExpiresAt;  // null time: unknown
  std::string Email;
};

// The chosen profile of ResolveProfile.
struct ProfilWahl {
  std::string Name;
  std::string ServerURL;
};

class Store {
 public:
  Store(std::string configDir, std::string cacheDir);

  [[nodiscard]] const std::string& ConfigDir() const { return configDir_; }
  [[nodiscard]] const std::string& CacheDir() const { return cacheDir_; }

  [[nodiscard]] std::string configPath() const;
  [[nodiscard]] std::string credentialsPath() const;
  // configDir/dervo: the folder of config.json and credentials.json.
  [[nodiscard]] std::string KonfigOrdner() const;
  [[nodiscard]] std::string ArchiveDir() const;
  [[nodiscard]] std::string UploadStateDir() const;
  // The state file of a push. An identifier that could leave the folder ("/", "..") is escaped in the name.
  [[nodiscard]] std::string UploadStatePath(std::string_view pushId) const;

  // A missing file gives an empty configuration; a damaged one "config.json ist beschädigt: …".
  [[nodiscard]] Result<Config> LoadConfig() const;
  // Takes the lock itself.
  [[nodiscard]] Status SaveConfig(const Config& c) const;

  // ErrNichtAngemeldet without file, entry or refresh token.
  [[nodiscard]] Result<Credentials> LoadCredentials(std::string_view profil) const;
  // Inserts or replaces one profile's entry under the lock; the others stay.
  [[nodiscard]] Status SaveCredentials(std::string_view profil, const Credentials& c) const;
  // Removes one profile's entry under the lock (an absent entry is no error); ErrNichtAngemeldet without
  // file.
  [[nodiscard]] Status DeleteCredentials(std::string_view profil) const;

  // Loads config.json, lets `aendere` change it and saves it, all under the lock: no other writer of the file
  // comes in between.
  [[nodiscard]] Status AktualisiereConfig(const std::function<void(Config&)>& aendere) const;

  // Makes one of the store's folders ready for use: creates it with exactly 0700 whatever the umask, then
  // GibOrdnerRechteZurueck.
  [[nodiscard]] Status BereiteOrdner(const std::string& ordner) const;
  // Gives one of the store's folders and its "dervo" parent their owner's rights back where a umask took them
  // (only folders of this user, never through a symbolic link). What it cannot change stays as it is.
  void GibOrdnerRechteZurueck(const std::string& ordner) const;

  // Takes the lock on configDir/dervo (created with 0700 when missing), waiting until it is free.
  [[nodiscard]] Result<KonfigSperre> Sperre() const;

  // Chooses the profile from the --server value (empty: the default or the only profile).
  [[nodiscard]] Result<ProfilWahl> ResolveProfile(std::string_view wert) const;

 private:
  [[nodiscard]] Result<std::map<std::string, Credentials>> ladeAlleCredentials() const;
  [[nodiscard]] Status schreibeAlleCredentials(const std::map<std::string, Credentials>& alle) const;

  std::string configDir_;
  std::string cacheDir_;
};

[[nodiscard]] Store NewStore(std::string configDir, std::string cacheDir);
// From XDG_CONFIG_HOME and XDG_CACHE_HOME, falling back to $HOME/.config and $HOME/.cache; relative values
// are joined onto the working folder here, once, so every path the store hands out is absolute.
[[nodiscard]] Result<Store> DefaultStore();
// The home folder from $HOME, or from the user database when $HOME is unset or empty.
[[nodiscard]] Result<std::string> HomeVerzeichnis();
// A base folder of the XDG variable `variable`, or `ersatz` below the home folder when it is unset or empty;
// a relative value is joined onto the working folder now, so the folder is always absolute.
[[nodiscard]] Result<std::string> XdgOrdner(const char* variable, std::string_view ersatz);

}  // namespace dervo::config
