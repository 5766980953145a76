#include "cmd/root.hpp"

namespace dervo::cmd {

std::unique_ptr<cli::Command> newUpdateCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "update";
  c->kurz = "dervo vom Server aktualisieren";
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command&, const std::vector<std::string>&) -> Status {
    return Fehlschlag(nochNichtGebaut("dervo update"));
  };
  return c;
}

}  // namespace dervo::cmd
