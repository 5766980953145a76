// Request counters for tests: per route, per chunk, refreshes, chunk requests in flight and connections.
// All methods are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "devserver/server.hpp"

namespace dervo::devserver {

class Zaehler {
 public:
  // Marks one chunk request as being handled for as long as it lives.
  class ImFlug {
   public:
    explicit ImFlug(Zaehler& z);
    ImFlug(const ImFlug&) = delete;
    ImFlug& operator=(const ImFlug&) = delete;
    ~ImFlug();
    // Ends the mark before the request's end, for a request whose client learns its outcome earlier (a
    // connection cut in the handler). Idempotent.
    void beende();

   private:
    Zaehler& z_;
    bool beendet_ = false;
  };

  void zaehleAnfrage(std::string_view schluessel);
  void zaehleChunk(std::string_view uploadId, std::int64_t nummer);
  void zaehleChunkBytes(std::size_t bytes);
  void zaehleRefresh();
  void merkeVerbindung(const std::string& adresse, int port);
  [[nodiscard]] ImFlug chunkBeginnt() { return ImFlug(*this); }

  [[nodiscard]] Statistik statistik() const;
  void setzeZurueck();

 private:
  mutable std::mutex mu_;
  Statistik stand_;
  int chunksJetzt_ = 0;
  std::set<std::pair<std::string, int>> verbindungen_;
  std::chrono::steady_clock::time_point beginn_ = std::chrono::steady_clock::now();
};

}  // namespace dervo::devserver
