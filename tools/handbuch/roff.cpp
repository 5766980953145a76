/*
 * Escapes text for a roff page one character at a time. haengeAn swaps backslash, apostrophe,
 * backtick and double quote for named glyphs and picks hyphen or minus sign. Woertlich and
 * Fliesstext build on it, and Textzeile then guards the first character of a finished line.
 */
#include "roff.hpp"

namespace dervo::handbuch {

namespace {

[[nodiscard]] bool istWortzeichen(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as word characters, so a hyphen after a UTF-8 letter such as "ö"
  // stays a hyphen.
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

// Appends `c`, escaped; `minus` chooses the minus sign for a hyphen.
void haengeAn(std::string& aus, char c, bool minus) {
  switch (c) {
    case '\\':
      aus += "\\(rs";
      break;
    case '-':
      aus += minus ? "\\-" : "-";
      break;
    case '\'':
      aus += "\\(aq";
      break;
    case '`':
      aus += "\\(ga";
      break;
    case '"':
      aus += "\\(dq";
      break;
    default:
      aus += c;
  }
}

}  // namespace

std::string Woertlich(std::string_view text) {
  std::string aus;
  for (char c : text)
    haengeAn(aus, c, true);
  return aus;
}

std::string Fliesstext(std::string_view text) {
  std::string aus;
  bool imOptionsnamen = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`') {
      const std::size_t ende = text.find('`', i + 1);
      // A backtick with no closing partner falls through and is escaped as \(ga.
      if (ende != std::string_view::npos) {
        aus += "\\fB" + Woertlich(text.substr(i + 1, ende - i - 1)) + "\\fR";
        i = ende;
        imOptionsnamen = false;
        continue;
      }
    }
    if (c == '-') {
      // Once set, the flag survives word characters and further hyphens, so "--dry-run" yields
      // three minus signs.
      imOptionsnamen = imOptionsnamen || i == 0 || !istWortzeichen(text[i - 1]);
    } else if (!istWortzeichen(c)) {
      imOptionsnamen = false;
    }
    haengeAn(aus, c, imOptionsnamen);
  }
  return aus;
}

std::string Textzeile(std::string zeile) {
  if (!zeile.empty() && (zeile.front() == '.' || zeile.front() == '\'')) zeile.insert(0, "\\&");
  return zeile;
}

}  // namespace dervo::handbuch
