#include "cmd/verbinde.hpp"

#include "cmd/optionen.hpp"
#include "config/server_adresse.hpp"
#include "net/url.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

Status PruefeServerAdresse(std::string_view adresse) {
  // As written and as the scheme put in front makes it: each reading may find what the other does not.
  if (net::HatBenutzerangaben(adresse) || net::HatBenutzerangaben(config::NormalizeServerURL(adresse))) {
    return Fehlschlag(
        ui::Fehler(ui::kExitEingabe, "Die Serveradresse darf weder Benutzernamen noch Passwort enthalten."));
  }
  return {};
}

Status PruefeServerOption() {
  const std::string& wert = optionen().server;
  if (wert.empty()) return {};
  return PruefeServerAdresse(wert);
}

Result<Sitzung> verbinde() {
  if (Status s = PruefeServerOption(); !s) return Fehlschlag(s.error());
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  auto wahl = store->ResolveProfile(optionen().server);
  if (!wahl) return Fehlschlag(wahl.error());
  auto client = std::make_unique<api::Client>(wahl->ServerURL, *store, wahl->Name);
  return Sitzung{std::move(client), wahl->Name, wahl->ServerURL, std::move(*store)};
}

}  // namespace dervo::cmd
