// RFC 3339 times as the server and our own files write them. A time that parses formats to a text that
// parses to the same instant in the same offset, and that text is stable.
#include <fmt/format.h>

#include "base/zeit.hpp"
#include "hilfe.hpp"

using namespace dervo;
using dervo::fuzz::Pruefe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text = fuzz::AlsText(daten, groesse);
  auto t = ParseRFC3339(text);
  if (!t) {
    Pruefe(t.error().Text().starts_with("ungültige Zeitangabe"), "ein Lesefehler sagt, was er ist",
           t.error().Text());
    return 0;
  }
  Pruefe(t->nanos >= 0 && t->nanos < 1'000'000'000, "der Bruchteil liegt unter einer Sekunde");
  Pruefe(t->versatz > -86400 && t->versatz < 86400 && t->versatz % 60 == 0,
         "der Versatz ist eine ganze Zahl Minuten unter einem Tag");

  const std::string geschrieben = FormatRFC3339(*t);
  auto wieder = ParseRFC3339(geschrieben);
  Pruefe(wieder.has_value(), "die geschriebene Zeit lässt sich lesen", geschrieben);
  Pruefe(*wieder == *t && wieder->versatz == t->versatz, "die geschriebene Zeit ist derselbe Zeitpunkt",
         fmt::format("{} -> {}", text, geschrieben));
  Pruefe(FormatRFC3339(*wieder) == geschrieben, "die geschriebene Zeit ist beständig", geschrieben);
  Pruefe(Abstand(*t, *wieder).count() == 0, "kein Abstand zwischen Zeit und Rundreise");
  return 0;
}
