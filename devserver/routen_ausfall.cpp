// The outage and the held chunks: how a request meets the outage, and their controls in the test
// interface (only with --test).
#include <algorithm>
#include <limits>

#include "devserver/routen.hpp"

namespace dervo::devserver {

bool Kontext::faelltAus(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader* leser) {
  auto ausfall = stoerungen.nimmAusfall();
  if (std::holds_alternative<std::monostate>(ausfall)) return false;
  if (std::holds_alternative<Stoerungen::Trennen>(ausfall)) {
    static_cast<void>(trenneVerbindung(req));
    return true;
  }
  if (leser != nullptr) static_cast<void>((*leser)([](const char*, std::size_t) { return true; }));
  const auto& antwort = std::get<Stoerungen::FehlerAntwort>(ausfall);
  sendeFehler(res, {antwort.status, antwort.code, "Der Server ist gerade nicht erreichbar (Test).", {}});
  return true;
}

namespace {

// An integer field with a default; nullopt when present with another type.
std::optional<std::int64_t> ganzzahl(const nlohmann::json& objekt, const char* schluessel,
                                     std::int64_t standard) {
  auto it = objekt.find(schluessel);
  if (it == objekt.end() || it->is_null()) return standard;
  if (!it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

void registriereAusfallUndHalten(Kontext& k) {
  // {"ms": D, "status": S?, "error": "code"?}: for D ms every request is refused with S, or without S cut
  // off without an answer; 0 ends it.
  k.http.Post("/__test/outage", [&k](const httplib::Request& req, httplib::Response& res) {
    auto json = leseJsonObjekt(req.body);
    if (!json) return sendeFehler(res, ungueltigeAnfrage("Erwartet wird ein JSON-Objekt mit \"ms\"."));
    auto ms = ganzzahl(*json, "ms", -1);
    auto status = ganzzahl(*json, "status", 0);
    auto code = leseText(*json, "error");
    if (!ms || !status || !code || *ms < 0) {
      return sendeFehler(res, ungueltigeAnfrage("\"ms\" muss eine Zahl ab 0 sein, \"status\" eine Zahl."));
    }
    if (*status != 0 && (*status < 100 || *status > 599))
      return sendeFehler(res, ungueltigeAnfrage("\"status\" muss zwischen 100 und 599 liegen."));
    const auto dauer = std::min<std::int64_t>(*ms, std::numeric_limits<std::int32_t>::max());
    k.stoerungen.setzeAusfall(std::chrono::milliseconds(dauer),
                              *status == 0 ? std::nullopt : std::optional<int>(static_cast<int>(*status)),
                              code->empty() ? "service_unavailable" : *code);
    res.status = 204;
  });

  // {"remainingMs": …, "requests": …}: how long the outage still lasts, and the requests it met.
  k.http.Get("/__test/outage", [&k](const httplib::Request&, httplib::Response& res) {
    auto stand = k.stoerungen.ausfallStand();
    sendeJson(res, 200, {{"remainingMs", stand.rest.count()}, {"requests", stand.anfragen}});
  });

  // {"count": N?, "chunk": K?}: the next N chunk PUTs (for chunk K) wait after their body, until released.
  k.http.Post("/__test/hold", [&k](const httplib::Request& req, httplib::Response& res) {
    auto json = leseJsonObjekt(req.body.empty() ? "{}" : req.body);
    if (!json) return sendeFehler(res, ungueltigeAnfrage("Erwartet wird ein JSON-Objekt."));
    auto anzahl = ganzzahl(*json, "count", 1);
    auto chunk = ganzzahl(*json, "chunk", -1);
    if (!anzahl || !chunk || *chunk < -1)
      return sendeFehler(res, ungueltigeAnfrage("\"count\" und \"chunk\" müssen Zahlen sein."));
    k.stoerungen.setzeHalten(
        static_cast<int>(std::clamp<std::int64_t>(*anzahl, 0, std::numeric_limits<int>::max())),
        *chunk < 0 ? std::nullopt : std::optional<std::int64_t>(*chunk));
    res.status = 204;
  });

  // {"held": N}: chunk PUTs waiting now.
  k.http.Get("/__test/hold", [&k](const httplib::Request&, httplib::Response& res) {
    sendeJson(res, 200, {{"held", k.stoerungen.gehalten()}});
  });

  k.http.Post("/__test/release", [&k](const httplib::Request&, httplib::Response& res) {
    k.stoerungen.gibFrei();
    res.status = 204;
  });
}

}  // namespace dervo::devserver
