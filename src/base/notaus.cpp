#include "base/notaus.hpp"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

namespace dervo {

namespace {

struct Liste {
  std::mutex mu;
  std::uint64_t naechste = 1;
  std::map<std::uint64_t, std::string> pfade;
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

void NotausLoescheAlle() {
  Liste& l = liste();
  std::lock_guard lock(l.mu);
  for (const auto& [nummer, pfad] : l.pfade)
    ::unlink(pfad.c_str());
}

}  // namespace dervo
