/*
 * Keeps one process-wide list of paths, guarded by a mutex and keyed by number. Each NotausMarke
 * adds its path when built and takes it off in Loese or its destructor; a moved-from marker holds
 * 0 and owns nothing. NotausUebergib sets the soft mode and drops markers under the same lock, so
 * NotausSignal sees both changes or neither.
 */
#include "base/notaus.hpp"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

namespace dervo {

namespace {

struct Liste {
  std::mutex mu;
  // Numbering starts at 1 because a nummer_ of 0 means the marker holds no entry.
  std::uint64_t naechste = 1;
  std::map<std::uint64_t, std::string> pfade;
  bool sanft = false;
  bool signalGekommen = false;
};

Liste& liste() {
  static Liste l;
  return l;
}

}  // namespace

NotausMarke::NotausMarke(std::string pfad) {
  Liste& l = liste();
  std::lock_guard lock(l.mu);
  nummer_ = l.naechste++;
  l.pfade.emplace(nummer_, std::move(pfad));
}

NotausMarke::NotausMarke(NotausMarke&& o) noexcept : nummer_(std::exchange(o.nummer_, 0)) {}

NotausMarke& NotausMarke::operator=(NotausMarke&& o) noexcept {
  if (this != &o) {
    Loese();
    nummer_ = std::exchange(o.nummer_, 0);
  }
  return *this;
}

NotausMarke::~NotausMarke() {
  Loese();
}

void NotausMarke::Loese() {
  if (nummer_ == 0) return;
  Liste& l = liste();
  std::lock_guard lock(l.mu);
  l.pfade.erase(std::exchange(nummer_, 0));
}

void NotausUebergib(std::span<NotausMarke* const> marken) {
  Liste& l = liste();
  std::lock_guard lock(l.mu);
  l.sanft = true;
  for (NotausMarke* m : marken) {
    if (m != nullptr && m->nummer_ != 0) l.pfade.erase(std::exchange(m->nummer_, 0));
  }
}

bool NotausSignal() {
  Liste& l = liste();
  l.mu.lock();
  // Only the first signal in soft mode returns true; a second one falls through to the removal
  // below.
  if (l.sanft && !l.signalGekommen) {
    l.signalGekommen = true;
    l.mu.unlock();
    return true;
  }
  for (const auto& [nummer, pfad] : l.pfade)
    ::unlink(pfad.c_str());
  // The lock is kept: the process ends in a moment, and until then no hand-over may happen.
  return false;
}

}  // namespace dervo
