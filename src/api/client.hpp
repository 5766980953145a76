// The API client of one server profile: requests, error answers, the access token and its renewal, and the
// endpoints of login, account, pushes and uploads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "config/server_adresse.hpp"
#include "config/store.hpp"
#include "net/http.hpp"

namespace dervo::api {

// The refused login and the lapsed device code of the device login.
inline constexpr Sentinel ErrAnmeldungAbgelehnt{"die Anmeldung wurde abgelehnt"};
inline constexpr Sentinel ErrAnmeldungAbgelaufen{"der Anmeldevorgang ist abgelaufen"};

// Yields a fresh body (reader, length, the headers that go with it); called once per request sent (twice
// when a request is repeated after a renewal). The HTTP layer's body function, under the client's name.
using RumpfFunc = net::KoerperFunc;

// A chunk upload fails when no byte has moved for this long, and is then retried like a dropped connection;
// every other request waits up to net::kStillstandStandard.
inline constexpr std::chrono::seconds kChunkStillstand{60};

// Trims, drops one trailing "/", and puts "http://" before localhost and 127.0.0.1, "https://" before any
// other address without scheme. The store resolves profiles with it, so it lives there.
using config::NormalizeServerURL;

// The device login's poll timing, whatever a server says: at most one poll a second, at least one a minute,
// and a code that lives from one second to one day.
inline constexpr std::chrono::seconds kPollIntervallMin{1};
inline constexpr std::chrono::seconds kPollIntervallMax{60};
inline constexpr std::chrono::seconds kCodeLebensdauerMin{1};
inline constexpr std::chrono::seconds kCodeLebensdauerMax{86400};

// A success answer's JSON is read into memory up to this size; a list of pushes stays far below it.
inline constexpr std::size_t kMaxJsonAntwort = 32u << 20;

class Client {
 public:
  // New: the address is normalised and loses one more trailing "/"; nothing is sent.
  Client(std::string_view server, config::Store store, std::string profil);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] const std::string& BaseURL() const { return baseURL_; }

  // Authenticated JSON call: body (may be null) sent as JSON, the answer decoded into `ergebnis` (may be
  // null: the answer is read and discarded). Renews the token once when needed.
  [[nodiscard]] Status Do(const Context& ctx, std::string_view methode, std::string_view pfad,
                          const Json* koerper, Json* ergebnis);
  // Authenticated call with a streamed body; the success answer's body goes to `senke` (null: discarded).
  // The request fails when no byte has moved for `stillstand`.
  [[nodiscard]] Result<net::Antwort> DoRaw(const Context& ctx, std::string_view methode,
                                           std::string_view pfad, const RumpfFunc& rumpf, net::Senke* senke,
                                           std::chrono::seconds stillstand = net::kStillstandStandard);

  void SetCredentials(config::Credentials c);
  // A copy of the credentials, loaded first when none are loaded.
  [[nodiscard]] Result<config::Credentials> Credentials();

  // Device login and account.
  [[nodiscard]] Result<DeviceStart> StartDevice(const Context& ctx, std::string_view label);
  // Polls at `intervall` until `grenze` has passed, clamped to kPollIntervall… and kCodeLebensdauer….
  [[nodiscard]] Result<TokenPair> PollDevice(const Context& ctx, std::string_view deviceCode,
                                             std::chrono::nanoseconds intervall,
                                             std::chrono::nanoseconds grenze);
  [[nodiscard]] Result<api::Me> Me(const Context& ctx);
  [[nodiscard]] Status Logout(const Context& ctx);

  // Pushes and uploads. Identifiers are sent as one path segment each, escaped as needed.
  [[nodiscard]] Result<CreatePushResponse> CreatePush(const Context& ctx, std::string_view name,
                                                      std::string_view expiresIn, bool burnAfterAccess,
                                                      const std::vector<CreatePushFile>& files);
  [[nodiscard]] Result<PushSummary> FinalizePush(const Context& ctx, std::string_view pushId);
  [[nodiscard]] Result<std::vector<PushSummary>> ListPushes(const Context& ctx);
  [[nodiscard]] Status DeletePush(const Context& ctx, std::string_view pushId);
  [[nodiscard]] Result<api::UploadStatus> UploadStatus(const Context& ctx, std::string_view uploadId);
  [[nodiscard]] Status CompleteUpload(const Context& ctx, std::string_view uploadId);
  // `koerper` yields exactly the chunk's bytes from its first byte each time it is called; its failure is
  // returned unchanged. Sent with "Content-Type: application/octet-stream" and the kChunkStillstand limit.
  [[nodiscard]] Status PutChunk(const Context& ctx, std::string_view uploadId, std::int64_t nummer,
                                const net::KoerperFunc& koerper);

 private:
  // One attempt with the given token (empty: no Authorization); any status is an answer. A secret body
  // follows no redirect to another server.
  [[nodiscard]] Result<net::Antwort> sende(const Context& ctx, std::string_view methode,
                                           std::string_view pfad, const std::string& token,
                                           const RumpfFunc& rumpf, net::Senke* senke,
                                           std::chrono::seconds stillstand = net::kStillstandStandard,
                                           bool geheimerKoerper = false);
  [[nodiscard]] Result<net::Antwort> sendeMitErneuerung(const Context& ctx, std::string_view methode,
                                                        std::string_view pfad, const RumpfFunc& rumpf,
                                                        net::Senke* senke, std::chrono::seconds stillstand);
  [[nodiscard]] Result<std::string> gueltigerAccessToken(const Context& ctx);
  [[nodiscard]] Result<std::string> erneuere(const Context& ctx, const std::string& gesehen);
  [[nodiscard]] Status ladeFallsNoetig();  // with mu_ held

  // Requests without token (device login, logout); transport failures name the server. `geheimerKoerper`:
  // the body holds a secret (refresh token, device code) and follows no redirect to another server.
  [[nodiscard]] Result<net::Antwort> sendeOhneToken(const Context& ctx, std::string_view methode,
                                                    std::string_view pfad, const Json* koerper,
                                                    net::Senke* senke, bool geheimerKoerper);
  [[nodiscard]] Status ohneAnmeldung(const Context& ctx, std::string_view methode, std::string_view pfad,
                                     const Json* koerper, Json* ergebnis, bool geheimerKoerper = false);

  const std::string baseURL_;
  const std::string profil_;
  const config::Store store_;
  std::mutex mu_;  // guards creds_, held across a whole renewal
  std::optional<config::Credentials> creds_;
  bool vomStore_ = false;  // creds_ came from the store (or were saved there), not from SetCredentials
};

}  // namespace dervo::api
