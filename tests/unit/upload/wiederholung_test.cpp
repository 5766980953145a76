// When an interrupted push is taken up again: the waits between rounds, the time counted from the first
// failure and anew after an accepted chunk, and which failures qualify at all.
#include "upload/wiederholung.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "api/errors.hpp"
#include "config/store.hpp"
#include "net/http.hpp"
#include "upload/uploader.hpp"

namespace dervo::upload {
namespace {

using namespace std::chrono_literals;
using Uhr = Wiederholung::Uhr;

struct Runde {
  std::chrono::milliseconds fehlschlag;             // when the round failed, from the start
  bool angenommen;                                  // a chunk was accepted in it
  std::optional<std::chrono::milliseconds> warten;  // the wait before the next; none: the time is used up
  std::chrono::milliseconds ende;                   // when the time is used up, from the start
};

void pruefe(std::chrono::seconds dauer, const std::vector<Runde>& runden) {
  const Uhr::time_point t0{};
  Wiederholung w(dauer);
  for (std::size_t i = 0; i < runden.size(); ++i) {
    SCOPED_TRACE(i);
    const Runde& r = runden[i];
    auto pause = w.NachFehlschlag(t0 + r.fehlschlag, r.angenommen);
    ASSERT_EQ(pause.has_value(), r.warten.has_value());
    if (!pause) continue;
    EXPECT_EQ(pause->warten, *r.warten);
    EXPECT_EQ(pause->ende, t0 + r.ende);
  }
}

TEST(Wiederholung, WaitsFiveSecondsThenDoublingUpToAMinute) {
  // Each round fails 1 s after its wait.
  pruefe(1h, {{0s, false, 5s, 1h},
              {6s, false, 10s, 1h},
              {17s, false, 20s, 1h},
              {38s, false, 40s, 1h},
              {79s, false, 60s, 1h},
              {140s, false, 60s, 1h}});
}

TEST(Wiederholung, TheTimeCountsFromTheFirstFailureAndTheLastWaitEndsWithIt) {
  pruefe(10s, {{3s, false, 5s, 13s},  // the first failure: the time runs until 13 s
               {8s, false, 5s, 13s},  // 10 s would pass the end
               {13s, false, std::nullopt, 13s}});
  pruefe(10s, {{0s, false, 5s, 10s}, {9500ms, false, 500ms, 10s}, {10001ms, false, std::nullopt, 0s}});
}

TEST(Wiederholung, AnAcceptedChunkStartsTheTimeAndTheWaitsAnew) {
  pruefe(30s, {{0s, false, 5s, 30s},
               {6s, false, 10s, 30s},
               {17s, false, 13s, 30s},
               // This round got chunks through before it failed: a first failure again.
               {40s, true, 5s, 70s},
               {46s, false, 10s, 70s},
               {57s, false, 13s, 70s},
               {70s, false, std::nullopt, 0s}});
}

TEST(Wiederholung, WithoutTimeNothingIsTriedAgain) {
  pruefe(0s, {{0s, false, std::nullopt, 0s}, {1s, true, std::nullopt, 0s}});
}

TEST(Wiederholung, OnlyFailuresWithoutAnswerOrWithAStatusOf500AndAboveQualify) {
  auto api = [](int status) { return api::NeuerAPIError(api::APIError{status, "x", "Nachricht", {}}); };
  const Error transport = Error::MitNutzlast("PUT \"u\": Verbindung abgebrochen", net::TransportFehler{7});
  struct Fall {
    std::string name;
    Error fehler;
    bool wiederholbar;
  };
  const Fall faelle[] = {
      {"ohne Antwort", transport, true},
      {"500", api(500), true},
      {"503", api(503), true},
      {"nach drei Versuchen",
       Error::Wrap("Teil 1 von \"a\" ließ sich nach 3 Versuchen nicht übertragen", api(502)), true},
      {"nach drei Versuchen ohne Antwort", Error::Wrap("Teil 1 …", transport), true},
      {"404", api(404), false},
      {"409", api(409), false},
      {"499", api(499), false},
      {"Erneuerung abgelehnt",
       Error::Wrap("nicht angemeldet: die Sitzung ist abgelaufen", config::ErrNichtAngemeldet), false},
      {"Datei fehlt", Error::MitNutzlast("fehlt", DateiFehlt{}, transport), false},
      {"Datei verändert", VeraendertFehler("a.bin"), false},
      {"Fehler der Maschine", OsFehler("schreiben", "/x", 28), false},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(Wiederholbar(f.fehler), f.wiederholbar) << f.name;
}

}  // namespace
}  // namespace dervo::upload
