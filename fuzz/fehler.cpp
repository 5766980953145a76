// The error answers of the server: status and body (at most what the transport keeps) become an APIError
// whose code, message and missing chunks come from the body when it is a JSON object, and whose text is never
// empty.
#include <fmt/format.h>

#include <optional>

#include "api/antwort_hilfen.hpp"
#include "api/client.hpp"
#include "api/errors.hpp"
#include "hilfe.hpp"

using namespace dervo;
using namespace dervo::api;
using dervo::fuzz::Pruefe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse < 2) return 0;
  net::Antwort antwort;
  antwort.status = 400 + (daten[0] << 8 | daten[1]) % 200;
  const std::string_view koerper = fuzz::AlsText(daten + 2, groesse - 2);
  antwort.fehlerKoerper = std::string(koerper.substr(0, net::kFehlerKoerperGrenze));

  const Error e = leseFehler(antwort);
  const APIError* a = e.As<APIError>();
  Pruefe(a != nullptr, "das Fehlerobjekt trägt den APIError");
  Pruefe(a->Status == antwort.status, "der Status bleibt erhalten");
  Pruefe(!e.Text().empty() && e.Text() == a->Text(), "der Fehlertext ist der Text des APIError");
  Pruefe(IsCode(e, a->Code), "IsCode erkennt den eigenen Code");
  // Code and message come from the body's "error" and "message" when it is an object, whatever else it holds.
  auto j = ParseErstenJsonWert(antwort.fehlerKoerper);
  const bool objekt = j.has_value() && j->is_object();
  auto textFeld = [&](const char* name) -> std::optional<std::string> {
    if (!objekt) return std::nullopt;
    auto it = j->find(name);
    if (it == j->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Pruefe(a->Code == textFeld("error").value_or(""), "der Code ist das Feld \"error\"", a->Code);
  const std::string rueckfall = fmt::format("Der Server antwortete mit Status {}.", antwort.status);
  const std::string meldung = textFeld("message").value_or("");
  Pruefe(a->Message == (meldung.empty() ? rueckfall : meldung), "die Meldung ist das Feld \"message\"",
         a->Message);
  return 0;
}
