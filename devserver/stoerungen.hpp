// Faults that tests switch on: failing or dropped chunk requests, refused tokens, failing refreshes and
// delays. Every request handler asks here first; all methods are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dervo::devserver {

class Stoerungen {
 public:
  struct ChunkFehler {
    int status = 500;
    std::string code;
  };
  struct Trennen {};
  using ChunkStoerung = std::variant<std::monostate, ChunkFehler, Trennen>;

  void setzeChunkFehler(int anzahl, int status, std::string code, std::optional<std::int64_t> nurChunk);
  void setzeTrennen(int anzahl, std::optional<std::int64_t> nurChunk);
  void setze401(int anzahl);
  void setzeRefreshFehler(int anzahl, int status);
  void setzeVerzoegerung(std::string praefix, std::chrono::milliseconds dauer);
  void setzeZurueck();

  // Each of these uses up one occurrence of its fault when it applies.
  [[nodiscard]] ChunkStoerung nimmChunkStoerung(std::int64_t chunk);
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

  mutable std::mutex mu_;
  ChunkRegel fehlerRegel_;
  ChunkFehler fehler_;
  ChunkRegel trennRegel_;
  int anzahl401_ = 0;
  int refreshFehler_ = 0;
  int refreshStatus_ = 500;
  std::map<std::string, std::chrono::milliseconds, std::less<>> verzoegerungen_;
};

}  // namespace dervo::devserver
