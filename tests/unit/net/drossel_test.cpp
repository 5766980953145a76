// The shared bandwidth limit: pieces, pace, order across takers, cancellation, and request bodies that draw
// from it. The clock is moved by the tests, so every time below is exact.
#include "net/drossel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

using namespace std::chrono_literals;
using Zeitpunkt = DrosselUhr::Zeitpunkt;
using std::chrono::nanoseconds;

// A clock that stands still until the test moves it. It knows who waits for which time, so the test can
// move it exactly when every taker waits, always to the earliest time one of them waits for.
class HandUhr final : public DrosselUhr {
 public:
  Zeitpunkt Jetzt() override {
    std::lock_guard l(mu_);
    return jetzt_;
  }

  bool WarteBis(const Context& ctx, Zeitpunkt bis) override {
    std::unique_lock l(mu_);
    auto platz = wartende_.insert(wartende_.end(), {bis, ctx.Token()});
    cv_.notify_all();
    const bool erreicht = cv_.wait(l, ctx.Token(), [&] { return jetzt_ >= bis; });
    wartende_.erase(platz);
    cv_.notify_all();
    return erreicht && !ctx.Beendet();
  }

  void Stelle(Zeitpunkt t) {
    std::lock_guard l(mu_);
    jetzt_ = t;
    cv_.notify_all();
  }

  // Forgets the takers that were done, before new ones start.
  void NeueRunde() {
    std::lock_guard l(mu_);
    fertig_ = 0;
  }

  // A taker thread says it is done.
  void Fertig() {
    std::lock_guard l(mu_);
    ++fertig_;
    cv_.notify_all();
  }

  // Waits until `nehmer` takers either wait for a time still ahead (and were not cancelled) or are done;
  // then the earliest of those times, or nothing when all are done. The minute is a guard against a hang,
  // no measurement.
  std::optional<Zeitpunkt> NaechsteZeit(std::size_t nehmer) {
    std::unique_lock l(mu_);
    const bool still = cv_.wait_for(l, 60s, [&] {
      for (const Wartender& w : wartende_) {
        if (w.bis <= jetzt_ || w.token.stop_requested()) return false;
      }
      return wartende_.size() + fertig_ == nehmer;
    });
    if (!still) throw std::runtime_error("die Nehmer kommen nicht zur Ruhe");
    std::optional<Zeitpunkt> erste;
    for (const Wartender& w : wartende_) {
      if (!erste || w.bis < *erste) erste = w.bis;
    }
    return erste;
  }

 private:
  struct Wartender {
    Zeitpunkt bis;
    std::stop_token token;
  };
  std::mutex mu_;
  std::condition_variable_any cv_;
  Zeitpunkt jetzt_{};
  std::list<Wartender> wartende_;
  std::size_t fertig_ = 0;
};

// A clock that jumps to whatever time is waited for: one taker runs through at once while the clock shows
// the time the limit made it take.
class SprungUhr final : public DrosselUhr {
 public:
  Zeitpunkt Jetzt() override {
    std::lock_guard l(mu_);
    return jetzt_;
  }
  bool WarteBis(const Context& ctx, Zeitpunkt bis) override {
    std::lock_guard l(mu_);
    if (ctx.Beendet()) return false;
    jetzt_ = std::max(jetzt_, bis);
    return true;
  }

 private:
  std::mutex mu_;
  Zeitpunkt jetzt_{};
};

