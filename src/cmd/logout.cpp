/*
 * Registers `logout`, which tells the current profile's server that the login ends and then
 * deletes that profile's saved credentials. A failed server call only prints a notice; a failed
 * deletion fails the run.
 */
#include <ostream>

#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"

namespace dervo::cmd {

namespace {

Status fuehreLogoutAus(cli::Command& c) {
  auto v = verbinde();
  if (!v) return Fehlschlag(v.error());
  // The local login ends even when the server cannot be told.
  if (auto s = v->client->Logout(c.Ctx()); !s) {
    c.Err() << "Hinweis: Der Server ließ sich nicht benachrichtigen (" << OhneSteuerzeichen(s.error().Text())
            << ").\nDie Zugangsdaten wurden trotzdem lokal gelöscht.\n";
  }
  // Only this step can fail the run, since the server's failure became a notice above.
  if (auto s = v->store.DeleteCredentials(v->profil); !s) return s;
  c.Err() << "Von " << OhneSteuerzeichen(v->profil) << " abgemeldet.\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newLogoutCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "logout";
  c->kurz = "Dieses Gerät abmelden";
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>&) { return fuehreLogoutAus(cmd); };
  return c;
}

}  // namespace dervo::cmd
