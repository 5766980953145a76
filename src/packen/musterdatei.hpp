// Reading pattern files: the file of --exclude-from, a folder's .gitignore, the root's .git/info/exclude.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "packen/muster_liste.hpp"

namespace dervo::packen {

// Larger pattern files are not read; newer git ignores a larger ignore file too.
inline constexpr std::int64_t kMusterdateiHoechstens = std::int64_t{100} << 20;

// Payload of the error for a pattern file that cannot be read; its text is
// "Die Musterdatei %q ließ sich nicht lesen: %w".
struct UnlesbareMusterdatei {
  std::string pfad;
};

// --exclude-from: appends the patterns of the file `pfad` to `liste` (MusterListe::NimmZeilen). Anything
// that can be read to its end will do, a pipe too. A file that cannot be read or is larger than
// kMusterdateiHoechstens is an UnlesbareMusterdatei error; a pattern in it that cannot be read, an
// UnbrauchbaresMuster error.
[[nodiscard]] Status LiesMusterdatei(const std::string& pfad, MusterListe& liste);

// The .gitignore of the folder open as `ordnerFd`, whose path below the root of the walk is `basis`.
// An empty list when there is none, when it is a symbolic link (git does not follow one either), when it is
// no regular file (git reads nothing from a folder, and would wait for a writer on a FIFO) or larger than
// kMusterdateiHoechstens (newer git ignores it too). Any other failure is an error such as
// `open ANZEIGE: permission denied`, where `anzeige` names the file for messages.
[[nodiscard]] Result<MusterListe> LiesGitignore(int ordnerFd, std::string basis, std::string_view anzeige);

// The .git/info/exclude below the root of the walk, open as `wurzelFd`. Links are followed, as git does;
// an empty list when there is none (also when .git is a file, as in a linked worktree). Otherwise as
// LiesGitignore.
[[nodiscard]] Result<MusterListe> LiesInfoExclude(int wurzelFd, std::string_view anzeige);

}  // namespace dervo::packen
