// Device login, token renewal, logout and the account: /api/auth/...
#include <utility>

#include "devserver/routen.hpp"

namespace dervo::devserver {
namespace {

nlohmann::ordered_json alsJson(const TokenPaar& paar) {
  return {
      {"accessToken", paar.accessToken}, {"refreshToken", paar.refreshToken}, {"expiresIn", paar.expiresIn}};
}

// Reads the one string field that the token endpoints take.
std::optional<std::string> leseFeld(const httplib::Request& req, const char* schluessel) {
  auto anfrage = leseJsonObjekt(req.body);
  if (!anfrage) return std::nullopt;
  // leseText gives "" for an absent or null field, so the empty check rejects those together with
  // an explicit empty string and non-string values.
  auto text = leseText(*anfrage, schluessel);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

Fehler ungueltigesToken() {
  return {401, "invalid_token", "Das Refresh-Token ist ungültig oder wurde schon verwendet.", {}};
}

}  // namespace

void registriereAnmeldung(Kontext& k) {
  k.route("POST", "/api/auth/device", [&k](const httplib::Request& req, httplib::Response& res) {
    auto anfrage = leseJsonObjekt(req.body);
    // An absent or null label becomes "" and is accepted; only a non-object body or a non-string
    // label is refused.
    auto label = anfrage ? leseText(*anfrage, "label") : std::nullopt;
    if (!label) return sendeFehler(res, ungueltigeAnfrage("Erwartet wird ein JSON-Objekt mit \"label\"."));
    auto start = k.anmeldungen.starteGeraet(std::move(*label));
    // Both verification links are built on basisUrl, which is only known once the port is bound;
    // the complete one appends "?code=" and the user code.
    std::string seite = k.basisUrl + "/device";
    sendeJson(res, 200,
              {{"deviceCode", start.deviceCode},
               {"userCode", start.userCode},
               {"verificationUri", seite},
               {"verificationUriComplete", seite + "?code=" + start.userCode},
               {"expiresIn", k.optionen.codeLebensdauer},
               {"interval", k.optionen.pollIntervall}});
  });

  k.route("POST", "/api/auth/device/token", [&k](const httplib::Request& req, httplib::Response& res) {
    auto deviceCode = leseFeld(req, "deviceCode");
    if (!deviceCode)
      return sendeFehler(res, ungueltigeAnfrage("Erwartet wird ein JSON-Objekt mit \"deviceCode\"."));
    auto paar = k.anmeldungen.holeGeraeteTokens(*deviceCode);
    // The error from holeGeraeteTokens is sent unchanged, so its own status and code reach the
    // polling client.
    if (!paar) return sendeFehler(res, paar.error());
    sendeJson(res, 200, alsJson(*paar));
  });

  k.route("POST", "/api/auth/refresh", [&k](const httplib::Request& req, httplib::Response& res) {
    // Counted before the injected failure and the body check, so the refresh counter also includes
    // renewals that are refused.
    k.zaehler.zaehleRefresh();
    if (auto status = k.stoerungen.nimmRefreshFehler()) {
      return sendeFehler(
          res, {*status, "refresh_failed", "Die Erneuerung ist absichtlich fehlgeschlagen (Test).", {}});
    }
    auto refreshToken = leseFeld(req, "refreshToken");
    if (!refreshToken)
      return sendeFehler(res, ungueltigeAnfrage("Erwartet wird ein JSON-Objekt mit \"refreshToken\"."));
    auto paar = k.anmeldungen.erneuere(*refreshToken);
    // Every failure of erneuere gives the same 401 invalid_token, whatever the reason.
    if (!paar) return sendeFehler(res, ungueltigesToken());
    sendeJson(res, 200, alsJson(*paar));
  });

  k.route("POST", "/api/auth/logout", [&k](const httplib::Request& req, httplib::Response& res) {
    auto refreshToken = leseFeld(req, "refreshToken");
    if (!refreshToken)
      return sendeFehler(res, ungueltigeAnfrage("Erwartet wird ein JSON-Objekt mit \"refreshToken\"."));
    // A refresh token that meldeAb does not accept gets the same 401 as a failed renewal; success
    // is a 204 with no body.
    if (!k.anmeldungen.meldeAb(*refreshToken)) return sendeFehler(res, ungueltigesToken());
    res.status = 204;
  });

  k.route("GET", "/api/auth/me", [&k](const httplib::Request& req, httplib::Response& res) {
    if (auto zugang = k.pruefeZugang(req); !zugang) return sendeFehler(res, zugang.error());
    // The account id is fixed, while the email and role come from the command line.
    sendeJson(res, 200, {{"id", "konto_1"}, {"email", k.optionen.email}, {"role", k.optionen.rolle}});
  });
}

}  // namespace dervo::devserver
