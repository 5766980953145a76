// The small HTML pages the server shows to people (device confirmation, share link).
#pragma once

#include <string>
#include <string_view>

namespace dervo::devserver {

// Escapes text for use in HTML content and in quoted attribute values.
[[nodiscard]] std::string maskiereHtml(std::string_view text);

// A complete German page around `inhalt`, which must already be escaped HTML. `titel` is plain text.
[[nodiscard]] std::string htmlSeite(std::string_view titel, std::string_view inhalt);

}  // namespace dervo::devserver
