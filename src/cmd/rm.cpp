#include <ostream>

#include "api/errors.hpp"
#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "cmd/verbinde.hpp"
#include "ui/exit.hpp"
#include "upload/sendung.hpp"

namespace dervo::cmd {

namespace {

// Deletes in the given order and stops at the first failure: earlier pushes stay deleted, later ones untried.
Status loesche(cli::Command& c, const std::vector<std::string>& ids) {
  // An empty identifier would name the whole collection: refused before anything is sent.
  for (const auto& id : ids) {
    if (id.empty())
      return Fehlschlag(ui::Fehler(ui::kExitEingabe, "Eine leere Push-Kennung kann ich nicht löschen."));
  }
  auto v = verbinde();
  if (!v) return Fehlschlag(v.error());
  for (const auto& id : ids) {
    Status s = v->client->DeletePush(c.Ctx(), id);
    if (s) {
      // An interrupted upload of the push can never complete now: its state and archives go too.
      upload::Sendung::RaeumeGeloeschtenAuf(v->store, v->server, v->profil, id);
      c.Err() << "Gelöscht: " << OhneSteuerzeichen(id) << '\n';
      continue;
    }
    if (api::IsCode(s.error(), "not_found")) {
      return Fehlschlag(ui::Fehler(
          1, "Einen Push mit der Kennung {} gibt es nicht. `dervo list` zeigt deine Pushes.", quote(id)));
    }
    return s;
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newRemoveCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "rm <push-id>...";
  c->aliase = {"delete"};
  c->kurz = "Push und seine Dateien löschen";
  c->argumente = cli::MindestensArgumente(1);
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>& ids) { return loesche(cmd, ids); };
  return c;
}

}  // namespace dervo::cmd
