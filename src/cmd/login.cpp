#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ostream>

#include "api/client.hpp"
#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"
#include "net/url.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

namespace {

using namespace std::chrono_literals;

// The profile name: host and, when given, port of the normalised address.
Result<std::string> profilnameAus(const std::string& adresse) {
  auto teile = net::ZerlegeUrl(adresse);
  if (teile && !teile->host.empty())
    return teile->port.empty() ? teile->host : teile->host + ":" + teile->port;
  return Fehlschlag(ui::Fehler(ui::kExitEingabe, "Mit der Adresse {} kann ich nichts anfangen.",
                               quote(net::UrlFuerText(adresse))));
}

// The server's seconds as a duration: `standard` when not above 0, otherwise clamped before the conversion,
// which could overflow.
std::chrono::seconds dauerAus(std::int64_t sekunden, std::chrono::seconds standard, std::chrono::seconds min,
                              std::chrono::seconds max) {
  if (sekunden <= 0) return standard;
  return std::chrono::seconds(std::clamp<std::int64_t>(sekunden, min.count(), max.count()));
}

std::string geraetename() {
  char puffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(puffer, sizeof puffer - 1) != 0) return "unbenanntes Gerät";
  std::string name(puffer);
  if (name.find_first_not_of(" \t\n\r\v\f") == std::string::npos) return "unbenanntes Gerät";
  return name;
}

Status fuehreLoginAus(cli::Command& c, const std::string& argument) {
  if (Status s = PruefeServerAdresse(argument); !s) return s;
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  const std::string adresse = api::NormalizeServerURL(argument);
  auto profil = profilnameAus(adresse);
  if (!profil) return Fehlschlag(profil.error());
  api::Client client(adresse, *store, *profil);

  auto start = client.StartDevice(c.Ctx(), geraetename());
  if (!start) return Fehlschlag(start.error());
  // The server's texts reach the terminal without control characters.
  c.Err() << "\nÖffne diese Adresse im Browser:\n\n    " << OhneSteuerzeichen(start->VerificationURI)
          << "\n\n"
          << "Und gib dort diesen Code ein:\n\n    " << OhneSteuerzeichen(start->UserCode) << "\n\n"
          << "Warte auf Bestätigung …\n";
  c.Err().flush();

  const auto intervall = dauerAus(start->Interval, 5s, api::kPollIntervallMin, api::kPollIntervallMax);
  const auto grenze = dauerAus(start->ExpiresIn, 600s, api::kCodeLebensdauerMin, api::kCodeLebensdauerMax);
  auto paar = client.PollDevice(c.Ctx(), start->DeviceCode, intervall, grenze);
  if (!paar) {
    if (paar.error().Is(api::ErrAnmeldungAbgelehnt)) {
      return Fehlschlag(ui::Fehler(ui::kExitFehler, "Die Anmeldung wurde im Browser abgelehnt."));
    }
    if (paar.error().Is(api::ErrAnmeldungAbgelaufen)) {
      return Fehlschlag(ui::Fehler(
          ui::kExitFehler, "Der Code wurde nicht rechtzeitig bestätigt. Starte `dervo login` erneut."));
    }
    return Fehlschlag(paar.error());
  }

  config::Credentials creds{paar->AccessToken, paar->RefreshToken,
                            Zeitpunkt::Jetzt().PlusSekunden(BegrenzeLebensdauer(paar->ExpiresIn)), ""};
  client.SetCredentials(creds);
  // Without the address the login still counts; it is only shown.
  if (auto me = client.Me(c.Ctx())) {
    // The client may have renewed the tokens for this call: save what it holds now.
    if (auto aktuell = client.Credentials()) creds = *aktuell;
    creds.Email = me->Email;
    client.SetCredentials(creds);
  }
  if (auto s = store->SaveCredentials(*profil, creds); !s) return s;

  // Read, changed and written under the configuration lock: a login running at the same time keeps its
  // profile too.
  Status eingetragen = store->AktualisiereConfig([&](config::Config& cfg) {
    cfg.Profiles[*profil] = config::Profile{*profil, adresse};
    if (cfg.DefaultProfile.empty()) cfg.DefaultProfile = *profil;
  });
  if (!eingetragen) return eingetragen;

  if (!creds.Email.empty()) {
    c.Err() << "\nAngemeldet als " << OhneSteuerzeichen(creds.Email) << " an " << *profil << ".\n";
  } else {
    c.Err() << "\nAngemeldet an " << *profil << ".\n";
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newLoginCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "login <server>";
  c->kurz = "An einem Server anmelden";
  c->lang =
      "Zeigt einen Link und einen Code an. Bestätige den Code im Browser;\ndanach ist dieses Gerät "
      "angemeldet.";
  c->argumente = cli::GenauArgumente(1);
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>& args) {
    return fuehreLoginAus(cmd, args.front());
  };
  return c;
}

}  // namespace dervo::cmd
