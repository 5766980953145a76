// credentials.json as it lies in the configuration folder, read through the store for the profile the file
// names first. Credentials that load are saved and loaded again unchanged; a file that does not load is
// damaged or holds no login for the profile.
#include <fcntl.h>
#include <unistd.h>

#include "base/json.hpp"
#include "base/atomare_datei.hpp"
#include "config/store.hpp"
#include "hilfe.hpp"

using namespace dervo;
using dervo::fuzz::Pruefe;

namespace {

// Overwrites the credentials file with the raw input, readable by the owner only; a failed open or
// a short write aborts the run.
void schreibe(const std::string& pfad, std::string_view inhalt) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Pruefe(fd >= 0, "die Eingabe lässt sich ablegen", pfad);
  Pruefe(::write(fd, inhalt.data(), inhalt.size()) == static_cast<ssize_t>(inhalt.size()),
         "die Eingabe lässt sich ablegen", pfad);
  ::close(fd);
}

// Expiry times are compared both as values and as their RFC 3339 text, so a round trip that keeps
// the value but changes how it formats still fails.
bool gleich(const config::Credentials& a, const config::Credentials& b) {
  return a.AccessToken == b.AccessToken && a.RefreshToken == b.RefreshToken && a.Email == b.Email &&
         a.AccessExpiresAt == b.AccessExpiresAt &&
         FormatRFC3339(a.AccessExpiresAt) == FormatRFC3339(b.AccessExpiresAt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  // The scratch folder, the store and the config/dervo folder are set up once per process and
  // reused by every input.
  static fuzz::Kratzordner ordner;
  static const config::Store store(ordner.Pfad() + "/config", ordner.Pfad() + "/cache");
  static const bool angelegt =
      ErstelleVerzeichnisse(ordner.Pfad() + "/config/dervo", 0700).has_value();
  Pruefe(angelegt, "der Konfigurationsordner lässt sich anlegen");

  const std::string_view text = fuzz::AlsText(daten, groesse);
  // The profile asked for is the first key the parsed object yields when the input is a non-empty
  // JSON object, otherwise "standard"; so {"p":{}} asks for profile p.
  std::string profil = "standard";
  if (auto j = ParseJson(text); j && j->is_object() && !j->empty()) profil = j->begin().key();

  schreibe(store.credentialsPath(), text);
  auto geladen = store.LoadCredentials(profil);
  // Two failures are allowed: no login for that profile, or a damaged-file text; any other error
  // aborts.
  if (!geladen) {
    Pruefe(geladen.error().Is(config::ErrNichtAngemeldet) ||
               geladen.error().Text().starts_with("credentials.json ist beschädigt: "),
           "ohne Anmeldung heißt es nicht angemeldet, sonst beschädigt", geladen.error().Text());
    return 0;
  }
  // A loaded login must carry a refresh token before it is saved back under the same profile.
  Pruefe(!geladen->RefreshToken.empty(), "eine Anmeldung hat ein Refresh-Token");
  auto gespeichert = store.SaveCredentials(profil, *geladen);
  Pruefe(gespeichert.has_value(), "eine gelesene Anmeldung lässt sich speichern",
         gespeichert ? "" : gespeichert.error().Text());
  auto wieder = store.LoadCredentials(profil);
  Pruefe(wieder.has_value(), "eine gespeicherte Anmeldung lässt sich lesen",
         wieder ? "" : wieder.error().Text());
  Pruefe(gleich(*geladen, *wieder), "Speichern und Lesen ändern die Anmeldung nicht");
  return 0;
}
