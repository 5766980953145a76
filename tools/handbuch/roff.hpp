// Text for a roff manual page: characters that roff would read as escapes or requests are made literal, and
// hyphens that belong to an option name become minus signs, so that a reader can copy `--server` from the
// page and a search for it finds it.
#pragma once

#include <string>
#include <string_view>

namespace dervo::handbuch {

// Prose: a hyphen that starts a word (and those right after it) is a minus sign; one inside a word, as in
// "lumivex-Server", stays a hyphen. A word in backticks is set in bold, literally.
[[nodiscard]] std::string Fliesstext(std::string_view text);

// Literal text such as a command line or an option: every hyphen is a minus sign.
[[nodiscard]] std::string Woertlich(std::string_view text);

// One line of output made from escaped text: a leading dot or apostrophe would start a request.
[[nodiscard]] std::string Textzeile(std::string zeile);

}  // namespace dervo::handbuch
