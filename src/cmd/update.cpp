// `dervo update`: replaces the running executable with the one the chosen server offers.
#include <fmt/format.h>

#include <ostream>

#include "api/client.hpp"
#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"
#include "config/store.hpp"
#include "selfupdate/updater.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

namespace {

Status fuehreUpdateAus(cli::Command& c) {
  // Replacing a packaged file behind the package manager's back would leave it with a false record.
  if (AusPaket()) {
    return Fehlschlag(ui::Fehler(
        ui::kExitFehler,
        "Dieses dervo stammt aus einem Paket; aktualisiere es über die Paketverwaltung (etwa apt)."));
  }
  if (Status s = PruefeServerOption(); !s) return s;
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  auto wahl = store->ResolveProfile(optionen().server);
  if (!wahl) return Fehlschlag(wahl.error());

  selfupdate::Updater u;
  u.BaseURL = wahl->ServerURL;  // in the one form of a server address already
  u.CurrentVersion = VersionText();
  auto ergebnis = u.Run(c.Ctx());
  if (!ergebnis) return Fehlschlag(ergebnis.error());
  // The server's version text reaches the terminal: no control characters.
  if (ergebnis->Updated) {
    c.Err() << fmt::format("dervo wurde von {} auf {} aktualisiert.\n", ergebnis->CurrentVersion,
                           OhneSteuerzeichen(ergebnis->ServerVersion));
  } else {
    c.Err() << fmt::format("dervo {} ist bereits aktuell.\n", ergebnis->CurrentVersion);
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newUpdateCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "update";
  c->kurz = "dervo vom Server aktualisieren";
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command& selbst, const std::vector<std::string>&) {
    return fuehreUpdateAus(selbst);
  };
  return c;
}

}  // namespace dervo::cmd
