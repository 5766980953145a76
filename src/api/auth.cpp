// Device login, the account endpoint and the logout: the requests that go out without an access token.
#include <fmt/format.h>

#include <algorithm>

#include "api/antwort_hilfen.hpp"
#include "api/client.hpp"
#include "api/errors.hpp"
#include "net/url.hpp"

namespace dervo::api {

// Sends with an empty token, so no Authorization header goes out, and uses the standard stall
// limit. An answer with status 400 or more still returns as an answer. Only a transport failure is
// wrapped, with a text naming the server and the original error kept as its cause.
Result<net::Antwort> Client::sendeOhneToken(const Context& ctx, std::string_view methode,
                                            std::string_view pfad, const Json* koerper, net::Senke* senke,
                                            bool geheimerKoerper) {
  auto antwort =
      sende(ctx, methode, pfad, "", jsonRumpf(koerper), senke, net::kStillstandStandard, geheimerKoerper);
  if (!antwort) {
    const Error& e = antwort.error();
    return Fehlschlag(Error::Wrap(
        fmt::format("der Server {} ist nicht erreichbar: {}", net::UrlFuerText(baseURL_), e.Text()), e));
  }
  return antwort;
}

Status Client::ohneAnmeldung(const Context& ctx, std::string_view methode, std::string_view pfad,
                             const Json* koerper, Json* ergebnis, bool geheimerKoerper) {
  // The buffer sink is passed only when a result is wanted; with a null sink the body is not kept.
  net::PufferSenke senke(kMaxJsonAntwort);
  auto antwort = sendeOhneToken(ctx, methode, pfad, koerper, ergebnis ? &senke : nullptr, geheimerKoerper);
  if (!antwort) return Fehlschlag(antwort.error());
  // Error answers become an APIError via leseFehler, so callers such as PollDevice can test the
  // server's code with IsCode.
  if (antwort->status >= 400) return Fehlschlag(leseFehler(*antwort));
  if (ergebnis == nullptr) return {};
  auto j = dekodiere(senke.Inhalt());
  if (!j) return Fehlschlag(j.error());
  *ergebnis = std::move(*j);
  return {};
}

Result<DeviceStart> Client::StartDevice(const Context& ctx, std::string_view label) {
  Json koerper{{"label", label}};
  Json antwort;
  if (auto s = ohneAnmeldung(ctx, "POST", "/api/auth/device", &koerper, &antwort); !s)
    return Fehlschlag(s.error());
  return AlsRecord<DeviceStart>(antwort);
}

Result<TokenPair> Client::PollDevice(const Context& ctx, std::string_view deviceCode,
                                     std::chrono::nanoseconds intervall, std::chrono::nanoseconds grenze) {
  // Whatever the caller was told: never more than one poll a second, never past a day.
  intervall = std::clamp<std::chrono::nanoseconds>(intervall, kPollIntervallMin, kPollIntervallMax);
  // Clamped, an interval of 0 becomes 1 s and one of 5 min becomes 60 s; a limit of 2 days becomes
  // 1 day.
  grenze = std::clamp<std::chrono::nanoseconds>(grenze, kCodeLebensdauerMin, kCodeLebensdauerMax);
  // The deadline is fixed once, before the first poll, so the time spent in requests counts
  // against it.
  const auto frist = Context::Uhr::now() + grenze;
  const Json koerper{{"deviceCode", deviceCode}};
  for (;;) {
    Json antwort;
    // The device code fetches tokens: it goes to no other server either.
    Status s = ohneAnmeldung(ctx, "POST", "/api/auth/device/token", &koerper, &antwort, true);
    if (s) return AlsRecord<TokenPair>(antwort);
    if (IsCode(s.error(), "authorization_pending")) {
      // No wait runs past the deadline. For example, with 3 s left and a 5 s interval, the login
      // counts as expired without another poll.
      if (Context::Uhr::now() + intervall > frist) return Fehlschlag(ErrAnmeldungAbgelaufen);
      // A wait that returns false means the context ended, and the context's own reason is
      // returned.
      if (!ctx.Warte(intervall)) return Fehlschlag(*ctx.Grund());
      continue;
    }
    // Only "denied" and "expired" map to the sentinels; any other failure, transport or server,
    // returns unchanged.
    if (IsCode(s.error(), "denied")) return Fehlschlag(ErrAnmeldungAbgelehnt);
    if (IsCode(s.error(), "expired")) return Fehlschlag(ErrAnmeldungAbgelaufen);
    return Fehlschlag(s.error());
  }
}

// Unlike the other calls in this file, this one goes through Do, so it sends the access token and
// may renew it once.
Result<api::Me> Client::Me(const Context& ctx) {
  Json antwort;
  if (auto s = Do(ctx, "GET", "/api/auth/me", nullptr, &antwort); !s) return Fehlschlag(s.error());
  return AlsRecord<api::Me>(antwort);
}

// Loads the credentials first if none are loaded. The refresh token is sent as a secret body, with
// no access token, and the answer body is not kept.
Status Client::Logout(const Context& ctx) {
  auto creds = Credentials();
  if (!creds) return Fehlschlag(creds.error());
  Json koerper{{"refreshToken", creds->RefreshToken}};
  return ohneAnmeldung(ctx, "POST", "/api/auth/logout", &koerper, nullptr, true);
}

}  // namespace dervo::api
