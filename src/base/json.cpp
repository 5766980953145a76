#include "base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/quote.hpp"

namespace dervo {

namespace {

constexpr int kMaxTiefe = 512;

void schreibeText(std::string& aus, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  aus += '"';
  while (!s.empty()) {
    char32_t z;
    int l = DekodiereUtf8(s, z);
    if (l == 0) {
      aus += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    if (const char* f = GemeinsameFlucht(z)) {
      aus += f;
    } else if (z == '<' || z == '>' || z == '&' || z == 0x2028 || z == 0x2029) {
      // Keeps the files safe to embed in HTML and JavaScript.
      aus += "\\u";
      for (int stelle = 12; stelle >= 0; stelle -= 4)
        aus += kHex[(z >> stelle) & 0xF];
    } else if (z < 0x20 || (z >= 0x7f && z <= 0x9f)) {
      // DEL and the C1 controls too: JSON allows them raw, but a terminal would act on them.
      aus += "\\u00";
      aus += kHex[z >> 4];
      aus += kHex[z & 0xF];
    } else {
      aus.append(s.substr(0, l));
    }
    s.remove_prefix(l);
  }
  aus += '"';
}

void schreibe(std::string& aus, const Json& w, int einzug, int tiefe) {
  auto neueZeile = [&](int t) {
    if (einzug < 0) return;
    aus += '\n';
    aus.append(static_cast<std::size_t>(t * einzug), ' ');
  };
  switch (w.type()) {
    case Json::value_t::object: {
      if (w.empty()) {
        aus += "{}";
        return;
      }
      aus += '{';
      bool erst = true;
      for (const auto& [k, v] : w.items()) {
        if (!erst) aus += ',';
        erst = false;
        neueZeile(tiefe + 1);
        schreibeText(aus, k);
        aus += einzug < 0 ? ":" : ": ";
        schreibe(aus, v, einzug, tiefe + 1);
      }
      neueZeile(tiefe);
      aus += '}';
      return;
    }
    case Json::value_t::array: {
      if (w.empty()) {
        aus += "[]";
        return;
      }
      aus += '[';
      bool erst = true;
      for (const auto& v : w) {
        if (!erst) aus += ',';
        erst = false;
        neueZeile(tiefe + 1);
        schreibe(aus, v, einzug, tiefe + 1);
      }
      neueZeile(tiefe);
      aus += ']';
      return;
    }
    case Json::value_t::string:
      schreibeText(aus, w.get_ref<const std::string&>());
      return;
    default:
      aus += w.dump();  // numbers, booleans, null
  }
}

// What a scan of the first JSON value in a text finds, before anything is built from it.
struct Umfang {
  std::size_t ende = std::string_view::npos;  // npos: the value does not end within the text
  int tiefe = 0;                              // deepest nesting
  // An upper bound on the values and member names: every one but the first follows a "[", "," or ":".
  std::size_t werte = 1;
  std::size_t mitglieder = 0;  // the most members of one object (the ":" at its level)
};

// Finds the end of the first JSON value in `text` (after leading white space) without parsing it fully.
Umfang vermesse(std::string_view text) {
  Umfang u;
  std::size_t i = 0;
  auto leer = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // The parser skips a byte order mark at the very start, so the value begins after it.
  if (text.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < text.size() && leer(text[i]))
    ++i;
  if (i >= text.size()) return u;
  int tiefe = 0;
  bool imText = false;
  std::array<std::size_t, kMaxTiefe + 1> mitglieder{};  // per open level; deeper levels are refused anyway
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (imText) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        imText = false;
        if (tiefe == 0) {
          u.ende = i + 1;
          return u;
        }
      }
      continue;
    }
    if (c == '"') {
      imText = true;
    } else if (c == '{' || c == '[') {
      if (++tiefe > u.tiefe) u.tiefe = tiefe;
      if (tiefe <= kMaxTiefe) mitglieder[tiefe] = 0;
      u.werte += c == '[';
      if (u.werte > kMaxJsonWerte) return u;
    } else if (c == '}' || c == ']') {
      if (--tiefe <= 0) {
        u.ende = i + 1;
        return u;
      }
    } else if (c == ',' || c == ':') {
      if (tiefe == 0) {
        u.ende = i;
        return u;
      }
      // Past the bound the text is refused: the rest need not be read.
      if (++u.werte > kMaxJsonWerte) return u;
      if (c == ':' && tiefe <= kMaxTiefe) u.mitglieder = std::max(u.mitglieder, ++mitglieder[tiefe]);
    } else if (tiefe == 0 && leer(c)) {
      u.ende = i;  // end of a number or literal at the top level
      return u;
    }
  }
  if (tiefe == 0 && !imText) u.ende = text.size();
  return u;
}

// Nesting, size and object width are checked before the tree is built: they would otherwise cost far more
// memory, stack or time than the text's bytes suggest.
Status pruefeUmfang(const Umfang& u) {
  if (u.tiefe > kMaxTiefe) return Fehlschlag("JSON ist zu tief verschachtelt");
  if (u.werte > kMaxJsonWerte) return Fehlschlag(fmt::format("JSON hat mehr als {} Werte", kMaxJsonWerte));
  if (u.mitglieder > kMaxJsonMitglieder)
    return Fehlschlag(fmt::format("ein JSON-Objekt hat mehr als {} Mitglieder", kMaxJsonMitglieder));
  return {};
}

