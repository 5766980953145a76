// Wildcard matching as git matches its ignore patterns: `*`, `?`, `[…]` with ranges, `!`/`^` negation and
// [:name:] sets, `**` across folders, backslash escapes. Byte by byte, case-sensitive, no locale.
#pragma once

#include <string>
#include <string_view>

namespace dervo::packen {

// Whether all of `text` matches all of `muster`. `pfadweise`: `*`, `?` and `[…]` never match "/", and a `**`
// that stands alone between slashes (or at an end) matches any number of folders, "**/" also none; without it
// every `*` may match "/" as well (for a last path element, which holds none).
[[nodiscard]] bool PasstPlatzhalter(std::string_view muster, std::string_view text, bool pfadweise);

// False for a malformed pattern, which matches nothing at all: a `[` without its closing `]`, an unknown
// [:name:], a backslash at the very end.
[[nodiscard]] bool PlatzhalterLesbar(std::string_view muster);

// The literal text at the end of a readable `muster` that every text it matches ends with, unescaped (empty
// when it ends with a wildcard). A "/" right after a "**" does not count: "**/" may stand for nothing.
[[nodiscard]] std::string LiteralesEnde(std::string_view muster);

}  // namespace dervo::packen
