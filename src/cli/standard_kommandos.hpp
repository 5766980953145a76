// The commands the framework adds to every tree: `help` and the hidden completion commands.
#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace dervo::cli {

// "help [command]": the help of the root or of the command the words name.
[[nodiscard]] std::unique_ptr<Command> hilfeKommando();

// "__complete WORDS... WORD": the candidates for WORD after WORDS, one per line, then ":<directive>".
// Without descriptions when `mitBeschreibung` is false. Expects its words unparsed.
[[nodiscard]] std::unique_ptr<Command> vervollstaendigungsKommando(std::string name, bool mitBeschreibung);

}  // namespace dervo::cli
