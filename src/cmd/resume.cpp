// `dervo resume`: continues every push that an earlier run left unfinished, one after another.
#include <ostream>

#include "base/quote.hpp"
#include "cmd/ausgang.hpp"
#include "cmd/push.hpp"
#include "cmd/root.hpp"

namespace dervo::cmd {

namespace {

Status setzeAlleFort(cli::Command& c) {
  // With -l one limit for the whole run, every file of every push; without, each push its saved one.
  auto optionen = LeseSendeOptionen(c);
  if (!optionen) return Fehlschlag(optionen.error());
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  auto offene = upload::Sendung::Offene(*store);
  if (!offene) return Fehlschlag(offene.error());
  // They stay for the user to look at, and while they do, no archive is swept.
  for (const std::string& pfad : offene->beschaedigt)
    c.Err() << "Der Zwischenstand " << quote(pfad) << " ist beschädigt und wird übergangen.\n";
  if (offene->states.empty()) {
    c.Err() << "Es gibt keinen unterbrochenen Upload.\n";
    return {};
  }
  bool beglichen = false;
  bool liegenGeblieben = false;
  for (const upload::State& geladen : offene->states) {
    auto sendung = upload::Sendung::Aus(*store, geladen, *optionen);
    upload::Ausgang ausgang = Sende(c, std::move(sendung), *optionen);
    Bewertung b = Bewerte(c, ausgang, /*fortsetzung=*/true, *optionen);
    if (!b.weiter) return b.ergebnis;
    beglichen = beglichen || b.beglichen;
    liegenGeblieben = liegenGeblieben || b.liegenGeblieben;
  }
  // The notices have said what happened; the exit code tells a script that something was not finished, and
  // first of all that something is left to resume.
  if (liegenGeblieben) return Fehlschlag(Ende(Fall::LiegenGeblieben));
  if (beglichen) return Fehlschlag(Ende(Fall::Beglichen));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newResumeCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "resume";
  c->kurz = "Unterbrochene Uploads fortsetzen";
  c->lang =
      "Setzt jeden unterbrochenen Upload dort fort, wo er stand. Ein Push mit --limit-rate geht mit\n"
      "seiner Bandbreite weiter; -l ersetzt sie für diesen und jeden späteren Lauf, -l none hebt sie auf.";
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>&) { return setzeAlleFort(cmd); };
  RegistriereSendeFlags(*c);
  return c;
}

}  // namespace dervo::cmd