// The time `bytes` take at `rate`, in whole nanoseconds rounded up.
nanoseconds zeitFuer(std::uint64_t bytes, std::uint64_t rate) {
  return nanoseconds((bytes * 1'000'000'000 + rate - 1) / rate);
}

TEST(Drossel, PiecesAreAnEighthOfTheRateAndAtMost64KiB) {
  const std::pair<std::uint64_t, std::uint64_t> faelle[] = {
      {1024, 128},         {8000, 1000},        {100000, 12500}, {524288, 65536}, {524295, 65536},
      {1ULL << 40, 65536}, {UINT64_MAX, 65536}, {0, 1},  // no rate at all still moves, a byte at a time
  };
  for (auto [rate, stueck] : faelle) {
    Drossel d(rate, std::make_shared<SprungUhr>());
    EXPECT_EQ(d.Stueck(), stueck) << rate;
  }
}

// One taker asking for more than a piece gets it piece by piece at the rate; after a pause nothing is saved
// up, and the fastest rate still moves.
TEST(Drossel, GrantsLargeRequestsPieceByPieceAtTheRate) {
  auto uhr = std::make_shared<HandUhr>();
  const Zeitpunkt t0 = uhr->Jetzt();
  Drossel d(8000, uhr);  // pieces of 1000 bytes, each holding the next back by 125 ms
  std::vector<Zeitpunkt> wartezeiten;
  {
    std::jthread nehmer([&] {
      EXPECT_TRUE(d.Nimm(Context::Background(), 3500));
      uhr->Fertig();
    });
    while (auto t = uhr->NaechsteZeit(1)) {
      wartezeiten.push_back(*t);
      uhr->Stelle(*t);
    }
  }
  EXPECT_EQ(wartezeiten, (std::vector<Zeitpunkt>{t0 + 125ms, t0 + 250ms, t0 + 375ms}));

  // A pause longer than the time owed: the next piece goes at once, the one after it waits its turn.
  uhr->Stelle(t0 + 10s);
  EXPECT_TRUE(d.Nimm(Context::Background(), 1000));
  EXPECT_EQ(uhr->Jetzt(), t0 + 10s);

  auto sprung = std::make_shared<SprungUhr>();
  Drossel schnell(UINT64_MAX, sprung);
  const Zeitpunkt s0 = sprung->Jetzt();
  EXPECT_TRUE(schnell.Nimm(Context::Background(), 10 * 65536 + 1));
  EXPECT_EQ(sprung->Jetzt() - s0, 10ns);  // a nanosecond per piece, rounded up from less
}

// Four takers that always want more take turns in the order they asked, each waiting for the pieces of the
// other three and no more; the pace is exactly the rate, and no 2-second window holds more than
// 2 · rate + one piece.
TEST(Drossel, FourTakersTakeTurnsInRequestOrderAtTheRate) {
  constexpr std::uint64_t kRate = 100000;  // pieces of 12500 bytes
  constexpr int kNehmer = 4, kRunden = 50;
  auto uhr = std::make_shared<HandUhr>();
  const Zeitpunkt t0 = uhr->Jetzt();
  Drossel d(kRate, uhr);
  // The limit is busy before anyone asks, so every first request waits and the order of asking is known.
  ASSERT_TRUE(d.Nimm(Context::Background(), d.Stueck()));

  struct Gewaehrt {
    int nehmer;
    Zeitpunkt zeit;
    std::uint64_t bytes;
  };
  std::mutex m;
  std::vector<Gewaehrt> gewaehrt{{-1, t0, d.Stueck()}};
  auto groesse = [&](int nehmer) { return d.Stueck() * static_cast<std::uint64_t>(nehmer + 1) / 4; };
  {
    std::vector<std::jthread> nehmer;
    for (int i = 0; i < kNehmer; ++i) {
      nehmer.emplace_back([&, i] {
        for (int r = 0; r < kRunden; ++r) {
          Status s = d.Nimm(Context::Background(), groesse(i));
          EXPECT_TRUE(s) << s.error().Text();
          std::lock_guard l(m);
          gewaehrt.push_back({i, uhr->Jetzt(), groesse(i)});
        }
        uhr->Fertig();
      });
      // The next taker starts only once this one waits: takers 0, 1, 2, 3 ask in this order.
      ASSERT_EQ(uhr->NaechsteZeit(static_cast<std::size_t>(i + 1)).has_value(), true);
    }
    while (auto t = uhr->NaechsteZeit(kNehmer))
      uhr->Stelle(*t);
  }

  ASSERT_EQ(gewaehrt.size(), 1u + kNehmer * kRunden);
  for (std::size_t k = 1; k < gewaehrt.size(); ++k) {
    // Strict turns: 0, 1, 2, 3, 0, 1, …
    EXPECT_EQ(gewaehrt[k].nehmer, static_cast<int>((k - 1) % kNehmer)) << k;
    // Each grant comes exactly when the bytes before it have been sent at the rate.
    EXPECT_EQ(gewaehrt[k].zeit - gewaehrt[k - 1].zeit, zeitFuer(gewaehrt[k - 1].bytes, kRate)) << k;
  }
  for (std::size_t k = 0; k < gewaehrt.size(); ++k) {
    std::uint64_t imFenster = 0;
    for (std::size_t j = k; j < gewaehrt.size() && gewaehrt[j].zeit < gewaehrt[k].zeit + 2s; ++j)
      imFenster += gewaehrt[j].bytes;
    EXPECT_LE(imFenster, 2 * kRate + d.Stueck()) << k;
  }
  // 1 575 000 bytes at 100 000 bytes per second; the last grant's own 12 500 bytes are still to be sent.
  EXPECT_EQ(gewaehrt.back().zeit - t0, 15625ms);
}

TEST(Drossel, CancellationEndsTheWaitAtOnceAndGivesThePieceBack) {
  auto uhr = std::make_shared<HandUhr>();
  const Zeitpunkt t0 = uhr->Jetzt();
  Drossel d(8000, uhr);  // pieces of 1000 bytes, 125 ms each
  ASSERT_TRUE(d.Nimm(Context::Background(), 1000));

  // A taker waits for t0 + 125 ms; cancelling ends its wait without the clock moving.
  const Context abbruch = Context::Background().MitAbbruch();
  std::optional<Status> ergebnis;
  {
    std::jthread nehmer([&] {
      ergebnis = d.Nimm(abbruch, 1000);
      uhr->Fertig();
    });
    ASSERT_EQ(uhr->NaechsteZeit(1), t0 + 125ms);
    abbruch.Abbrechen();
    EXPECT_EQ(uhr->NaechsteZeit(1), std::nullopt);
  }
  ASSERT_TRUE(ergebnis.has_value());
  ASSERT_FALSE(*ergebnis);
  EXPECT_TRUE(ergebnis->error().Is(ErrAbgebrochen));
  EXPECT_EQ(uhr->Jetzt(), t0);

  // Ended contexts are refused before anything is reserved: cancelled, or past their deadline.
  Status schon = d.Nimm(abbruch, 1);
  ASSERT_FALSE(schon);
  EXPECT_TRUE(schon.error().Is(ErrAbgebrochen));
  Status frist = d.Nimm(Context::Background().MitFrist(Context::Uhr::now() - 1s), 1);
  ASSERT_FALSE(frist);
  EXPECT_TRUE(frist.error().Is(ErrFristAbgelaufen));

  // The cancelled piece was given back: the next taker waits for 125 ms, not 250 ms. A taker cancelled
  // while another waits behind it keeps that one's turn where it is.
  const Context zweiterAbbruch = Context::Background().MitAbbruch();
  std::vector<Zeitpunkt> erhalten;
  uhr->NeueRunde();
  {
    std::jthread erster([&] {
      EXPECT_FALSE(d.Nimm(zweiterAbbruch, 1000));
      uhr->Fertig();
    });
    ASSERT_EQ(uhr->NaechsteZeit(1), t0 + 125ms);
    std::jthread zweiter([&] {
      EXPECT_TRUE(d.Nimm(Context::Background(), 1000));
      erhalten.push_back(uhr->Jetzt());
      uhr->Fertig();
    });
    ASSERT_EQ(uhr->NaechsteZeit(2), t0 + 125ms);
    zweiterAbbruch.Abbrechen();
    ASSERT_EQ(uhr->NaechsteZeit(2), t0 + 250ms);
    uhr->Stelle(t0 + 250ms);
    EXPECT_EQ(uhr->NaechsteZeit(2), std::nullopt);
  }
  EXPECT_EQ(erhalten, std::vector<Zeitpunkt>{t0 + 250ms});
}

// Reads `quelle` to its end with a buffer of `puffer` bytes; the size of every read in `stuecke`.
Result<std::string> leseAlles(Quelle& quelle, std::size_t puffer, std::vector<std::size_t>& stuecke) {
  std::string aus;
  std::string p(puffer, '\0');
  for (;;) {
    auto n = quelle.Lies(p);
    if (!n) return Fehlschlag(n.error());
    if (*n == 0) return aus;
    stuecke.push_back(*n);
    aus.append(p, 0, *n);
  }
}

TEST(GedrosselteQuelle, PassesTheBytesInPiecesAtTheRate) {
  const std::string inhalt = test::Muster(10000);
  for (std::size_t puffer : {std::size_t{65536}, std::size_t{300}}) {
    SCOPED_TRACE(puffer);
    auto uhr = std::make_shared<SprungUhr>();
    const Zeitpunkt t0 = uhr->Jetzt();
    Drossel d(8000, uhr);  // 1000-byte pieces, 125 ms each
    int aufrufe = 0;
    KoerperFunc koerper = Gedrosselt(test::KoerperAus(inhalt, &aufrufe), &d, Context::Background());
    // A body asked for anew (a repeated request) draws from the same limit again.
    for (std::uint64_t mal = 1; mal <= 2; ++mal) {
      auto k = koerper();
      ASSERT_TRUE(k);
      EXPECT_EQ(k->laenge, 10000);
      std::vector<std::size_t> stuecke;
      auto gelesen = leseAlles(*k->quelle, puffer, stuecke);
      ASSERT_TRUE(gelesen) << gelesen.error().Text();
      EXPECT_TRUE(*gelesen == inhalt);
      for (std::size_t n : stuecke)
        EXPECT_LE(n, std::min<std::size_t>(puffer, 1000));
      // Every byte but the last read's was paid for before the last read was granted.
      EXPECT_EQ(uhr->Jetzt() - t0, zeitFuer(mal * 10000 - stuecke.back(), 8000)) << mal;
    }
    EXPECT_EQ(aufrufe, 2);
  }

  // Without a limit the body is the caller's own, read without asking any clock.
  KoerperFunc frei = Gedrosselt(test::KoerperAus(inhalt), nullptr, Context::Background());
  auto k = frei();
  ASSERT_TRUE(k);
  std::vector<std::size_t> stuecke;
  auto gelesen = leseAlles(*k->quelle, 65536, stuecke);
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(stuecke, std::vector<std::size_t>{10000});
  Drossel d(8000, std::make_shared<SprungUhr>());
  EXPECT_FALSE(Gedrosselt(KoerperFunc{}, &d, Context::Background()));
}

TEST(GedrosselteQuelle, LimitsARequestBodyOnTheWire) {
  test::TestServer srv;
  srv.S().Put(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.Starte();
  constexpr std::uint64_t kRate = 1 << 20;  // pieces of 64 KiB
  const std::string inhalt = test::Muster(1'000'000);
  auto uhr = std::make_shared<SprungUhr>();
  const Zeitpunkt t0 = uhr->Jetzt();
  Drossel d(kRate, uhr);

  Anfrage a;
  a.methode = "PUT";
  a.url = srv.Url("/chunks/0");
  a.koerper = Gedrosselt(test::KoerperAus(inhalt), &d, Context::Background());
  auto antwort = Sende(Context::Background(), a, nullptr);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(antwort->status, 204);
  ASSERT_EQ(srv.Anfragen().size(), 1u);
  EXPECT_TRUE(srv.Anfragen()[0].koerper == inhalt);
  // Sent no faster than the rate: all bytes but the last piece were paid for first.
  EXPECT_GE(uhr->Jetzt() - t0, zeitFuer(inhalt.size() - d.Stueck(), kRate));
  EXPECT_LE(uhr->Jetzt() - t0, zeitFuer(inhalt.size(), kRate));
}

// A request whose body waits for the limit ends as soon as its context is cancelled, without waiting for
// the limit or for libcurl's next look at the context.
TEST(GedrosselteQuelle, CancellingARequestEndsItsWaitForTheLimit) {
  test::TestServer srv;
  srv.S().Put(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.Starte();
  auto uhr = std::make_shared<HandUhr>();
  const Zeitpunkt t0 = uhr->Jetzt();
  Drossel d(1024, uhr);  // pieces of 128 bytes
  const Context ctx = Context::Background().MitAbbruch();

  Anfrage a;
  a.methode = "PUT";
  a.url = srv.Url("/chunks/1");
  a.koerper = Gedrosselt(test::KoerperAus(test::Muster(1000)), &d, ctx);
  std::optional<Result<Antwort>> antwort;
  {
    std::jthread sender([&] {
      antwort = Sende(ctx, a, nullptr);
      uhr->Fertig();
    });
    // The first piece went at once; the second waits an eighth of a second that never comes.
    ASSERT_EQ(uhr->NaechsteZeit(1), t0 + 125ms);
    ctx.Abbrechen();
    EXPECT_EQ(uhr->NaechsteZeit(1), std::nullopt);
  }
  ASSERT_TRUE(antwort.has_value());
  ASSERT_FALSE(*antwort);
  EXPECT_TRUE(antwort->error().Is(ErrAbgebrochen)) << antwort->error().Text();
  EXPECT_EQ(uhr->Jetzt(), t0);
  // The server never got the body whole (it may have seen the part sent before the stop).
  for (const auto& g : srv.Anfragen())
    EXPECT_LT(g.koerper.size(), 1000u);
}

}  // namespace
}  // namespace dervo::net
