// Every record of a server answer, decoded from the first JSON value of a body as the client does. A failure
// is worded as the client reports it; the times of a decoded record, and the expiry the client computes from
// a token's lifetime, format to texts that read back.
#include <fmt/format.h>

#include "api/records.hpp"
#include "hilfe.hpp"

using namespace dervo;
using namespace dervo::api;
using dervo::fuzz::Pruefe;

namespace {

void pruefeZeit(const Zeitpunkt& t) {
  const std::string text = FormatRFC3339(t);
  auto wieder = ParseRFC3339(text);
  Pruefe(wieder.has_value() && *wieder == t, "eine gelesene Zeit übersteht die Rundreise", text);
}
void pruefeZeit(const std::optional<Zeitpunkt>& t) {
  if (t) pruefeZeit(*t);
}

template <class T>
Result<T> dekodiert(const Json& j) {
  auto r = AlsRecord<T>(j);
  if (!r) {
    Pruefe(r.error().Text().starts_with("die Antwort des Servers ist ungültig: "),
           "ein unpassender Record wird als ungültige Antwort gemeldet", r.error().Text());
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  auto j = ParseErstenJsonWert(fuzz::AlsText(daten, groesse));
  if (!j) return 0;

  if (auto r = dekodiert<TokenPair>(*j)) {
    // The expiry the client stores with the credentials: the lifetime the server gave, clamped, from now.
    pruefeZeit(Zeitpunkt::Jetzt().PlusSekunden(BegrenzeLebensdauer(r->ExpiresIn)));
  }
  (void)dekodiert<DeviceStart>(*j);
  (void)dekodiert<Me>(*j);
  (void)dekodiert<UploadTarget>(*j);
  if (auto r = dekodiert<CreatePushResponse>(*j)) {
    pruefeZeit(r->ExpiresAt);
  }
  (void)dekodiert<UploadStatus>(*j);
  if (auto r = dekodiert<PushSummary>(*j)) {
    pruefeZeit(r->ExpiresAt);
    pruefeZeit(r->AccessedAt);
    pruefeZeit(r->CreatedAt);
  }
  if (auto liste = dekodiert<std::vector<PushSummary>>(*j)) {
    Pruefe(liste->size() == (j->is_array() ? j->size() : 0), "eine Liste ergibt einen Record je Element");
    for (std::size_t i = 0; i < liste->size(); ++i) {
      auto einzeln = AlsRecord<PushSummary>((*j)[i]);
      Pruefe(
          einzeln.has_value() && einzeln->ID == (*liste)[i].ID && einzeln->CreatedAt == (*liste)[i].CreatedAt,
          "ein Listenelement liest sich wie ein einzelner Record");
    }
  }
  return 0;
}
