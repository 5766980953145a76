#include "base/quote.hpp"

#include <fmt/format.h>

namespace dervo {

int DekodiereUtf8(std::string_view s, char32_t& zeichen) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) {
    zeichen = c0;
    return 1;
  }
  int laenge;
  char32_t wert;
  char32_t minimum;
  // The lead byte's high bits give the length, and minimum is the smallest value that needs that
  // length. For example, C0 80 decodes to 0, which is below 0x80, so it is refused as overlong.
  if ((c0 & 0xE0) == 0xC0) {
    laenge = 2, wert = c0 & 0x1F, minimum = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    laenge = 3, wert = c0 & 0x0F, minimum = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    laenge = 4, wert = c0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; nothing past the end is read.
  if (s.size() < static_cast<std::size_t>(laenge)) return 0;
  for (int i = 1; i < laenge; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    wert = (wert << 6) | (b(i) & 0x3F);
  }
  if (wert < minimum || wert > 0x10FFFF || (wert >= 0xD800 && wert <= 0xDFFF)) return 0;
  zeichen = wert;
  return laenge;
}

std::size_t ZeichenAnzahl(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    char32_t z;
    int l = DekodiereUtf8(s, z);
    // An invalid byte is skipped alone and counts as one character.
    s.remove_prefix(l > 0 ? l : 1);
    ++n;
  }
  return n;
}

std::string OhneSteuerzeichen(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  while (!s.empty()) {
    char32_t z;
    int l = DekodiereUtf8(s, z);
    if (l == 0 || z < 0x20 || (z >= 0x7F && z <= 0x9F)) {
      aus += '?';
      s.remove_prefix(l > 0 ? l : 1);
      continue;
    }
    aus.append(s.substr(0, l));
    s.remove_prefix(l);
  }
  return aus;
}

namespace {

// Code points that print nothing visible: controls, separators other than the blank, format characters,
// private use and non-characters. Such code points are written as escapes so that a message shows them.
bool unsichtbar(char32_t z) {
  if (z < 0x20 || (z >= 0x7F && z <= 0x9F)) return true;
  if (z == 0xA0 || z == 0xAD || z == 0x034F || z == 0x061C || z == 0x115F || z == 0x1160 || z == 0x1680 ||
      z == 0x180E || z == 0x3000 || z == 0x3164 || z == 0xFEFF || z == 0xFFA0)
    return true;
  if (z >= 0x2000 && z <= 0x200F) return true;
  if (z >= 0x2028 && z <= 0x202F) return true;
  if (z >= 0x205F && z <= 0x206F) return true;
  if (z >= 0xFFF0 && z <= 0xFFFB) return true;
  if (z >= 0xE000 && z <= 0xF8FF) return true;
  if (z >= 0xFDD0 && z <= 0xFDEF) return true;
  // Matches U+FFFE and U+FFFF in every plane, e.g. 0x1FFFF & 0xFFFE gives 0xFFFE.
  if ((z & 0xFFFE) == 0xFFFE) return true;
  if (z >= 0xE0000 && z <= 0xE007F) return true;
  if (z >= 0xF0000) return true;
  return false;
}

}  // namespace

const char* GemeinsameFlucht(char32_t z) {
  switch (z) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return nullptr;
  }
}

std::string quote(std::string_view text) {
  std::string aus;
  aus.reserve(text.size() + 2);
  aus += '"';
  while (!text.empty()) {
    char32_t z;
    int l = DekodiereUtf8(text, z);
    if (l == 0) {
      // Each invalid byte is shown by its value, e.g. byte 0xFF becomes \xff.
      aus += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (const char* f = GemeinsameFlucht(z)) {
      aus += f;
    } else if (z == '\a') {
      aus += "\\a";
    } else if (z == '\v') {
      aus += "\\v";
    } else if (!unsichtbar(z)) {
      aus.append(text.substr(0, l));
    } else if (z < 0x80) {
      aus += fmt::format("\\x{:02x}", static_cast<unsigned>(z));
    } else if (z < 0x10000) {
      aus += fmt::format("\\u{:04x}", static_cast<unsigned>(z));
    } else {
      aus += fmt::format("\\U{:08x}", static_cast<unsigned>(z));
    }
    text.remove_prefix(l);
  }
  aus += '"';
  return aus;
}

}  // namespace dervo
