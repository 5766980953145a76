#include "cmd/root.hpp"

namespace dervo::cmd {

std::unique_ptr<cli::Command> newResumeCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "resume";
  c->kurz = "Unterbrochene Uploads fortsetzen";
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command&, const std::vector<std::string>&) -> Status {
    return Fehlschlag(nochNichtGebaut("dervo resume"));
  };
  return c;
}

}  // namespace dervo::cmd
