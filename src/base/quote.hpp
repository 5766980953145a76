// The %q form of the messages: a text in double quotes with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace dervo {

// Quotes `text`: escapes `"` and `\`, control characters (\n, \t, \x01 …), invalid UTF-8 bytes (\xff) and
// invisible code points (\u00a0, \u200b …); printable characters, umlauts included, stay as they are.
[[nodiscard]] std::string quote(std::string_view text);

// Decodes one UTF-8 code point at the start of `s`. Returns its length (1–4), or 0 when the bytes are not
// valid UTF-8 (overlong forms, surrogates and values above U+10FFFF count as invalid).
[[nodiscard]] int DekodiereUtf8(std::string_view s, char32_t& zeichen);

// The two-character escape that quoted texts and JSON strings share ("\n", "\"" …), or nullptr.
[[nodiscard]] const char* GemeinsameFlucht(char32_t zeichen);

// A server's text made safe for the terminal: every control character (U+0000–U+001F, U+007F–U+009F) and
// every byte that is not part of valid UTF-8 becomes "?"; everything else, umlauts included, stays.
[[nodiscard]] std::string OhneSteuerzeichen(std::string_view text);

// Number of code points, where every invalid byte counts as one.
[[nodiscard]] std::size_t ZeichenAnzahl(std::string_view s);

}  // namespace dervo
