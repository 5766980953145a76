/*
 * Counted faults that request handlers consume one at a time. Each setter takes mu_ and replaces
 * the whole rule of its kind, and each nimm method lowers a counter only when it hands a fault
 * back. Chunk faults are checked in the order fail, drop, store-and-drop, and route faults fail
 * before drop, so one request uses up at most one fault. Delays are summed over every matching
 * prefix. The outage and the held chunks live under their own locks; setzeZurueck clears them too.
 */
#include "devserver/stoerungen.hpp"

#include <utility>

namespace dervo::devserver {

// routen_ is indexed by the Route value and kRouten is 3; this stops the build unless
// finalizePush, the last listed Route, indexes the third entry.
static_assert(static_cast<int>(Route::finalizePush) + 1 == 3, "one set of rules per route");

// A count of 0 or less never applies. With nurChunk set, only that chunk uses up a count: for {2,
// nurChunk 5}, chunk 4 gives false, chunk 5 twice gives true, and after that every chunk gives
// false.
bool Stoerungen::ChunkRegel::nimm(std::int64_t chunk) {
  if (anzahl <= 0 || (nurChunk && *nurChunk != chunk)) return false;
  --anzahl;
  return true;
}

void Stoerungen::setzeChunkFehler(int anzahl, int status, std::string code,
                                  std::optional<std::int64_t> nurChunk) {
  std::lock_guard lock(mu_);
  fehlerRegel_ = {anzahl, nurChunk};
  // The answer for chunk failures is shared by all matching chunks; its missing list is always
  // left empty.
  fehler_ = {status, std::move(code), {}};
}

void Stoerungen::setzeTrennen(int anzahl, std::optional<std::int64_t> nurChunk) {
  std::lock_guard lock(mu_);
  trennRegel_ = {anzahl, nurChunk};
}

void Stoerungen::setzeSpeichernUndTrennen(int anzahl, std::optional<std::int64_t> nurChunk) {
  std::lock_guard lock(mu_);
  speichernUndTrennenRegel_ = {anzahl, nurChunk};
}

void Stoerungen::setzeRoutenFehler(Route route, int anzahl, int status, std::string code,
                                   std::vector<std::int64_t> fehlend) {
  std::lock_guard lock(mu_);
  // at() throws std::out_of_range for a Route value outside 0..2 instead of writing past the
  // array.
  RoutenRegeln& regeln = routen_.at(static_cast<std::size_t>(route));
  regeln.fehler = anzahl;
  // The answer is replaced even when anzahl is 0, though it is then never handed out.
  regeln.antwort = {status, std::move(code), std::move(fehlend)};
}

void Stoerungen::setzeRoutenTrennen(Route route, int anzahl) {
  std::lock_guard lock(mu_);
  routen_.at(static_cast<std::size_t>(route)).trennen = anzahl;
}

void Stoerungen::setze401(int anzahl) {
  std::lock_guard lock(mu_);
  anzahl401_ = anzahl;
}

void Stoerungen::setzeRefreshFehler(int anzahl, int status) {
  std::lock_guard lock(mu_);
  refreshFehler_ = anzahl;
  refreshStatus_ = status;
}

void Stoerungen::setzeVerzoegerung(std::string praefix, std::chrono::milliseconds dauer) {
  std::lock_guard lock(mu_);
  // A duration of 0 or less removes the prefix. Setting the same prefix again replaces its delay
  // rather than adding to it.
  if (dauer.count() <= 0) {
    verzoegerungen_.erase(praefix);
  } else {
    verzoegerungen_[std::move(praefix)] = dauer;
  }
}

void Stoerungen::setzeZurueck() {
  std::lock_guard lock(mu_);
  fehlerRegel_ = {};
  trennRegel_ = {};
  speichernUndTrennenRegel_ = {};
  // Clears counts and answers of all three routes. refreshStatus_ keeps its value, but it is
  // unused while refreshFehler_ is 0.
  routen_ = {};
  anzahl401_ = 0;
  refreshFehler_ = 0;
  verzoegerungen_.clear();
  // This runs while mu_ is still held, so ausfallMu_ and haltMu_ are taken inside mu_.
  setzeAusfallUndHaltenZurueck();
}

Stoerungen::ChunkStoerung Stoerungen::nimmChunkStoerung(std::int64_t chunk) {
  std::lock_guard lock(mu_);
  // Each return stops the search, so the later rules keep their counts: with one failure and one
  // drop set for any chunk, the first PUT fails, and only the second is dropped.
  if (fehlerRegel_.nimm(chunk)) return fehler_;
  if (trennRegel_.nimm(chunk)) return Trennen{};
  if (speichernUndTrennenRegel_.nimm(chunk)) return SpeichernUndTrennen{};
  return std::monostate{};
}

Stoerungen::RoutenStoerung Stoerungen::nimmRoutenStoerung(Route route) {
  std::lock_guard lock(mu_);
  RoutenRegeln& regeln = routen_.at(static_cast<std::size_t>(route));
  // Failures are used up before drops; a drop count waits until the failure count reaches 0.
  if (regeln.fehler > 0) {
    --regeln.fehler;
    return regeln.antwort;
  }
  if (regeln.trennen > 0) {
    --regeln.trennen;
    return Trennen{};
  }
  return std::monostate{};
}

bool Stoerungen::nimm401() {
  std::lock_guard lock(mu_);
  if (anzahl401_ <= 0) return false;
  --anzahl401_;
  return true;
}

std::optional<int> Stoerungen::nimmRefreshFehler() {
  std::lock_guard lock(mu_);
  if (refreshFehler_ <= 0) return std::nullopt;
  --refreshFehler_;
  return refreshStatus_;
}

std::chrono::milliseconds Stoerungen::verzoegerungFuer(std::string_view pfad) const {
  std::lock_guard lock(mu_);
  std::chrono::milliseconds summe{0};
  // Delays add up: "/api" at 100 ms and "/api/uploads" at 200 ms make a path "/api/uploads/x" wait
  // 300 ms. An empty prefix matches every path.
  for (const auto& [praefix, dauer] : verzoegerungen_) {
    if (pfad.starts_with(praefix)) summe += dauer;
  }
  return summe;
}

}  // namespace dervo::devserver
