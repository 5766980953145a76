// Request counters for tests: per route, refreshes, chunk requests in flight and connections.
// All methods are thread-safe.
#pragma once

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

   private:
    Zaehler& z_;
  };

  void zaehleAnfrage(std::string_view schluessel);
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
};

}  // namespace dervo::devserver
