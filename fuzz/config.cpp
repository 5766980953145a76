// config.json as it lies in the configuration folder, read through the store like the program reads it. A
// file that loads is saved and loaded again unchanged; one that does not is reported as damaged.
#include <fcntl.h>
#include <unistd.h>

#include "base/atomare_datei.hpp"
#include "config/store.hpp"
#include "hilfe.hpp"

using namespace dervo;
using dervo::fuzz::Pruefe;

namespace {

// Replaces the file with the input byte for byte and creates it owner-only; a failed open or a
// short write aborts the run as a broken property rather than skipping the input.
void schreibe(const std::string& pfad, std::string_view inhalt) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Pruefe(fd >= 0, "die Eingabe lässt sich ablegen", pfad);
  Pruefe(::write(fd, inhalt.data(), inhalt.size()) == static_cast<ssize_t>(inhalt.size()),
         "die Eingabe lässt sich ablegen", pfad);
  ::close(fd);
}

// Compares only the default profile, the default expiry and each profile's key, Name and
// ServerURL, walking both maps in step; sizes are checked first so the parallel walk stays in
// range.
bool gleich(const config::Config& a, const config::Config& b) {
  if (a.DefaultProfile != b.DefaultProfile || a.DefaultExpiry != b.DefaultExpiry) return false;
  if (a.Profiles.size() != b.Profiles.size()) return false;
  for (auto ia = a.Profiles.begin(), ib = b.Profiles.begin(); ia != a.Profiles.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.Name != ib->second.Name ||
        ia->second.ServerURL != ib->second.ServerURL)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  // These statics live for the whole process: one scratch folder and one store serve every input,
  // and the config/dervo folder is created once before the first write.
  static fuzz::Kratzordner ordner;
  static const config::Store store(ordner.Pfad() + "/config", ordner.Pfad() + "/cache");
  static const bool angelegt =
      ErstelleVerzeichnisse(ordner.Pfad() + "/config/dervo", 0700).has_value();
  Pruefe(angelegt, "der Konfigurationsordner lässt sich anlegen");

  schreibe(store.configPath(), fuzz::AlsText(daten, groesse));
  auto geladen = store.LoadConfig();
  // A load failure ends this input, but only after its text is checked to carry the damaged-file
  // prefix.
  if (!geladen) {
    Pruefe(geladen.error().Text().starts_with("config.json ist beschädigt: "),
           "eine unlesbare config.json heißt beschädigt", geladen.error().Text());
    return 0;
  }
  auto gespeichert = store.SaveConfig(*geladen);
  Pruefe(gespeichert.has_value(), "eine gelesene Konfiguration lässt sich speichern",
         gespeichert ? "" : gespeichert.error().Text());
  auto wieder = store.LoadConfig();
  Pruefe(wieder.has_value(), "eine gespeicherte Konfiguration lässt sich lesen",
         wieder ? "" : wieder.error().Text());
  Pruefe(gleich(*geladen, *wieder), "Speichern und Lesen ändern die Konfiguration nicht");
  return 0;
}
