// The common part of the three completion scripts: a template whose marks name the program.
#pragma once

#include <iosfwd>
#include <string_view>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace dervo::cli {

// Writes `vorlage` with its marks replaced: @PROGRAMM@ the program's name as it is, @NAME@ the name in single
// quotes for the shell, @FUNK@ the name with every character outside [A-Za-z0-9_] made "_" (for function
// names), @KOMPLETT@ the hidden completion command (with or without descriptions).
[[nodiscard]] Status schreibeVorlage(std::string_view vorlage, const Command& wurzel, std::ostream& aus,
                                     bool mitBeschreibung);

}  // namespace dervo::cli
