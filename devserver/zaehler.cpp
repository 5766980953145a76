#include "devserver/zaehler.hpp"

#include <algorithm>
#include <utility>

namespace dervo::devserver {

int Statistik::Anfragen(std::string_view schluessel) const {
  auto it = anfragen.find(schluessel);
  return it == anfragen.end() ? 0 : it->second;
}

int Statistik::ChunkAnfragen(std::string_view uploadId, std::int64_t nummer) const {
  auto upload = chunkAnfragen.find(uploadId);
  if (upload == chunkAnfragen.end()) return 0;
  auto chunk = upload->second.find(nummer);
  return chunk == upload->second.end() ? 0 : chunk->second;
}

// The new count raises the high-water mark if it exceeds it. Both happen under one lock, so no
// concurrent start can be missed.
Zaehler::ImFlug::ImFlug(Zaehler& z) : z_(z) {
  std::lock_guard lock(z_.mu_);
  ++z_.chunksJetzt_;
  z_.stand_.maxChunksGleichzeitig = std::max(z_.stand_.maxChunksGleichzeitig, z_.chunksJetzt_);
}

Zaehler::ImFlug::~ImFlug() {
  beende();
}

void Zaehler::ImFlug::beende() {
  // std::exchange makes every call after the first a no-op. An explicit beende followed by the
  // destructor lowers the count once.
  if (std::exchange(beendet_, true)) return;
  std::lock_guard lock(z_.mu_);
  --z_.chunksJetzt_;
}

void Zaehler::zaehleAnfrage(std::string_view schluessel) {
  std::lock_guard lock(mu_);
  auto it = stand_.anfragen.find(schluessel);
  if (it == stand_.anfragen.end()) {
    stand_.anfragen.emplace(std::string(schluessel), 1);
  } else {
    ++it->second;
  }
}

void Zaehler::zaehleChunk(std::string_view uploadId, std::int64_t nummer) {
  std::lock_guard lock(mu_);
  auto upload = stand_.chunkAnfragen.find(uploadId);
  if (upload == stand_.chunkAnfragen.end())
    upload = stand_.chunkAnfragen.try_emplace(std::string(uploadId)).first;
  ++upload->second[nummer];
}

void Zaehler::zaehleChunkBytes(std::size_t bytes) {
  // Milliseconds since the last reset, divided by 100, select the bucket: 250 ms lands in bucket
  // 2. The clock is read before taking the lock.
  const auto zehntel =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - beginn_)
          .count() /
      100;
  std::lock_guard lock(mu_);
  stand_.chunkBytesProZehntel[zehntel] += static_cast<std::int64_t>(bytes);
}

void Zaehler::zaehleRefresh() {
  std::lock_guard lock(mu_);
  ++stand_.refreshAnfragen;
}

void Zaehler::merkeVerbindung(const std::string& adresse, int port) {
  std::lock_guard lock(mu_);
  // emplace reports false for a known (address, port) pair. So a keep-alive connection counts
  // once, however many requests it carries.
  if (verbindungen_.emplace(adresse, port).second) ++stand_.verbindungen;
}

Statistik Zaehler::statistik() const {
  std::lock_guard lock(mu_);
  return stand_;
}

void Zaehler::setzeZurueck() {
  std::lock_guard lock(mu_);
  beginn_ = std::chrono::steady_clock::now();
  stand_ = {};
  // Requests being handled now still end later; the high-water mark restarts from them.
  stand_.maxChunksGleichzeitig = chunksJetzt_;
  verbindungen_.clear();
}

}  // namespace dervo::devserver
