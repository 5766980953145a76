/*
 * Gathers incoming bytes into blocks of a fixed size (at least 1) and hands each full block to the
 * writer; leere passes on the last partial block. After the first failed write, ok_ stays false
 * and later data is skipped, so fuege and leere report that failure.
 */
#include "devserver/sammler.hpp"

#include <algorithm>
#include <utility>

namespace dervo::devserver {

Sammler::Sammler(std::size_t groesse, Schreiber schreibe)
    : groesse_(std::max<std::size_t>(groesse, 1)), schreibe_(std::move(schreibe)) {}

bool Sammler::schreibe(std::string_view block) {
  if (ok_ && !block.empty()) ok_ = schreibe_(block);
  return ok_;
}

bool Sammler::fuege(std::string_view daten) {
  while (ok_ && !daten.empty()) {
    // With size 4 and 10 bytes arriving into an empty buffer, two blocks go out directly and the
    // last 2 bytes wait in puffer_.
    if (puffer_.empty() && daten.size() >= groesse_) {
      // A whole block at hand needs no copy.
      if (!schreibe(daten.substr(0, groesse_))) break;
      daten.remove_prefix(groesse_);
      continue;
    }
    if (puffer_.capacity() < groesse_) puffer_.reserve(groesse_);
    std::size_t passt = std::min(daten.size(), groesse_ - puffer_.size());
    puffer_.append(daten.substr(0, passt));
    daten.remove_prefix(passt);
    if (puffer_.size() == groesse_) {
      static_cast<void>(schreibe(puffer_));
      puffer_.clear();
    }
  }
  return ok_;
}

bool Sammler::leere() {
  static_cast<void>(schreibe(puffer_));
  puffer_.clear();
  return ok_;
}

}  // namespace dervo::devserver
