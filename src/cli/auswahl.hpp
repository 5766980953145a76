// Finding commands in the tree: a child by name or alias, the visible children, and the command that a
// command line addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace dervo::cli {

// The child whose name or one of whose aliases is exactly `wort`; hidden children count.
[[nodiscard]] Command* findeKind(const Command& c, std::string_view wort);

// The children that help and completion show, sorted by name.
[[nodiscard]] std::vector<const Command*> sichtbareKinder(const Command& c);

[[nodiscard]] Command& wurzelVon(Command& c);

struct Auswahl {
  Command* kommando;
  std::vector<std::string> rest;  // the words without those that named the commands
};

// Descends from `wurzel` while the first positional word names a child. Flags are skipped as the flags of
// the command reached so far read them (a text flag's value is not a command name); "--" ends the search.
[[nodiscard]] Auswahl waehleKommando(Command& wurzel, std::vector<std::string> worte);

}  // namespace dervo::cli
