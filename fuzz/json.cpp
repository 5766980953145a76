// JSON as every reader gets it: a whole document (files) and the first value of a body (server answers).
// Whatever parses is written in the file layout and read back unchanged, compact as well as indented.
#include <cmath>

#include "base/json.hpp"
#include "hilfe.hpp"

using namespace dervo;
using dervo::fuzz::Pruefe;

namespace {

bool allesEndlich(const Json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& e : j)
      if (!allesEndlich(e)) return false;
  }
  return true;
}

void pruefeRundreise(const Json& wert) {
  const std::string text = JsonText(wert);
  Pruefe(text.ends_with('\n') && !text.ends_with("\n\n"), "JsonText endet mit genau einem Zeilenvorschub");
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    Pruefe((u >= 0x20 || c == '\n') && c != '<' && c != '>' && c != '&',
           "JsonText enthält kein Steuerzeichen und kein <, >, & im Klartext", text);
  }
  auto zurueck = ParseJson(text);
  Pruefe(zurueck.has_value(), "JsonText lässt sich wieder lesen", text);
  Pruefe(JsonText(*zurueck) == text, "JsonText übersteht eine Rundreise unverändert", text);
  // Numbers that JSON cannot carry (an exponent beyond double) are written as null.
  if (allesEndlich(wert)) Pruefe(*zurueck == wert, "die Rundreise über JsonText ändert keinen Wert", text);

  auto kompakt = ParseJson(JsonKompakt(wert));
  Pruefe(kompakt.has_value() && JsonText(*kompakt) == text, "JsonKompakt liest sich wie JsonText",
         JsonKompakt(wert));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text = fuzz::AlsText(daten, groesse);
  auto ganz = ParseJson(text);
  auto erst = ParseErstenJsonWert(text);
  if (ganz) {
    Pruefe(erst.has_value() && *erst == *ganz, "ein ganzes Dokument ist auch sein erster Wert");
    pruefeRundreise(*ganz);
  } else {
    Pruefe(!ganz.error().Text().empty(), "ein Lesefehler hat einen Text");
  }
  if (erst) pruefeRundreise(*erst);
  return 0;
}