Result<Json> parseStreng(std::string_view text) {
  // nlohmann's reader stops at a NUL byte as if the input ended there; JSON has no place for one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return Fehlschlag(fmt::format("ungültiges JSON bei Byte {}", nul + 1));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    if (e.byte >= text.size()) return Fehlschlag("unerwartetes Ende der JSON-Eingabe");
    return Fehlschlag(fmt::format("ungültiges JSON bei Byte {}", e.byte));
  } catch (const Json::exception& e) {
    return Fehlschlag(fmt::format("ungültiges JSON ({})", e.id));
  }
}

Error typFehler(std::string_view wo, std::string_view erwartet) {
  return Error(fmt::format("falscher Typ bei {}: erwartet {}", quote(wo), erwartet));
}

const Json* mitglied(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string JsonText(const Json& wert) {
  std::string aus;
  schreibe(aus, wert, 2, 0);
  aus += '\n';
  return aus;
}

void HaengeJsonTextAn(std::string& aus, std::string_view text) {
  schreibeText(aus, text);
}

std::string JsonKompakt(const Json& wert) {
  std::string aus;
  schreibe(aus, wert, -1, 0);
  return aus;
}

std::size_t JsonWerteHoechstens(std::string_view text) {
  return vermesse(text).werte;
}

Result<Json> ParseJson(std::string_view text) {
  // Only the first value is measured: nlohmann stops at the first token after it.
  if (auto s = pruefeUmfang(vermesse(text)); !s) return Fehlschlag(s.error());
  return parseStreng(text);
}

Result<Json> ParseErstenJsonWert(std::string_view text) {
  const Umfang u = vermesse(text);
  if (auto s = pruefeUmfang(u); !s) return Fehlschlag(s.error());
  const std::size_t ende = u.ende;
  if (ende == std::string_view::npos) {
    // Parse anyway so that a broken value is reported as broken, and a cut one as cut.
    auto r = parseStreng(text);
    if (!r) return r;
    return Fehlschlag("unerwartetes Ende der JSON-Eingabe");
  }
  return parseStreng(text.substr(0, ende));
}

Status PruefeObjekt(const Json& obj) {
  if (obj.is_null() || obj.is_object()) return {};
  return Fehlschlag(typFehler("Dokument", "ein Objekt"));
}

Result<std::int64_t> AlsZahl(const Json& w, std::string_view wo) {
  if (w.is_number_integer() && !w.is_number_unsigned()) return w.get<std::int64_t>();
  if (w.is_number_unsigned()) {
    auto u = w.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return Fehlschlag(fmt::format("Zahl bei {} ist zu groß", quote(wo)));
  }
  return Fehlschlag(typFehler(wo, "eine ganze Zahl"));
}

Result<std::string> AlsText(const Json& w, std::string_view wo) {
  if (w.is_string()) return w.get<std::string>();
  return Fehlschlag(typFehler(wo, "einen Text"));
}

Status LeseText(const Json& obj, std::string_view key, std::string& ziel) {
  const Json* w = mitglied(obj, key);
  if (w == nullptr) return {};
  auto t = AlsText(*w, key);
  if (!t) return Fehlschlag(t.error());
  ziel = std::move(*t);
  return {};
}

Status LeseZahl(const Json& obj, std::string_view key, std::int64_t& ziel) {
  const Json* w = mitglied(obj, key);
  if (w == nullptr) return {};
  auto z = AlsZahl(*w, key);
  if (!z) return Fehlschlag(z.error());
  ziel = *z;
  return {};
}

Status LeseSchalter(const Json& obj, std::string_view key, bool& ziel) {
  const Json* w = mitglied(obj, key);
  if (w == nullptr) return {};
  if (!w->is_boolean()) return Fehlschlag(typFehler(key, "true oder false"));
  ziel = w->get<bool>();
  return {};
}

Status LeseZeit(const Json& obj, std::string_view key, Zeitpunkt& ziel) {
  const Json* w = mitglied(obj, key);
  if (w == nullptr) return {};
  if (!w->is_string()) return Fehlschlag(typFehler(key, "eine Zeitangabe"));
  auto t = ParseRFC3339(w->get_ref<const std::string&>());
  if (!t) return Fehlschlag(t.error());
  ziel = *t;
  return {};
}

Status LeseZeit(const Json& obj, std::string_view key, std::optional<Zeitpunkt>& ziel) {
  if (mitglied(obj, key) == nullptr) return {};
  Zeitpunkt t;
  if (auto s = LeseZeit(obj, key, t); !s) return s;
  ziel = t;
  return {};
}

Status LeseZahlen(const Json& obj, std::string_view key, std::vector<std::int64_t>& ziel) {
  const Json* w = mitglied(obj, key);
  if (w == nullptr) return {};
  if (!w->is_array()) return Fehlschlag(typFehler(key, "eine Liste von Zahlen"));
  std::vector<std::int64_t> zahlen;
  zahlen.reserve(w->size());
  for (const auto& e : *w) {
    if (e.is_null()) {  // a null element counts as 0, like an absent value
      zahlen.push_back(0);
      continue;
    }
    auto z = AlsZahl(e, key);
    if (!z) return Fehlschlag(z.error());
    zahlen.push_back(*z);
  }
  ziel = std::move(zahlen);
  return {};
}

}  // namespace dervo
