// The outage and the held chunks of Stoerungen: faults that last a while instead of a number of requests.
#include <utility>

#include "devserver/stoerungen.hpp"

namespace dervo::devserver {

namespace {

// A held chunk goes on by itself after this, so that a test that forgets it cannot hang the server.
constexpr std::chrono::minutes kLaengstesHalten{5};

}  // namespace

void Stoerungen::setzeAusfall(std::chrono::milliseconds dauer, std::optional<int> status, std::string code) {
  std::lock_guard lock(ausfallMu_);
  // The request count starts again at 0 whenever an outage is set or ended.
  ausfallAnfragen_ = 0;
  if (dauer.count() <= 0) {
    ausfallBis_.reset();
    return;
  }
  // Uses steady_clock, so changes to the wall clock neither shorten nor lengthen the outage.
  ausfallBis_ = std::chrono::steady_clock::now() + dauer;
  ausfallStatus_ = status;
  ausfallCode_ = std::move(code);
}

Stoerungen::RoutenStoerung Stoerungen::nimmAusfall() {
  std::lock_guard lock(ausfallMu_);
  // Past the deadline, nothing is answered and nothing is counted, even though ausfallBis_ stays
  // set until the next setzeAusfall or reset.
  if (!ausfallBis_ || std::chrono::steady_clock::now() >= *ausfallBis_) return std::monostate{};
  ++ausfallAnfragen_;
  // Without a status, the outage drops the connection instead of answering.
  if (!ausfallStatus_) return Trennen{};
  FehlerAntwort antwort;
  antwort.status = *ausfallStatus_;
  antwort.code = ausfallCode_;
  return antwort;
}

Stoerungen::AusfallStand Stoerungen::ausfallStand() const {
  std::lock_guard lock(ausfallMu_);
  AusfallStand stand;
  stand.anfragen = ausfallAnfragen_;
  if (ausfallBis_) {
    const auto jetzt = std::chrono::steady_clock::now();
    if (jetzt < *ausfallBis_) {
      // Rounds up, so 0.4 ms still left shows as 1 ms, and rest is 0 only once the outage is over.
      stand.rest = std::chrono::ceil<std::chrono::milliseconds>(*ausfallBis_ - jetzt);
    }
  }
  return stand;
}

void Stoerungen::setzeHalten(int anzahl, std::optional<std::int64_t> nurChunk) {
  std::lock_guard lock(haltMu_);
  haltRegel_ = {anzahl, nurChunk};
}

void Stoerungen::halteFallsVerlangt(std::int64_t chunk) {
  std::unique_lock lock(haltMu_);
  // After beendeHalten nothing is held, and the hold count is not used up.
  if (haltenBeendet_ || !haltRegel_.nimm(chunk)) return;
  // Only a gibFrei or reset after this point releases the request, because the wait compares
  // against this snapshot.
  const std::uint64_t freigabe = freigaben_;
  ++gehalten_;
  // The predicate covers spurious wakeups. After kLaengstesHalten the request goes on even without
  // a release.
  haltFrei_.wait_for(lock, kLaengstesHalten, [&] { return freigaben_ != freigabe || haltenBeendet_; });
  --gehalten_;
}

int Stoerungen::gehalten() const {
  std::lock_guard lock(haltMu_);
  return gehalten_;
}

void Stoerungen::gibFrei() {
  {
    std::lock_guard lock(haltMu_);
    ++freigaben_;
  }
  haltFrei_.notify_all();
}

void Stoerungen::beendeHalten() {
  {
    std::lock_guard lock(haltMu_);
    haltenBeendet_ = true;
  }
  haltFrei_.notify_all();
}

void Stoerungen::setzeAusfallUndHaltenZurueck() {
  {
    std::lock_guard lock(ausfallMu_);
    ausfallBis_.reset();
    ausfallAnfragen_ = 0;
  }
  {
    std::lock_guard lock(haltMu_);
    haltRegel_ = {};
    // Bumping freigaben_ lets every waiting request go on. haltenBeendet_ is left as it is.
    ++freigaben_;
  }
  haltFrei_.notify_all();
}

}  // namespace dervo::devserver
