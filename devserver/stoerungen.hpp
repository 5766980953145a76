// Faults that tests switch on: failing or dropped requests on the upload routes, chunks stored without an
// answer, refused tokens, failing refreshes and delays. Every request handler asks here first; all methods
// are thread-safe.
#pragma once

#include <array>
#include <chrono>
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
};

}  // namespace dervo::devserver
