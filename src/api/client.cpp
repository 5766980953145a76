// The client core: one request attempt, error answers, and the authenticated path with token renewal.
#include "api/client.hpp"
#include "api/antwort_hilfen.hpp"

#include <fmt/format.h>

#include "api/errors.hpp"

namespace dervo::api {

namespace {

constexpr std::int64_t kErneuerungsRand = 60;  // seconds of life below which a token counts as expiring

bool frisch(const config::Credentials& c) {
  return !c.AccessToken.empty() && c.AccessExpiresAt > Zeitpunkt::Jetzt().PlusSekunden(kErneuerungsRand);
}

}  // namespace

Client::Client(std::string_view server, config::Store store, std::string profil)
    : baseURL_(config::ServerAdresse(server)), profil_(std::move(profil)), store_(std::move(store)) {}

Error leseFehler(const net::Antwort& antwort) {
  APIError e;
  e.Status = antwort.status;
  // The body is only a hint: whatever cannot be read stays empty.
  if (auto j = ParseErstenJsonWert(antwort.fehlerKoerper); j && j->is_object()) {
    (void)LeseText(*j, "error", e.Code);
    (void)LeseText(*j, "message", e.Message);
    (void)LeseZahlen(*j, "missing", e.Missing);
  }
  e.Message = e.Text();
  return NeuerAPIError(std::move(e));
}

Result<Json> dekodiere(std::string_view koerper) {
  auto j = ParseErstenJsonWert(koerper);
  if (!j)
    return Fehlschlag(
        Error::Wrap("die Antwort des Servers ist kein gültiges JSON: " + j.error().Text(), j.error()));
  return j;
}

RumpfFunc jsonRumpf(const Json* wert) {
  if (wert == nullptr) return [] { return Result<net::Koerper>(net::Koerper{}); };
  return [text = JsonKompakt(*wert)]() -> Result<net::Koerper> {
    return net::Koerper{.quelle = net::SpeicherQuelle(text),
                        .laenge = static_cast<std::int64_t>(text.size()),
                        .kopfzeilen = {{"Content-Type", "application/json"}}};
  };
}

Result<net::Antwort> Client::sende(const Context& ctx, std::string_view methode, std::string_view pfad,
                                   const std::string& token, const RumpfFunc& rumpf, net::Senke* senke,
                                   std::chrono::seconds stillstand, bool geheimerKoerper) {
  net::Anfrage a;
  a.methode = std::string(methode);
  a.url = baseURL_ + std::string(pfad);
  // The body's own headers go out first; these replace any of the same name.
  if (!token.empty()) a.kopfzeilen.emplace_back("Authorization", "Bearer " + token);
  a.kopfzeilen.emplace_back("Accept", "application/json");
  a.koerper = rumpf;
  a.stillstand = stillstand;
  a.nurGleicherUrsprung = geheimerKoerper;
  return net::Sende(ctx, a, senke);
}

Result<net::Antwort> Client::sendeMitErneuerung(const Context& ctx, std::string_view methode,
                                                std::string_view pfad, const RumpfFunc& rumpf,
                                                net::Senke* senke, std::chrono::seconds stillstand) {
  auto token = gueltigerAccessToken(ctx);
  if (!token) return Fehlschlag(token.error());
  auto antwort = sende(ctx, methode, pfad, *token, rumpf, senke, stillstand);
  if (!antwort) return antwort;
  if (antwort->status != 401) {
    if (antwort->status < 400) return antwort;
    return Fehlschlag(leseFehler(*antwort));
  }
  auto neu = erneuere(ctx, *token);
  if (!neu) return Fehlschlag(neu.error());
  antwort = sende(ctx, methode, pfad, *neu, rumpf, senke, stillstand);
  if (!antwort) return antwort;
  if (antwort->status < 400) return antwort;
  return Fehlschlag(leseFehler(*antwort));
}

Status Client::ladeFallsNoetig() {
  if (creds_) return {};
  auto c = store_.LoadCredentials(profil_);
  if (!c) return Fehlschlag(c.error());
  creds_ = std::move(*c);
  vomStore_ = true;
  return {};
}

Result<std::string> Client::gueltigerAccessToken(const Context& ctx) {
  std::string token;
  bool istFrisch;
  {
    std::lock_guard lock(mu_);
    if (auto s = ladeFallsNoetig(); !s) return Fehlschlag(s.error());
    token = creds_->AccessToken;
    istFrisch = frisch(*creds_);
  }
  if (istFrisch) return token;
  return erneuere(ctx, token);
}

Result<std::string> Client::erneuere(const Context& ctx, const std::string& gesehen) {
  // Held across the exchange and the save, so that concurrent callers renew once.
  std::lock_guard lock(mu_);
  if (auto s = ladeFallsNoetig(); !s) return Fehlschlag(s.error());
  if (creds_->AccessToken != gesehen && frisch(*creds_)) return creds_->AccessToken;

  // Stored credentials are shared with other processes of the same profile: under the configuration lock,
  // the stored record is read again first. Another process may have renewed meanwhile, and then its refresh
  // token is the only one the server still takes. Credentials set by the caller are not stored yet.
  config::KonfigSperre sperre;
  if (vomStore_) {
    auto s = store_.Sperre();
    if (!s) return Fehlschlag(s.error());
    sperre = std::move(*s);
    auto gespeichert = store_.LoadCredentials(profil_);
    if (!gespeichert) return Fehlschlag(gespeichert.error());
    creds_ = std::move(*gespeichert);
    if (creds_->AccessToken != gesehen && frisch(*creds_)) return creds_->AccessToken;
  }

  const std::string koerper = JsonKompakt(Json{{"refreshToken", creds_->RefreshToken}});
  net::Anfrage a;
  a.methode = "POST";
  a.url = baseURL_ + "/api/auth/refresh";
  a.kopfzeilen = {{"Content-Type", "application/json"}};
  a.koerper = [&koerper]() -> Result<net::Koerper> {
    return net::Koerper{net::SpeicherQuelle(koerper), static_cast<std::int64_t>(koerper.size())};
  };
  a.nurGleicherUrsprung = true;  // the refresh token goes nowhere else
  net::PufferSenke senke(kMaxJsonAntwort);
  auto antwort = net::Sende(ctx, a, &senke);
  if (!antwort) return Fehlschlag(antwort.error());
  if (antwort->status >= 400) {
    return Fehlschlag(Error::Wrap(std::string(config::ErrNichtAngemeldet.text) +
                                      ": die Sitzung ist abgelaufen, bitte `dervo login` ausführen",
                                  config::ErrNichtAngemeldet));
  }
  auto j = dekodiere(senke.Inhalt());
  if (!j) return Fehlschlag(j.error());
  auto paar = AlsRecord<TokenPair>(*j);
  if (!paar) return Fehlschlag(paar.error());

  creds_->AccessToken = paar->AccessToken;
  creds_->RefreshToken = paar->RefreshToken;
  creds_->AccessExpiresAt = Zeitpunkt::Jetzt().PlusSekunden(BegrenzeLebensdauer(paar->ExpiresIn));
  // Saved, the stored record is the one to check against from now on; unsaved, only this record holds the
  // new refresh token, and the next renewal must not read the spent one back.
  Status gespeichert = store_.SaveCredentials(profil_, *creds_);
  vomStore_ = gespeichert.has_value();
  if (!gespeichert) return Fehlschlag(gespeichert.error());
  return creds_->AccessToken;
}

void Client::SetCredentials(config::Credentials c) {
  std::lock_guard lock(mu_);
  creds_ = std::move(c);
  vomStore_ = false;
}

Result<config::Credentials> Client::Credentials() {
  std::lock_guard lock(mu_);
  if (auto s = ladeFallsNoetig(); !s) return Fehlschlag(s.error());
  return *creds_;
}

Status Client::Do(const Context& ctx, std::string_view methode, std::string_view pfad, const Json* koerper,
                  Json* ergebnis) {
  RumpfFunc rumpf = jsonRumpf(koerper);  // encoded once, re-read for a repetition
  net::PufferSenke senke(kMaxJsonAntwort);
  auto antwort =
      sendeMitErneuerung(ctx, methode, pfad, rumpf, ergebnis ? &senke : nullptr, net::kStillstandStandard);
  if (!antwort) return Fehlschlag(antwort.error());
  if (ergebnis == nullptr) return {};
  auto j = dekodiere(senke.Inhalt());
  if (!j) return Fehlschlag(j.error());
  *ergebnis = std::move(*j);
  return {};
}

Result<net::Antwort> Client::DoRaw(const Context& ctx, std::string_view methode, std::string_view pfad,
                                   const RumpfFunc& rumpf, net::Senke* senke,
                                   std::chrono::seconds stillstand) {
  return sendeMitErneuerung(ctx, methode, pfad, rumpf, senke, stillstand);
}

}  // namespace dervo::api
