// The schedule of a file's chunks on its own, with a fake sender: how many are in flight, which are started
// after a failure, where accepted numbers arrive, and when they are saved.
#include "upload/verteilung.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace dervo::upload {
namespace {

using namespace std::chrono_literals;

std::vector<std::int64_t> bis(std::int64_t n) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = 0; i < n; ++i)
    v.push_back(i);
  return v;
}

TEST(Verteilung, FourInFlightAtMostEveryNumberOnceAndCollectedOnTheCallersThread) {
  std::atomic<int> imFlug = 0, hoechstens = 0;
  std::latch vierGleichzeitig(4);
  std::mutex mu;
  std::multiset<std::int64_t> gesendet;
  std::vector<std::int64_t> angenommen;
  const auto aufrufer = std::this_thread::get_id();
  bool immerAufrufer = true;
  const auto nummern = bis(10);
  Status s = Verteile(
      Context::Background(), nummern, 4,
      [&](const Context&, std::int64_t n) -> Status {
        int jetzt = ++imFlug;
        for (int alt = hoechstens; jetzt > alt && !hoechstens.compare_exchange_weak(alt, jetzt);) {
        }
        // The first four wait for each other, so that four really are in flight at once.
        if (n < 4) vierGleichzeitig.arrive_and_wait();
        {
          std::lock_guard lock(mu);
          gesendet.insert(n);
        }
        --imFlug;
        return {};
      },
      [&](std::int64_t n) {
        immerAufrufer = immerAufrufer && std::this_thread::get_id() == aufrufer;
        angenommen.push_back(n);
      });
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(hoechstens, 4);
  EXPECT_EQ(gesendet, std::multiset<std::int64_t>(nummern.begin(), nummern.end()));
  std::ranges::sort(angenommen);
  EXPECT_EQ(angenommen, nummern);
  EXPECT_TRUE(immerAufrufer);
}

TEST(Verteilung, TheFirstFailureWinsAndNothingStartsAfterIt) {
  // One worker: the order is fixed, so exactly 0 and 1 are accepted and 3 … 9 never start.
  std::vector<std::int64_t> gestartet, angenommen;
  const auto nummern = bis(10);
  Status s = Verteile(
      Context::Background(), nummern, 1,
      [&](const Context&, std::int64_t n) -> Status {
        gestartet.push_back(n);
        if (n == 2) return Fehlschlag("Teil 3 kaputt");
        return {};
      },
      [&](std::int64_t n) { angenommen.push_back(n); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Teil 3 kaputt");
  EXPECT_EQ(gestartet, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(angenommen, (std::vector<std::int64_t>{0, 1}));

  // Four workers: chunk 0 fails while 1 … 3 wait for the cancellation; their errors are dropped.
  std::atomic<int> gestartetViele = 0;
  std::latch alleDa(4);
  Status t = Verteile(
      Context::Background(), nummern, 4,
      [&](const Context& ctx, std::int64_t n) -> Status {
        ++gestartetViele;
        alleDa.arrive_and_wait();
        if (n == 0) return Fehlschlag("erster Fehler");
        while (!ctx.Beendet())
          std::this_thread::sleep_for(1ms);
        return Fehlschlag(*ctx.Grund());
      },
      [](std::int64_t) { ADD_FAILURE() << "nichts wurde angenommen"; });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "erster Fehler");
  EXPECT_EQ(gestartetViele, 4);
}

TEST(Verteilung, ACancelledCallerGetsItsReason) {
  Context ctx = Context::Background().MitAbbruch();
  std::atomic<int> gesendet = 0;
  Status s = Verteile(
      ctx, bis(6), 2,
      [&](const Context&, std::int64_t n) -> Status {
        ++gesendet;
        if (n == 1) ctx.Abbrechen();
        return {};
      },
      [](std::int64_t) {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrAbgebrochen));
  EXPECT_LT(gesendet, 6);
}

// Saves are coalesced: while one save is held, the workers go on, and every chunk accepted meanwhile lands in
// exactly one later save. With a long pause between saves, that is the last one, when the transfer ends.
TEST(Verteilung, ChunksAcceptedWhileASaveIsHeldLandInExactlyOneLaterSave) {
  const auto nummern = bis(20);
  std::atomic<int> gesendet = 0;
  std::latch ersteSicherung(1);
  std::vector<std::int64_t> genommen;                // the collecting thread's record
  std::vector<std::vector<std::int64_t>> gesichert;  // per save: what it added
  std::size_t bisher = 0;
  Status s = Verteile(
      Context::Background(), nummern, 4,
      [&](const Context&, std::int64_t n) -> Status {
        if (n != 0) ersteSicherung.wait();
        ++gesendet;
        return {};
      },
      [&](std::int64_t n) { genommen.push_back(n); },
      [&] {
        gesichert.emplace_back(genommen.begin() + static_cast<std::ptrdiff_t>(bisher), genommen.end());
        bisher = genommen.size();
        if (gesichert.size() == 1) {
          ersteSicherung.count_down();
          // Held until every other chunk has been accepted by its worker.
          while (gesendet < 20)
            std::this_thread::sleep_for(1ms);
        }
      },
      1h);
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_EQ(gesichert.size(), 2u);
  EXPECT_EQ(gesichert[0], std::vector<std::int64_t>{0});
  std::ranges::sort(gesichert[1]);
  EXPECT_EQ(gesichert[1], std::vector<std::int64_t>(nummern.begin() + 1, nummern.end()));
}

// Without a pause between saves, a save follows each batch the collecting thread takes; still every chunk is
// in exactly one save, and a transfer that ends by a failure saves what was accepted before it.
TEST(Verteilung, EveryAcceptedChunkIsSavedOnceAlsoWhenTheTransferFails) {
  std::vector<std::int64_t> genommen;
  std::multiset<std::int64_t> gesichert;
  std::size_t bisher = 0;
  Status s = Verteile(
      Context::Background(), bis(50), 4,
      [&](const Context&, std::int64_t n) -> Status {
        if (n == 37) return Fehlschlag("Teil 38 kaputt");
        return {};
      },
      [&](std::int64_t n) { genommen.push_back(n); },
      [&] {
        gesichert.insert(genommen.begin() + static_cast<std::ptrdiff_t>(bisher), genommen.end());
        bisher = genommen.size();
      },
      0ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(gesichert, std::multiset<std::int64_t>(genommen.begin(), genommen.end()));
  EXPECT_EQ(gesichert.count(37), 0u);
}

}  // namespace
}  // namespace dervo::upload
