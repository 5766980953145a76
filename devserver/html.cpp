/*
 * Builds the HTML that people see. One function escapes the five characters that are special in
 * HTML content and quoted attributes. The other wraps body HTML in a full page, escaping only the
 * title.
 */
#include "devserver/html.hpp"

#include <fmt/format.h>

namespace dervo::devserver {

std::string maskiereHtml(std::string_view text) {
  std::string aus;
  // The input size is only a lower bound, because each escaped character grows the output, e.g.
  // "a<b" becomes the six bytes "a&lt;b".
  aus.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        aus += "&amp;";
        break;
      case '<':
        aus += "&lt;";
        break;
      case '>':
        aus += "&gt;";
        break;
      case '"':
        aus += "&quot;";
        break;
      case '\'':
        aus += "&#39;";
        break;
      default:
        aus += c;
    }
  }
  return aus;
}

std::string htmlSeite(std::string_view titel, std::string_view inhalt) {
  // Doubled braces are literal CSS braces for fmt, and {0} is used twice, so the escaped title
  // fills both the title element and the heading.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{0}</title>\n"
      "<style>body{{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em}}"
      "input{{font-size:1.4em;letter-spacing:.1em}}button{{font-size:1.1em;margin:.5em .5em 0 0}}</style>\n"
      "</head>\n<body>\n<h1>{0}</h1>\n{1}\n</body>\n</html>\n",
      maskiereHtml(titel), inhalt);
}

}  // namespace dervo::devserver
