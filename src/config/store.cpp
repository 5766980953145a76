/*
 * Reads and writes the two per-user files, config.json and credentials.json, in the configuration
 * folder. Every read goes through leseFallsVorhanden: a missing file counts as absent, and
 * unusable content is reported as "… ist beschädigt". Every write first takes the folder lock from
 * Sperre, then replaces the whole file atomically with mode 0600. All profiles' credentials share
 * one file, so saving or deleting one entry reads the whole map, changes it and writes it back
 * under that one lock. The lock nests on the same thread, which lets AktualisiereConfig call
 * SaveConfig while it already holds the lock.
 */
#include "config/store.hpp"

#include "base/atomare_datei.hpp"

#include "base/json.hpp"
#include "config/konfig_datei.hpp"

namespace dervo::config {

namespace {

Error beschaedigt(std::string_view name, const Error& ursache) {
  return Error::Wrap(std::string(name) + " ist beschädigt: " + ursache.Text(), ursache);
}

// Reads a whole file; nullopt when it does not exist. What cannot be a file of ours is reported as damaged,
// other failures of the reading as they are.
Result<std::optional<std::string>> leseFallsVorhanden(const std::string& pfad, std::string_view name) {
  auto inhalt = leseKonfigDatei(pfad);
  if (inhalt) return inhalt;
  // Only an UnbrauchbareDatei error becomes "damaged"; other read failures, such as missing
  // rights, pass through unchanged.
  if (inhalt.error().As<UnbrauchbareDatei>() == nullptr) return inhalt;
  return Fehlschlag(beschaedigt(name, inhalt.error()));
}

Status dekodiereConfig(const Json& j, Config& c) {
  if (auto s = PruefeObjekt(j); !s) return s;
  // A null document that passes the object check leaves `c` untouched, so LoadConfig returns an
  // empty configuration.
  if (j.is_null()) return {};
  if (auto s = LeseText(j, "defaultProfile", c.DefaultProfile); !s) return s;
  if (auto s = LeseText(j, "defaultExpiry", c.DefaultExpiry); !s) return s;
  auto it = j.find("profiles");
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_object()) return Fehlschlag("falscher Typ bei \"profiles\": erwartet ein Objekt");
  for (const auto& [name, wert] : it->items()) {
    if (auto s = PruefeObjekt(wert); !s) return s;
    Profile p;
    if (auto s = LeseText(wert, "name", p.Name); !s) return s;
    if (auto s = LeseText(wert, "serverUrl", p.ServerURL); !s) return s;
    c.Profiles[name] = std::move(p);
  }
  return {};
}

Status dekodiereCredentials(const Json& j, Credentials& c) {
  if (auto s = PruefeObjekt(j); !s) return s;
  if (auto s = LeseText(j, "accessToken", c.AccessToken); !s) return s;
  if (auto s = LeseText(j, "refreshToken", c.RefreshToken); !s) return s;
  if (auto s = LeseZeit(j, "accessExpiresAt", c.AccessExpiresAt); !s) return s;
  return LeseText(j, "email", c.Email);
}

Json credentialsJson(const Credentials& c) {
  Json j = Json::object();
  j["accessToken"] = c.AccessToken;
  j["refreshToken"] = c.RefreshToken;
  j["accessExpiresAt"] = FormatRFC3339(c.AccessExpiresAt);
  j["email"] = c.Email;
  return j;
}

}  // namespace

Result<Config> Store::LoadConfig() const {
  Config c;
  auto inhalt = leseFallsVorhanden(configPath(), "config.json");
  if (!inhalt) return Fehlschlag(inhalt.error());
  // A missing file is no error: it gives a default-constructed Config.
  if (!*inhalt) return c;
  auto j = ParseJson(**inhalt);
  // A parse failure and a decode failure take the same path, so both are reported as "config.json
  // ist beschädigt: …".
  Status s = j ? dekodiereConfig(*j, c) : Status(Fehlschlag(j.error()));
  if (!s) return Fehlschlag(beschaedigt("config.json", s.error()));
  return c;
}

