// Faults that tests switch on: failing or dropped requests on the upload routes, chunks stored without an
// answer, refused tokens, failing refreshes and delays. Every request handler asks here first; all methods
// are thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devserver/server.hpp"

namespace dervo::devserver {

class Stoerungen {
 public:
  // Answer with this status and {"error": code}.
  struct FehlerAntwort {
    int status = 500;
    std::string code;
    std::vector<std::int64_t> fehlend;  // the "missing" chunk numbers of the answer; none when empty
  };
  // Shut the connection down without an answer, before anything is done.
  struct Trennen {};
  // Store the chunk, then shut the connection down without an answer.
  struct SpeichernUndTrennen {};
  using ChunkStoerung = std::variant<std::monostate, FehlerAntwort, Trennen, SpeichernUndTrennen>;
  using RoutenStoerung = std::variant<std::monostate, FehlerAntwort, Trennen>;

  void setzeChunkFehler(int anzahl, int status, std::string code, std::optional<std::int64_t> nurChunk);
  void setzeTrennen(int anzahl, std::optional<std::int64_t> nurChunk);
  void setzeSpeichernUndTrennen(int anzahl, std::optional<std::int64_t> nurChunk);
  void setzeRoutenFehler(Route route, int anzahl, int status, std::string code,
                         std::vector<std::int64_t> fehlend = {});
  void setzeRoutenTrennen(Route route, int anzahl);
  void setze401(int anzahl);
  void setzeRefreshFehler(int anzahl, int status);
  void setzeVerzoegerung(std::string praefix, std::chrono::milliseconds dauer);
  void setzeZurueck();

  // Each of these uses up one occurrence of its fault when it applies.
  [[nodiscard]] ChunkStoerung nimmChunkStoerung(std::int64_t chunk);
  [[nodiscard]] RoutenStoerung nimmRoutenStoerung(Route route);
  [[nodiscard]] bool nimm401();
  [[nodiscard]] std::optional<int> nimmRefreshFehler();

  [[nodiscard]] std::chrono::milliseconds verzoegerungFuer(std::string_view pfad) const;

  // An outage, as a server that restarts or a proxy in front of it would show one: for `dauer` from now,
  // every request is refused with `status` and {"error": code}, or, without a status, its connection is
  // shut down without an answer. A duration of 0 ends it. The outage's own lock; see stoerungen_ausfall.cpp.
  void setzeAusfall(std::chrono::milliseconds dauer, std::optional<int> status, std::string code);
  // The outage's answer for a request arriving now (nothing when there is none), counting the request.
  [[nodiscard]] RoutenStoerung nimmAusfall();
  struct AusfallStand {
    std::chrono::milliseconds rest{0};  // until the outage ends; 0 when there is none
    int anfragen = 0;                   // requests it met since it was set
  };
  [[nodiscard]] AusfallStand ausfallStand() const;

  // Holding chunks: the next `anzahl` chunk PUTs (only those for `nurChunk`, if given) wait once their
  // body has arrived, before the chunk is stored and answered, until gibFrei, a reset or the server's end.
  // Their bytes have left the client; the chunk is not accepted yet.
  void setzeHalten(int anzahl, std::optional<std::int64_t> nurChunk);
  // Called by a chunk PUT whose body has arrived: waits while it is to be held.
  void halteFallsVerlangt(std::int64_t chunk);
  [[nodiscard]] int gehalten() const;  // chunk PUTs waiting now
  void gibFrei();                      // lets every waiting chunk PUT go on
  // The server ends: nothing waits any more, and nothing will.
  void beendeHalten();

 private:
  // A fault for the next `anzahl` matching chunk requests.
  struct ChunkRegel {
    int anzahl = 0;
    std::optional<std::int64_t> nurChunk;
    [[nodiscard]] bool nimm(std::int64_t chunk);
  };
  struct RoutenRegeln {
    int fehler = 0;
    FehlerAntwort antwort;
    int trennen = 0;
  };
  static constexpr std::size_t kRouten = 3;

  mutable std::mutex mu_;
  ChunkRegel fehlerRegel_;
  FehlerAntwort fehler_;
  ChunkRegel trennRegel_;
  ChunkRegel speichernUndTrennenRegel_;
  std::array<RoutenRegeln, kRouten> routen_{};
  int anzahl401_ = 0;
  int refreshFehler_ = 0;
  int refreshStatus_ = 500;
  std::map<std::string, std::chrono::milliseconds, std::less<>> verzoegerungen_;

  // The outage and the held chunks, each under a lock of its own (a held request waits on its lock's
  // condition, which must not block the other faults).
  void setzeAusfallUndHaltenZurueck();
  mutable std::mutex ausfallMu_;
  std::optional<std::chrono::steady_clock::time_point> ausfallBis_;
  std::optional<int> ausfallStatus_;
  std::string ausfallCode_;
  int ausfallAnfragen_ = 0;
  mutable std::mutex haltMu_;
  std::condition_variable haltFrei_;
  ChunkRegel haltRegel_;
  int gehalten_ = 0;
  std::uint64_t freigaben_ = 0;  // counts gibFrei and resets: a waiting request goes on when it changes
  bool haltenBeendet_ = false;
};

}  // namespace dervo::devserver
