// Test controls over HTTP, for a separately started server (only with --test): /__test/...
// These requests are neither counted nor delayed.
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "devserver/routen.hpp"

namespace dervo::devserver {
namespace {

// An integer field with a default; nullopt when present with another type.
std::optional<std::int64_t> leseGanzzahl(const nlohmann::json& objekt, const char* schluessel,
                                         std::int64_t standard) {
  auto it = objekt.find(schluessel);
  if (it == objekt.end() || it->is_null()) return standard;
  if (!it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// "route" of a fault: absent or "chunk" is the chunk PUT, else one of the Route values.
std::optional<std::optional<Route>> leseRoute(const std::string& name) {
  if (name.empty() || name == "chunk") return std::optional<Route>();
  if (name == "status") return Route::uploadStatus;
  if (name == "complete") return Route::completeUpload;
  if (name == "finalize") return Route::finalizePush;
  return std::nullopt;
}

// Applies one fault setting:
//   {"kind": "fail", "count": N, "status": S, "error": "code", "chunk": K?, "route": R?, "missing": [M...]?}
//   {"kind": "drop", "count": N, "chunk": K?, "route": R?}
//   {"kind": "drop-after-store", "count": N, "chunk": K?}
//   {"kind": "unauthorized", "count": N}
//   {"kind": "refresh", "count": N, "status": S}
//   {"kind": "delay", "prefix": "/api/...", "ms": D}
// R is "chunk" (the default: PUT /api/uploads/ID/chunks/N), "status" (GET /api/uploads/ID), "complete"
// (POST /api/uploads/ID/complete) or "finalize" (POST /api/pushes/ID/finalize); K limits a chunk fault to
// that chunk number; "missing" (only with a route) names chunk numbers in the refusal's "missing" list.
// "count" defaults to 1, "status" to 500, "error" to "injected_failure".
std::expected<void, Fehler> setzeStoerung(Stoerungen& stoerungen, const std::string& rumpf) {
  auto json = leseJsonObjekt(rumpf);
  if (!json) return std::unexpected(ungueltigeAnfrage("Erwartet wird ein JSON-Objekt mit \"kind\"."));
  auto art = leseText(*json, "kind");
  auto anzahl = leseGanzzahl(*json, "count", 1);
  auto status = leseGanzzahl(*json, "status", 500);
  auto code = leseText(*json, "error");
  auto ms = leseGanzzahl(*json, "ms", 0);
  auto praefix = leseText(*json, "prefix");
  auto routenName = leseText(*json, "route");
  std::optional<std::int64_t> chunk;  // absent: every chunk
  bool chunkOk = true;
  if (auto it = json->find("chunk"); it != json->end() && !it->is_null()) {
    chunkOk = it->is_number_integer();
    if (chunkOk) chunk = it->get<std::int64_t>();
  }
  std::vector<std::int64_t> fehlend;
  bool fehlendOk = true;
  if (auto it = json->find("missing"); it != json->end() && !it->is_null()) {
    fehlendOk = it->is_array() &&
                std::ranges::all_of(*it, [](const nlohmann::json& n) { return n.is_number_integer(); });
    if (fehlendOk) {
      for (const auto& n : *it)
        fehlend.push_back(n.get<std::int64_t>());
    }
  }
  if (!art || !anzahl || !status || !code || !ms || !praefix || !routenName || !chunkOk || !fehlendOk) {
    return std::unexpected(ungueltigeAnfrage("Ein Feld der Störung hat den falschen Typ."));
  }
  auto route = leseRoute(*routenName);
  if (!route) {
    return std::unexpected(
        ungueltigeAnfrage("Unbekannte Route; möglich sind chunk, status, complete und finalize."));
  }
  if (*route && chunk) {
    return std::unexpected(ungueltigeAnfrage("\"chunk\" gilt nur für Störungen der Route chunk."));
  }
  if (!fehlend.empty() && (*art != "fail" || !*route)) {
    return std::unexpected(
        ungueltigeAnfrage("\"missing\" gilt nur für Abweisungen der Routen status, complete und finalize."));
  }
  int n = static_cast<int>(std::clamp<std::int64_t>(*anzahl, 0, std::numeric_limits<int>::max()));
  int s = static_cast<int>(*status);
  if (s < 100 || s > 599)
    return std::unexpected(ungueltigeAnfrage("\"status\" muss zwischen 100 und 599 liegen."));
  std::string fehlercode = code->empty() ? "injected_failure" : *code;
  if (*art == "fail" && *route) {
    stoerungen.setzeRoutenFehler(**route, n, s, std::move(fehlercode), std::move(fehlend));
  } else if (*art == "fail") {
    stoerungen.setzeChunkFehler(n, s, std::move(fehlercode), chunk);
  } else if (*art == "drop" && *route) {
    stoerungen.setzeRoutenTrennen(**route, n);
  } else if (*art == "drop") {
    stoerungen.setzeTrennen(n, chunk);
  } else if (*art == "drop-after-store" && !*route) {
    stoerungen.setzeSpeichernUndTrennen(n, chunk);
  } else if (*art == "unauthorized") {
    stoerungen.setze401(n);
  } else if (*art == "refresh") {
    stoerungen.setzeRefreshFehler(n, s);
  } else if (*art == "delay" && !praefix->empty()) {
    stoerungen.setzeVerzoegerung(*praefix, std::chrono::milliseconds(*ms));
  } else {
    return std::unexpected(
        ungueltigeAnfrage("Unbekannte Störung; möglich sind fail, drop, drop-after-store (nur für chunk), "
                          "unauthorized, refresh und delay (mit prefix)."));
  }
  return {};
}

nlohmann::ordered_json alsJson(const Statistik& statistik) {
  nlohmann::ordered_json anfragen = nlohmann::ordered_json::object();
  for (const auto& [schluessel, anzahl] : statistik.anfragen)
    anfragen[schluessel] = anzahl;
  // JSON keys are texts: chunk numbers appear in decimal.
  nlohmann::ordered_json chunks = nlohmann::ordered_json::object();
  for (const auto& [uploadId, proChunk] : statistik.chunkAnfragen) {
    nlohmann::ordered_json zahlen = nlohmann::ordered_json::object();
    for (const auto& [nummer, anzahl] : proChunk)
      zahlen[std::to_string(nummer)] = anzahl;
    chunks[uploadId] = zahlen;
  }
  nlohmann::ordered_json bytes = nlohmann::ordered_json::object();
  for (const auto& [zehntel, anzahl] : statistik.chunkBytesProZehntel)
    bytes[std::to_string(zehntel)] = anzahl;
  return {{"requests", anfragen},
          {"refreshRequests", statistik.refreshAnfragen},
          {"maxChunksInFlight", statistik.maxChunksGleichzeitig},
          {"connections", statistik.verbindungen},
          {"chunkRequests", chunks},
          {"chunkBytesPer100ms", bytes}};
}

}  // namespace

void registriereTestSchnittstelle(Kontext& k) {
  registriereAusfallUndHalten(k);

  k.http.Post("/__test/fault", [&k](const httplib::Request& req, httplib::Response& res) {
    if (auto gesetzt = setzeStoerung(k.stoerungen, req.body); !gesetzt)
      return sendeFehler(res, gesetzt.error());
    res.status = 204;
  });

  k.http.Get("/__test/stats", [&k](const httplib::Request&, httplib::Response& res) {
    sendeJson(res, 200, alsJson(k.zaehler.statistik()));
  });

  k.http.Post("/__test/reset", [&k](const httplib::Request&, httplib::Response& res) {
    k.zaehler.setzeZurueck();
    k.stoerungen.setzeZurueck();
    res.status = 204;
  });

  k.http.Post("/__test/login", [&k](const httplib::Request&, httplib::Response& res) {
    TokenPaar paar = k.anmeldungen.meldeAn();
    sendeJson(res, 200,
              {{"accessToken", paar.accessToken},
               {"refreshToken", paar.refreshToken},
               {"expiresIn", paar.expiresIn}});
  });

  // Forgets a stored chunk, as a server that lost it would: its status no longer lists it, and the
  // completion names it as missing.
  k.http.Post(R"(/__test/uploads/([^/]+)/chunks/([^/]+)/drop)",
              [&k](const httplib::Request& req, httplib::Response& res) {
                auto nummer = leseZahl(req.matches[2].str());
                if (!nummer)
                  return sendeFehler(res, ungueltigeAnfrage("Die Teilnummer muss eine Zahl sein."));
                if (auto weg = k.ablage.verwirfChunk(req.matches[1].str(), *nummer); !weg)
                  return sendeFehler(res, weg.error());
                res.status = 204;
              });

  k.http.Post(R"(/__test/pushes/([^/]+)/expire)", [&k](const httplib::Request& req, httplib::Response& res) {
    if (!k.ablage.lasseAblaufen(req.matches[1].str())) {
      return sendeFehler(res, {404, "not_found", "Diesen Push gibt es nicht.", {}});
    }
    res.status = 204;
  });

  // {"accessToken": "..."} expires that token; an empty body or no token expires all of them.
  k.http.Post("/__test/tokens/expire", [&k](const httplib::Request& req, httplib::Response& res) {
    auto json = leseJsonObjekt(req.body.empty() ? "{}" : req.body);
    auto token = json ? leseText(*json, "accessToken") : std::nullopt;
    if (!token) return sendeFehler(res, ungueltigeAnfrage("\"accessToken\" muss ein Text sein."));
    if (!k.anmeldungen.entwerteZugang(*token)) {
      return sendeFehler(res, {404, "not_found", "Kein gültiges Zugangstoken getroffen.", {}});
    }
    res.status = 204;
  });
}

}  // namespace dervo::devserver
