// Logins of the one account: device logins waiting for confirmation, sessions with their refresh token
// and access tokens. Thread-safe; tokens are random and opaque.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/antwort.hpp"
#include "devserver/server.hpp"
#include "devserver/zeit.hpp"

namespace dervo::devserver {

class Anmeldungen {
 public:
  struct GeraeteStart {
    std::string deviceCode;
    std::string userCode;
  };
  enum class Entscheidung { erledigt, unbekannt, abgelaufen, schonEntschieden };

  Anmeldungen(int codeLebensdauer, int accessLebensdauer, bool autoFreigabe);

  [[nodiscard]] GeraeteStart starteGeraet(std::string label);
  // The tokens of a confirmed device login (once), else the error the polling client expects.
  [[nodiscard]] std::expected<TokenPaar, Fehler> holeGeraeteTokens(std::string_view deviceCode);
  // Confirms or refuses an open login; `label` receives the device's name for the answer page.
  [[nodiscard]] Entscheidung entscheide(std::string_view userCode, bool bestaetigen, std::string* label);

  [[nodiscard]] TokenPaar meldeAn();
  // Rotates: the given refresh token stops working, a new pair of the same session is returned.
  [[nodiscard]] std::optional<TokenPaar> erneuere(std::string_view refreshToken);
  // Ends the refresh token's session with all its access tokens.
  [[nodiscard]] bool meldeAb(std::string_view refreshToken);
  [[nodiscard]] bool pruefeZugang(std::string_view accessToken);
  // Makes one access token (empty: all) expire now; false when nothing valid was hit.
  [[nodiscard]] bool entwerteZugang(std::string_view accessToken);

 private:
  enum class Zustand { wartend, bestaetigt, abgelehnt };
  struct Geraet {
    std::string userCode;
    std::string label;
    Uhr::time_point ablauf;
    Zustand zustand = Zustand::wartend;
  };
  struct Zugang {
    std::string sitzung;
    Uhr::time_point ablauf;
  };

  [[nodiscard]] TokenPaar stelleAus(const std::string& sitzung);  // caller holds mu_

  const int codeLebensdauer_;
  const int accessLebensdauer_;
  const bool autoFreigabe_;
  std::mutex mu_;
  std::map<std::string, Geraet, std::less<>> geraete_;       // by device code
  std::map<std::string, std::string, std::less<>> refresh_;  // refresh token → session
  std::map<std::string, Zugang, std::less<>> zugaenge_;      // access token → session and end
};

// The user code in its canonical form: letters only, upper case ("bcdf ghjk" → "BCDFGHJK").
[[nodiscard]] std::string normalisiereBenutzerCode(std::string_view code);

}  // namespace dervo::devserver
