// dervo-devserver: a small local stand-in for the file-sharing server that dervo talks to, for tests and
// demos. It speaks the client's HTTP API (device login, tokens, pushes, chunked uploads, share links,
// self-update downloads) with one account, keeps its records in memory and the file contents on disk.
//
// Tests in the same process start one with `Server`, point the client at `Starte()`'s address and steer
// it with the fault injection and counters below. A separately started `dervo-devserver --test` offers
// the same controls over HTTP under /__test/.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dervo::devserver {

struct Einstellungen {
  std::string host = "127.0.0.1";
  int port = 0;                   // 0 picks a free port
  std::string datenVerzeichnis;   // chunks and files; empty: a fresh temporary folder, removed by Stoppe
  std::string updateVerzeichnis;  // holds dervo-PLATFORM (+ .version) for self-update; empty: none
  std::int64_t chunkGroesse = 8 * 1024 * 1024;  // bytes per chunk that uploads are told to use
  bool autoFreigabe = false;                    // device logins count as confirmed at once
  int pollIntervall = 5;                        // seconds, as told to the polling client
  int codeLebensdauer = 600;                    // seconds a device login stays open
  int accessLebensdauer = 900;                  // seconds an access token is valid
  std::string email = "dev@example.org";        // the one account
  std::string rolle = "user";
  std::optional<std::int64_t> kontingent;  // quota over all stored bytes of the account
  bool testSchnittstelle = false;          // offers the /__test/ endpoints
};

// A token pair as the token endpoints hand it out.
struct TokenPaar {
  std::string accessToken;
  std::string refreshToken;
  int expiresIn = 0;
};

// The upload routes besides the chunk PUT whose answers tests can spoil.
enum class Route {
  uploadStatus,    // GET /api/uploads/ID
  completeUpload,  // POST /api/uploads/ID/complete
  finalizePush,    // POST /api/pushes/ID/finalize
};

// What the server counted since start or the last reset.
struct Statistik {
  // "METHOD pattern" → requests, with ids as "*": "PUT /api/uploads/*/chunks/*", "POST /api/auth/refresh".
  std::map<std::string, int, std::less<>> anfragen;
  int refreshAnfragen = 0;        // requests to /api/auth/refresh, failed ones included
  int maxChunksGleichzeitig = 0;  // the most chunk PUTs that were being handled at one moment
  int verbindungen = 0;           // TCP connections, told apart by the client's (address, port)
  // Upload id → chunk number → chunk PUTs that arrived for it, whatever their outcome (refused, failed on
  // purpose, dropped, stored). Requests whose chunk number is no integer are not in here.
  std::map<std::string, std::map<std::int64_t, int>, std::less<>> chunkAnfragen;
  // Bytes of chunk bodies as they arrived, per tenth of a second since the start or the last reset (the
  // number of the tenth → bytes): what a bandwidth limit lets through, seen from the server.
  std::map<std::int64_t, std::int64_t> chunkBytesProZehntel;

  [[nodiscard]] int Anfragen(std::string_view schluessel) const;  // 0 for a pattern never requested
  [[nodiscard]] int ChunkAnfragen(std::string_view uploadId, std::int64_t nummer) const;  // 0 if none came
};

class Server {
 public:
  explicit Server(Einstellungen optionen);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving; returns the base address ("http://127.0.0.1:41234"), which already accepts
  // connections. Throws std::runtime_error when the address cannot be bound. A server starts once.
  [[nodiscard]] std::string Starte();
  // Stops serving, waits for the running requests and removes a temporary data folder. Idempotent.
  void Stoppe();
  [[nodiscard]] std::string BasisUrl() const;  // empty before Starte

  // Logs the account in without the device dance, as a confirmed device login would.
  [[nodiscard]] TokenPaar MeldeAn();
  // Confirms or refuses an open device login as the /device page does; false for an unknown or
  // lapsed code.
  [[nodiscard]] bool EntscheideGeraet(std::string_view userCode, bool bestaetigen);

  // Fault injection; each setting replaces the previous one of its kind, a count of 0 switches it off.
  // A chunk PUT meets at most one chunk fault, the first that applies in the order fail, drop,
  // store-and-drop; a request to a Route likewise fail before drop. The others keep their counts.
  // The next `anzahl` chunk PUTs (only those for chunk `nurChunk`, if given) are answered with `status`
  // and {"error": code}.
  void ScheitereChunks(int anzahl, int status, std::string code, std::optional<std::int64_t> nurChunk = {});
  // The next `anzahl` chunk PUTs (or those for `nurChunk`) get no answer: the body is read, nothing is
  // stored, and the connection is shut down.
  void TrenneChunks(int anzahl, std::optional<std::int64_t> nurChunk = {});
  // The next `anzahl` chunk PUTs (or those for `nurChunk`) are stored and count as received, but get no
  // answer: the connection is shut down after the chunk is in place.
  void SpeichereUndTrenneChunks(int anzahl, std::optional<std::int64_t> nurChunk = {});
  // The next `anzahl` requests to `route` that pass the token check are answered with `status` and
  // {"error": code, "message": ...} (and "missing": `fehlend` when not empty), without doing anything.
  void ScheitereRoute(Route route, int anzahl, int status, std::string code,
                      std::vector<std::int64_t> fehlend = {});
  // The next `anzahl` requests to `route` that pass the token check get no answer: the connection is shut
  // down and nothing is done.
  void TrenneRoute(Route route, int anzahl);
  // The next `anzahl` requests that carry a valid access token are refused with 401 all the same.
  void Verweigere401(int anzahl);
  // The next `anzahl` refresh requests fail with `status`.
  void ScheitereRefresh(int anzahl, int status);
  // Requests whose path starts with `praefix` wait `dauer` before they are handled; 0 removes the delay.
  void Verzoegere(std::string praefix, std::chrono::milliseconds dauer);
  // Forgets chunk `nummer` of an upload that is not complete, as a server that lost it would; false when the
  // upload is unknown or complete, or does not hold that chunk.
  [[nodiscard]] bool VerwirfChunk(std::string_view uploadId, std::int64_t nummer);
  // Moves the push's end of validity into the past; false for an unknown push.
  [[nodiscard]] bool LassePushAblaufen(std::string_view pushId);
  // Makes an access token (an empty text: every access token) expire now; false when none was valid.
  [[nodiscard]] bool EntwerteZugang(std::string_view accessToken);

  // An outage for `dauer` from now: every request (the test interface's aside) is refused with `status` and
  // {"error": "service_unavailable"}, or without a status gets no answer (its connection is shut down).
  // Pushes, uploads and tokens stay, as they would on a server that comes back. 0 ends it.
  void FalleAus(std::chrono::milliseconds dauer, std::optional<int> status = {});
  // The next `anzahl` chunk PUTs (only those for `nurChunk`, if given) wait once their body has arrived,
  // before the chunk is stored and answered, until GibChunksFrei, SetzeZurueck or Stoppe.
  void HalteChunks(int anzahl, std::optional<std::int64_t> nurChunk = {});
  [[nodiscard]] int GehalteneChunks() const;  // chunk PUTs waiting now
  void GibChunksFrei();

  [[nodiscard]] Statistik Zaehlerstand() const;
  // Clears the counters and every fault setting; pushes, uploads and tokens stay.
  void SetzeZurueck();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dervo::devserver
