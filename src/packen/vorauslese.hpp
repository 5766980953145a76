// Which files the walk has read ahead, and their results in the walk's order. Before each entry of a folder
// the walk asks here: the regular files after it, up to the next entry that may be a folder, go to the
// Vorleser's threads in batches, and the walk takes each result when it comes to that file. Only files of
// the folder the walk is in are read ahead: they use its descriptor, which a folder further up may give up.
#pragma once

#include <cstddef>
#include <deque>

#include "packen/ordnerliste.hpp"
#include "packen/vorleser.hpp"

namespace dervo::packen {

// Files read ahead at most: with Vorleser::kHoechstens, 4 MiB. Many, so that the threads are woken once per
// 128 files rather than for every few.
inline constexpr std::size_t kVorausDateien = 256;

class Vorauslese {
 public:
  // `faeden` threads (at least one) read for it.
  explicit Vorauslese(unsigned faeden);

  // Before the walk takes entry `j` of `liste`, the listing of its `ebene`-th folder, open at `fd`: hands the
  // files after it to the threads. True when entry j was read ahead; its result is then taken with Nimm.
  [[nodiscard]] bool Vor(std::size_t ebene, int fd, const Ordnerliste& liste, std::size_t j);
  // The result of the entry Vor said yes to. Valid until the next call of Vor or Verwirf.
  [[nodiscard]] Vorgelesen& Nimm();
  // Drops everything handed over: the walk goes down into a folder (and reads them again on its way back).
  void Verwirf();

 private:
  std::deque<std::size_t> vorgemerkt_;  // the entries handed over, in order
  std::size_t ebene_ = 0;               // the folder they belong to
  std::size_t bis_ = 0;                 // where the next one is looked for
  Vorleser vorleser_;
};

// The threads that read ahead on this machine: none on a single processor.
[[nodiscard]] unsigned VorleseFaeden();

}  // namespace dervo::packen