Status Store::SaveConfig(const Config& c) const {
  auto sperre = Sperre();
  if (!sperre) return Fehlschlag(sperre.error());
  Json j = Json::object();
  j["defaultProfile"] = c.DefaultProfile;
  Json profile = Json::object();
  for (const auto& [name, p] : c.Profiles)
    profile[name] = Json{{"name", p.Name}, {"serverUrl", p.ServerURL}};
  j["profiles"] = std::move(profile);
  // defaultProfile and profiles are always written, even when empty, but defaultExpiry only when
  // set.
  if (!c.DefaultExpiry.empty()) j["defaultExpiry"] = c.DefaultExpiry;
  return SchreibeAtomar(configPath(), JsonText(j), 0600);
}

Result<std::map<std::string, Credentials>> Store::ladeAlleCredentials() const {
  std::map<std::string, Credentials> alle;
  auto inhalt = leseFallsVorhanden(credentialsPath(), "credentials.json");
  if (!inhalt) return Fehlschlag(inhalt.error());
  // A missing file is ErrNichtAngemeldet rather than an empty map; SaveCredentials relies on this
  // to start a fresh map.
  if (!*inhalt) return Fehlschlag(ErrNichtAngemeldet);
  auto j = ParseJson(**inhalt);
  Status s = j ? PruefeObjekt(*j) : Status(Fehlschlag(j.error()));
  // A null document can pass PruefeObjekt; the is_object check then leaves the map empty instead
  // of iterating over null.
  if (s && j->is_object()) {
    for (const auto& [name, wert] : j->items()) {
      Credentials c;
      s = dekodiereCredentials(wert, c);
      // The first bad entry stops decoding, and the whole file is reported as damaged; no partial
      // map is returned.
      if (!s) break;
      alle[name] = std::move(c);
    }
  }
  if (!s) return Fehlschlag(beschaedigt("credentials.json", s.error()));
  return alle;
}

Status Store::schreibeAlleCredentials(const std::map<std::string, Credentials>& alle) const {
  Json j = Json::object();
  for (const auto& [name, c] : alle)
    j[name] = credentialsJson(c);
  return SchreibeAtomar(credentialsPath(), JsonText(j), 0600);
}

Result<Credentials> Store::LoadCredentials(std::string_view profil) const {
  auto alle = ladeAlleCredentials();
  if (!alle) return Fehlschlag(alle.error());
  auto it = alle->find(std::string(profil));
  // An entry with an empty refresh token counts as not logged in, even if it still holds an access
  // token.
  if (it == alle->end() || it->second.RefreshToken.empty()) return Fehlschlag(ErrNichtAngemeldet);
  return it->second;
}

Status Store::AktualisiereConfig(const std::function<void(Config&)>& aendere) const {
  auto sperre = Sperre();
  if (!sperre) return Fehlschlag(sperre.error());
  // Loading after taking the lock means `aendere` sees the latest file, not a copy read before
  // another writer finished.
  auto c = LoadConfig();
  if (!c) return Fehlschlag(c.error());
  aendere(*c);
  return SaveConfig(*c);
}

Status Store::SaveCredentials(std::string_view profil, const Credentials& c) const {
  auto sperre = Sperre();
  if (!sperre) return Fehlschlag(sperre.error());
  auto alle = ladeAlleCredentials();
  if (!alle) {
    // Only a missing file is tolerated; a damaged file stops the save rather than being
    // overwritten with this one entry.
    if (!alle.error().Is(ErrNichtAngemeldet)) return Fehlschlag(alle.error());
    alle.emplace();
  }
  (*alle)[std::string(profil)] = c;
  return schreibeAlleCredentials(*alle);
}

Status Store::DeleteCredentials(std::string_view profil) const {
  auto sperre = Sperre();
  if (!sperre) return Fehlschlag(sperre.error());
  auto alle = ladeAlleCredentials();
  if (!alle) return Fehlschlag(alle.error());
  // Erasing an absent profile is a no-op, but the file is still written back.
  alle->erase(std::string(profil));
  return schreibeAlleCredentials(*alle);
}

}  // namespace dervo::config
