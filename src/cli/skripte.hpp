// Completion scripts for bash, zsh and fish. Each holds nothing of the command tree: at completion time it
// passes the words typed so far to the hidden completion command and offers what comes back, descriptions
// included, obeying the directive. Candidates stay literal text: nothing the program answers is evaluated.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace dervo::cli {

// Write the script for the root command `wurzel`. Without descriptions the scripts ask the completion
// command that leaves them out. Fails when the stream does not take the whole script.
[[nodiscard]] Status SchreibeBashSkript(const Command& wurzel, std::ostream& aus, bool mitBeschreibung);
[[nodiscard]] Status SchreibeZshSkript(const Command& wurzel, std::ostream& aus, bool mitBeschreibung);
[[nodiscard]] Status SchreibeFishSkript(const Command& wurzel, std::ostream& aus, bool mitBeschreibung);

// `s` as one word for every POSIX shell: in single quotes, a quote inside written as '\''.
[[nodiscard]] std::string InEinfachenAnfuehrungszeichen(std::string_view s);

}  // namespace dervo::cli
