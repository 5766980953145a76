// The manual page of dervo, written from its command tree: what `--help` shows of each command, the page
// shows too, from the same records. The sections that no command record holds (exit status, files,
// environment, an example session) describe what the program does around its commands.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/command.hpp"

namespace dervo::handbuch {

struct Kopf {
  std::string version;  // the program's version text, as `--version` prints it
  std::string datum;    // YYYY-MM-DD: the date of the build's commit
};

// Expects a tree that has been run once, so that it carries the flags and commands the framework adds.
void SchreibeHandbuch(const cli::Command& wurzel, const Kopf& kopf, std::ostream& o);

// Exit status, files, environment and the example session.
void SchreibeUmfeld(std::ostream& o);

}  // namespace dervo::handbuch
