#include "upload/verteilung.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace dervo::upload {

namespace {

// What the workers and the collecting thread share, all under `mu`.
struct Gemeinsam {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t naechste = 0;         // index of the next number to start
  std::deque<std::int64_t> fertig;  // accepted, not yet handed to the caller
  std::optional<Error> ersterFehler;
  int laufend = 0;  // workers that have not ended
};

}  // namespace

Status Verteile(const Context& ctx, std::span<const std::int64_t> nummern, int arbeiter,
                const SendeFunc& sende, const AngenommenFunc& angenommen, const SichereFunc& sichere,
                std::chrono::nanoseconds abstand) {
  const Context transfer = ctx.MitAbbruch();
  Gemeinsam g;
  const int anzahl = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(std::max(arbeiter, 1)), nummern.size()));
  g.laufend = anzahl;

  auto arbeite = [&] {
    for (;;) {
      std::int64_t nummer;
      {
        std::lock_guard lock(g.mu);
        if (g.ersterFehler || transfer.Beendet() || g.naechste >= nummern.size()) break;
        nummer = nummern[g.naechste++];
      }
      Status s = sende(transfer, nummer);
      std::lock_guard lock(g.mu);
      if (!s) {
        if (!g.ersterFehler) {
          g.ersterFehler = s.error();
          transfer.Abbrechen();
        }
        break;
      }
      g.fertig.push_back(nummer);
      g.cv.notify_all();
    }
    std::lock_guard lock(g.mu);
    --g.laufend;
    g.cv.notify_all();
  };

  {
    std::vector<std::jthread> faeden;
    faeden.reserve(static_cast<std::size_t>(anzahl));
    for (int i = 0; i < anzahl; ++i)
      faeden.emplace_back(arbeite);

    // The collecting loop: takes the numbers as they come, and saves them when a save is due.
    using Uhr = std::chrono::steady_clock;
    bool offen = false;  // numbers taken but not saved
    Uhr::time_point naechsteSicherung = Uhr::now();
    auto sichereJetzt = [&](std::unique_lock<std::mutex>& lock) {
      naechsteSicherung = Uhr::now() + abstand;
      offen = false;
      lock.unlock();
      if (sichere) sichere();
      lock.lock();
    };
    std::unique_lock lock(g.mu);
    for (;;) {
      auto bereit = [&] { return !g.fertig.empty() || g.laufend == 0; };
      if (offen) {
        g.cv.wait_until(lock, naechsteSicherung, bereit);
      } else {
        g.cv.wait(lock, bereit);
      }
      while (!g.fertig.empty()) {
        std::int64_t nummer = g.fertig.front();
        g.fertig.pop_front();
        lock.unlock();
        angenommen(nummer);
        lock.lock();
        offen = true;
      }
      if (g.laufend == 0) break;
      if (offen && Uhr::now() >= naechsteSicherung) sichereJetzt(lock);
    }
    // Whatever ended the transfer, nothing taken stays unsaved.
    if (offen) sichereJetzt(lock);
  }  // joins the workers

  transfer.Abbrechen();
  if (g.ersterFehler) return Fehlschlag(*g.ersterFehler);
  if (auto grund = ctx.Grund()) return Fehlschlag(*grund);
  return {};
}

}  // namespace dervo::upload
