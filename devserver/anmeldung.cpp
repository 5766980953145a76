/*
 * Keeps logins in memory. A device login, started by starteGeraet, waits until entscheide confirms
 * or refuses it by its user code; a single successful holeGeraeteTokens then turns it into a
 * session and removes it. meldeAn creates a session directly. Every session has one current
 * refresh token, which erneuere replaces with a new pair, and any number of access tokens with an
 * end time, all of which meldeAb removes. One mutex guards the three maps.
 */
#include "devserver/anmeldung.hpp"

#include <cctype>
#include <chrono>
#include <utility>

#include "devserver/zufall.hpp"

namespace dervo::devserver {
namespace {

// All device-login errors share status 400 and differ only in code and message.
Fehler geraeteFehler(std::string code, std::string meldung) {
  return {400, std::move(code), std::move(meldung), {}};
}

}  // namespace

std::string normalisiereBenutzerCode(std::string_view code) {
  std::string aus;
  for (char c : code) {
    auto b = static_cast<unsigned char>(c);
    // isalpha and toupper follow the C locale, so only ASCII letters survive in the default
    // locale; digits, spaces and dashes are dropped.
    if (std::isalpha(b)) aus += static_cast<char>(std::toupper(b));
  }
  return aus;
}

Anmeldungen::Anmeldungen(int codeLebensdauer, int accessLebensdauer, bool autoFreigabe)
    : codeLebensdauer_(codeLebensdauer), accessLebensdauer_(accessLebensdauer), autoFreigabe_(autoFreigabe) {}

Anmeldungen::GeraeteStart Anmeldungen::starteGeraet(std::string label) {
  GeraeteStart start{zufallsHex(32), neuerBenutzerCode()};
  std::lock_guard lock(mu_);
  // With autoFreigabe the login starts confirmed, and the first poll receives tokens.
  geraete_[start.deviceCode] = {start.userCode, std::move(label),
                                Uhr::now() + std::chrono::seconds(codeLebensdauer_),
                                autoFreigabe_ ? Zustand::bestaetigt : Zustand::wartend};
  return start;
}

std::expected<TokenPaar, Fehler> Anmeldungen::holeGeraeteTokens(std::string_view deviceCode) {
  std::lock_guard lock(mu_);
  auto it = geraete_.find(deviceCode);
  if (it == geraete_.end()) {
    return std::unexpected(
        geraeteFehler("invalid_grant", "Dieser Anmeldevorgang ist unbekannt oder schon abgeschlossen."));
  }
  const Geraet& geraet = it->second;
  // Order of checks: a refusal wins over expiry, and expiry wins over pending, so a confirmed
  // login polled too late gets "expired".
  if (geraet.zustand == Zustand::abgelehnt) {
    return std::unexpected(geraeteFehler("denied", "Die Anmeldung wurde abgelehnt."));
  }
  if (Uhr::now() >= geraet.ablauf) {
    return std::unexpected(geraeteFehler("expired", "Der Anmeldevorgang ist abgelaufen."));
  }
  if (geraet.zustand == Zustand::wartend) {
    return std::unexpected(
        geraeteFehler("authorization_pending", "Die Anmeldung wurde noch nicht bestätigt."));
  }
  // Erased before tokens are issued, so a second poll with the same device code gets
  // invalid_grant.
  geraete_.erase(it);
  // Each device login starts its own session under a fresh random id.
  return stelleAus(zufallsHex(16));
}

Anmeldungen::Entscheidung Anmeldungen::entscheide(std::string_view userCode, bool bestaetigen,
                                                  std::string* label) {
  std::string gesucht = normalisiereBenutzerCode(userCode);
  std::lock_guard lock(mu_);
  for (auto& [deviceCode, geraet] : geraete_) {
    // Both sides are normalised, so "bcdf-ghjk" finds "BCDFGHJK". The label is filled even when
    // the answer is expired or already decided.
    if (normalisiereBenutzerCode(geraet.userCode) != gesucht) continue;
    if (label) *label = geraet.label;
    if (Uhr::now() >= geraet.ablauf) return Entscheidung::abgelaufen;
    if (geraet.zustand != Zustand::wartend) return Entscheidung::schonEntschieden;
    geraet.zustand = bestaetigen ? Zustand::bestaetigt : Zustand::abgelehnt;
    return Entscheidung::erledigt;
  }
  return Entscheidung::unbekannt;
}

TokenPaar Anmeldungen::meldeAn() {
  std::lock_guard lock(mu_);
  return stelleAus(zufallsHex(16));
}

std::optional<TokenPaar> Anmeldungen::erneuere(std::string_view refreshToken) {
  std::lock_guard lock(mu_);
  auto it = refresh_.find(refreshToken);
  if (it == refresh_.end()) return std::nullopt;
  // The session id is moved out before the entry is erased; the old refresh token is unknown from
  // then on, while the session's access tokens stay valid.
  std::string sitzung = std::move(it->second);
  refresh_.erase(it);
  return stelleAus(sitzung);
}

bool Anmeldungen::meldeAb(std::string_view refreshToken) {
  std::lock_guard lock(mu_);
  auto it = refresh_.find(refreshToken);
  if (it == refresh_.end()) return false;
  std::string sitzung = std::move(it->second);
  refresh_.erase(it);
  // Removes every access token of the session, expired ones included.
  std::erase_if(zugaenge_, [&](const auto& eintrag) { return eintrag.second.sitzung == sitzung; });
  return true;
}

bool Anmeldungen::pruefeZugang(std::string_view accessToken) {
  std::lock_guard lock(mu_);
  auto it = zugaenge_.find(accessToken);
  if (it == zugaenge_.end()) return false;
  if (Uhr::now() < it->second.ablauf) return true;
  // Expired tokens are removed when they are checked.
  zugaenge_.erase(it);
  return false;
}

bool Anmeldungen::entwerteZugang(std::string_view accessToken) {
  std::lock_guard lock(mu_);
  auto jetzt = Uhr::now();
  bool getroffen = false;
  for (auto& [token, zugang] : zugaenge_) {
    // An empty token matches all; tokens already past their end are skipped, so they do not count
    // as hits.
    if ((accessToken.empty() || token == accessToken) && zugang.ablauf > jetzt) {
      // An end of now fails pruefeZugang's `now < ablauf` test at once.
      zugang.ablauf = jetzt;
      getroffen = true;
    }
  }
  return getroffen;
}

TokenPaar Anmeldungen::stelleAus(const std::string& sitzung) {
  TokenPaar paar{zufallsHex(32), zufallsHex(32), accessLebensdauer_};
  // Both tokens are registered under the same session, which is how erneuere and meldeAb find each
  // other's tokens.
  refresh_[paar.refreshToken] = sitzung;
  zugaenge_[paar.accessToken] = {sitzung, Uhr::now() + std::chrono::seconds(accessLebensdauer_)};
  return paar;
}

}  // namespace dervo::devserver
