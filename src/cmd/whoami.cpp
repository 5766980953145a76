#include <ostream>

#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"

namespace dervo::cmd {

std::unique_ptr<cli::Command> newWhoamiCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "whoami";
  c->kurz = "Zeigen, wer angemeldet ist";
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>&) -> Status {
    auto v = verbinde();
    if (!v) return Fehlschlag(v.error());
    auto me = v->client->Me(cmd.Ctx());
    if (!me) return Fehlschlag(me.error());
    cmd.Aus() << OhneSteuerzeichen(me->Email) << " an " << OhneSteuerzeichen(v->server)
              << (me->Role == "admin" ? " (Administrator)" : "") << '\n';
    return {};
  };
  return c;
}

}  // namespace dervo::cmd
