#include "devserver/zaehler.hpp"

#include <algorithm>

namespace dervo::devserver {

int Statistik::Anfragen(std::string_view schluessel) const {
  auto it = anfragen.find(schluessel);
  return it == anfragen.end() ? 0 : it->second;
}

Zaehler::ImFlug::ImFlug(Zaehler& z) : z_(z) {
  std::lock_guard lock(z_.mu_);
  ++z_.chunksJetzt_;
  z_.stand_.maxChunksGleichzeitig = std::max(z_.stand_.maxChunksGleichzeitig, z_.chunksJetzt_);
}

Zaehler::ImFlug::~ImFlug() {
  std::lock_guard lock(z_.mu_);
  --z_.chunksJetzt_;
}

void Zaehler::zaehleAnfrage(std::string_view schluessel) {
  std::lock_guard lock(mu_);
  auto it = stand_.anfragen.find(schluessel);
  if (it == stand_.anfragen.end()) {
    stand_.anfragen.emplace(std::string(schluessel), 1);
  } else {
    ++it->second;
  }
}

void Zaehler::zaehleRefresh() {
  std::lock_guard lock(mu_);
  ++stand_.refreshAnfragen;
}

void Zaehler::merkeVerbindung(const std::string& adresse, int port) {
  std::lock_guard lock(mu_);
  if (verbindungen_.emplace(adresse, port).second) ++stand_.verbindungen;
}

Statistik Zaehler::statistik() const {
  std::lock_guard lock(mu_);
  return stand_;
}

void Zaehler::setzeZurueck() {
  std::lock_guard lock(mu_);
  stand_ = {};
  // Requests being handled now still end later; the high-water mark restarts from them.
  stand_.maxChunksGleichzeitig = chunksJetzt_;
  verbindungen_.clear();
}

}  // namespace dervo::devserver
