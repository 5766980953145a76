/*
 * Implements whoami: it connects under the resolved profile, asks the server for the account with
 * Me, and prints it either as one compact JSON line or as one text line.
 */
#include <ostream>

#include "api/summary_json.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"
#include "net/url.hpp"

namespace dervo::cmd {

namespace {

Status zeigeKonto(cli::Command& cmd) {
  auto v = verbinde();
  if (!v) return Fehlschlag(v.error());
  // Me is the one request sent; any failure of verbinde or Me is returned unprinted, for the
  // caller to report.
  auto me = v->client->Me(cmd.Ctx());
  if (!me) return Fehlschlag(me.error());
  // An address in config.json may still hold a password (written by hand or before logins refused one):
  // shown, it is masked.
  if (optionen().json) {
    Json j = Json::object();
    j["profile"] = api::TextOderNull(v->profil);
    j["server"] = api::TextOderNull(net::UrlFuerText(v->server));
    j["email"] = api::TextOderNull(me->Email);
    j["role"] = api::TextOderNull(me->Role);
    cmd.Aus() << JsonKompakt(j) << '\n';
  } else {
    cmd.Aus() << OhneSteuerzeichen(me->Email) << " an " << OhneSteuerzeichen(net::UrlFuerText(v->server))
              << (me->Role == "admin" ? " (Administrator)" : "") << '\n';
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newWhoamiCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "whoami";
  c->kurz = "Zeigen, wer angemeldet ist";
  c->argumente = cli::KeineArgumente();
  c->SchalterFlag("json", 0, &optionen().json,
                  "eine JSON-Zeile mit Profil, Server, E-Mail und Rolle, für Skripte");
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>&) { return zeigeKonto(cmd); };
  return c;
}

}  // namespace dervo::cmd
