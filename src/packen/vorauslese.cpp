#include "packen/vorauslese.hpp"

#include <dirent.h>

#include <algorithm>

#include "packen/gzip.hpp"

namespace dervo::packen {

Vorauslese::Vorauslese(unsigned faeden) : vorleser_(faeden, kVorausDateien) {}

bool Vorauslese::Vor(std::size_t ebene, int fd, const Ordnerliste& liste, std::size_t j) {
  if (ebene_ != ebene || bis_ < j) {
    Verwirf();
    ebene_ = ebene;
    bis_ = j;
  }
  // They go in batches: until half of them are taken, the threads have enough to do.
  if (vorgemerkt_.size() <= kVorausDateien / 2) {
    std::size_t frei = vorleser_.Frei();
    const std::size_t vorher = vorgemerkt_.size();
    // Up to the next entry that may be a folder: the walk does not leave the folder before it has taken
    // what it handed over.
    for (; bis_ < liste.eintraege.size(); ++bis_) {
      const Eintrag& x = liste.eintraege[bis_];
      if (x.typ == DT_DIR || x.typ == DT_UNKNOWN) break;
      if (x.typ != DT_REG) continue;
      if (frei == 0) break;
      vorleser_.Gib(fd, liste.Name(x));
      vorgemerkt_.push_back(bis_);
      --frei;
    }
    if (vorgemerkt_.size() > vorher) vorleser_.Los();
  }
  if (vorgemerkt_.empty() || vorgemerkt_.front() != j) return false;
  vorgemerkt_.pop_front();
  return true;
}

Vorgelesen& Vorauslese::Nimm() {
  return vorleser_.Nimm();
}

void Vorauslese::Verwirf() {
  for (; !vorgemerkt_.empty(); vorgemerkt_.pop_front())
    (void)vorleser_.Nimm();
}

unsigned VorleseFaeden() {
  // Reading ahead pays where there are processors to spare for it.
  const unsigned kerne = GzipFaeden({});
  return kerne > 1 ? std::min(kerne, 4u) : 0;
}

}  // namespace dervo::packen
