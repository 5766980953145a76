// The command tree, its entry and the one place that reports a failure.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "cmd/optionen.hpp"

namespace dervo::cmd {

// Builds the tree and runs it on the process arguments under `wurzel`; returns the exit code.
[[nodiscard]] int Execute(int argc, char** argv, const Context& wurzel);
// The same on given arguments (without the program name) and streams.
[[nodiscard]] int Execute(const std::vector<std::string>& args, std::ostream& aus, std::ostream& err,
                          const Context& wurzel = Context::Background());

[[nodiscard]] std::unique_ptr<cli::Command> NewRootCommand();

// Prints at most one message for `fehler` on `err` and returns the exit code.
[[nodiscard]] int meldeFehler(const Error& fehler, std::ostream& err);

// The sub-commands, in the order of the tree.
[[nodiscard]] std::unique_ptr<cli::Command> newLoginCommand();
[[nodiscard]] std::unique_ptr<cli::Command> newLogoutCommand();
[[nodiscard]] std::unique_ptr<cli::Command> newWhoamiCommand();
[[nodiscard]] std::unique_ptr<cli::Command> newListCommand();
[[nodiscard]] std::unique_ptr<cli::Command> newRemoveCommand();
[[nodiscard]] std::unique_ptr<cli::Command> newResumeCommand();
[[nodiscard]] std::unique_ptr<cli::Command> newUpdateCommand();
[[nodiscard]] std::unique_ptr<cli::Command> newCompletionCommand();

// Completion callbacks of the root's flags and arguments.
[[nodiscard]] cli::Vorschlaege vervollstaendigeProfile(const cli::Command&, const std::vector<std::string>&,
                                                       std::string_view);
[[nodiscard]] cli::Vorschlaege vervollstaendigeFristen(const cli::Command&, const std::vector<std::string>&,
                                                       std::string_view);
[[nodiscard]] cli::Vorschlaege VervollstaendigeRaten(const cli::Command&, const std::vector<std::string>&,
                                                     std::string_view);
[[nodiscard]] cli::Vorschlaege VervollstaendigeDauern(const cli::Command&, const std::vector<std::string>&,
                                                      std::string_view);
[[nodiscard]] cli::Vorschlaege vervollstaendigePfade(const cli::Command&, const std::vector<std::string>&,
                                                     std::string_view);

}  // namespace dervo::cmd
