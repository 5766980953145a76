#include <fmt/format.h>

#include "cmd/root.hpp"
#include "config/store.hpp"

namespace dervo::cmd {

namespace {

constexpr const char* kShells[] = {"bash", "zsh", "fish"};

std::unique_ptr<cli::Command> newSkriptCommand(const char* shell) {
  auto c = std::make_unique<cli::Command>();
  c->usage = shell;
  c->kurz = fmt::format("Skript für {} ausgeben", shell);
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [shell](cli::Command&, const std::vector<std::string>&) -> Status {
    return Fehlschlag(nochNichtGebaut(fmt::format("dervo completion {}", shell)));
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newCompletionCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "completion";
  c->kurz = "Vervollständigung für die Shell";
  c->lang =
      "Mit `dervo completion install` bekommt deine Shell die Vervollständigung\n"
      "für Kommandos, Optionen und Profile. Die einzelnen Unterkommandos geben\n"
      "das Skript nur aus, etwa um es systemweit abzulegen.";
  c->argumente = cli::KeineArgumente();

  auto install = std::make_unique<cli::Command>();
  install->usage = "install";
  install->kurz = "Vervollständigung für die eigene Shell einrichten";
  install->argumente = cli::KeineArgumente();
  install->TextFlag("shell", 0, &optionen().shell, "",
                    "Shell, für die eingerichtet wird: bash, zsh oder fish (Vorgabe: die laufende)");
  install->ausfuehren = [](cli::Command&, const std::vector<std::string>&) -> Status {
    return Fehlschlag(nochNichtGebaut("dervo completion install"));
  };
  c->Hinzufuegen(std::move(install));
  for (const char* shell : kShells)
    c->Hinzufuegen(newSkriptCommand(shell));
  return c;
}

cli::Vorschlaege vervollstaendigeProfile(const cli::Command&, const std::vector<std::string>&,
                                         std::string_view) {
  cli::Vorschlaege v{{}, cli::direktive::kKeineDateien};
  auto store = config::DefaultStore();
  if (!store) return v;
  auto cfg = store->LoadConfig();
  if (!cfg) return v;
  for (const auto& [name, profil] : cfg->Profiles)
    v.kandidaten.push_back(name);  // keys come sorted
  return v;
}

cli::Vorschlaege vervollstaendigeFristen(const cli::Command&, const std::vector<std::string>&,
                                         std::string_view) {
  return {{"30m\teine halbe Stunde", "24h\tein Tag", "7d\teine Woche", "never\tunbegrenzt"},
          cli::direktive::kKeineDateien};
}

cli::Vorschlaege vervollstaendigePfade(const cli::Command&, const std::vector<std::string>&,
                                       std::string_view) {
  return {{}, cli::direktive::kStandard};
}

}  // namespace dervo::cmd
