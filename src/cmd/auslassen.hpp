// The push's switches that leave parts of packed folders out: -x/--exclude, --exclude-from, --gitignore and
// --exclude-caches, and what they tell packing.
#pragma once

#include "base/error.hpp"
#include "cli/command.hpp"
#include "packen/packen.hpp"

namespace dervo::cmd {

void RegistriereAuslassFlags(cli::Command& root);

// The packing options of this run: the patterns of -x and --exclude-from in command-line order, and the two
// switches. A pattern that cannot be read, or a pattern file that cannot be, is exit code 2 with its
// message; read before anything is packed or sent.
[[nodiscard]] Result<packen::PackOptionen> LesePackOptionen();

}  // namespace dervo::cmd
