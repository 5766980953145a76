/*
 * Collects rows with control characters replaced, then writes them aligned. A first pass takes
 * each column's widest cell in code points, leaving out each row's last cell. A second pass pads
 * every other cell to that width plus abstand_.
 */
#include "ui/tabelle.hpp"

#include "base/quote.hpp"

namespace dervo::ui {

void Tabelle::Zeile(std::vector<std::string> zellen) {
  for (auto& z : zellen)
    z = OhneSteuerzeichen(z);
  zeilen_.push_back(std::move(zellen));
}

bool Tabelle::Schreibe(std::ostream& aus) const {
  std::vector<std::size_t> breiten;
  for (const auto& z : zeilen_) {
    for (std::size_t i = 0; i + 1 < z.size(); ++i) {
      if (breiten.size() <= i) breiten.resize(i + 1, 0);
      breiten[i] = std::max(breiten[i], ZeichenAnzahl(z[i]));
    }
  }
  for (const auto& z : zeilen_) {
    std::string zeile;
    for (std::size_t i = 0; i < z.size(); ++i) {
      zeile += z[i];
      if (i + 1 < z.size()) zeile.append(breiten[i] + abstand_ - ZeichenAnzahl(z[i]), ' ');
    }
    zeile += '\n';
    aus << zeile;
  }
  aus.flush();
  return static_cast<bool>(aus);
}

}  // namespace dervo::ui
