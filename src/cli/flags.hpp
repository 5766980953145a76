// Flags as one command sees them: lookup of its own and inherited flags, the built-in help and version
// flags, and the split of a command's words into flag values and positional arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace dervo::cli {

// The flag of that long name (or short letter) visible on `c`: its own flags first, then the persistent
// flags of its ancestors, nearest first.
[[nodiscard]] const Flag* findeFlag(const Command& c, std::string_view name);
[[nodiscard]] Flag* findeFlag(Command& c, std::string_view name);
[[nodiscard]] const Flag* findeKurzFlag(const Command& c, char kurz);
[[nodiscard]] Flag* findeKurzFlag(Command& c, char kurz);

[[nodiscard]] bool hatEigenesFlag(const Command& c, std::string_view name);

// The persistent flags of the ancestors that reach `c` (not shadowed by a nearer flag of the same name).
[[nodiscard]] std::vector<const Flag*> geerbteFlags(const Command& c);

// The built-in --help (on every command) and --version (on the root); the short letter only when free.
[[nodiscard]] Flag hilfeFlag(const Command& c, bool* ziel);
[[nodiscard]] Flag versionFlag(const Command& c, bool* ziel);

// true/false, 1/0, t/f in the spellings users type.
[[nodiscard]] std::optional<bool> leseSchalterWert(std::string_view s);

// Whether `wort`, read as a flag on `c`, takes the following word as its value ("--server", "-qs").
[[nodiscard]] bool brauchtFolgewort(const Command& c, std::string_view wort);

struct Zerlegung {
  std::vector<std::string> argumente;
  Flag* offen = nullptr;  // a text flag at the very end that still waits for its value
  bool trenner = false;   // "--" was seen: every later word is positional
};

// Writes the flags of `worte` into their targets and collects the positional arguments. Forgiving mode
// (for completion) skips unknown flags and bad values instead of failing.
[[nodiscard]] Result<Zerlegung> zerlegeWorte(Command& c, const std::vector<std::string>& worte,
                                             bool nachsichtig);

}  // namespace dervo::cli
