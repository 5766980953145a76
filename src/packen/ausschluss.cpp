/*
 * Tracks the walk's folder depth beside a stack of non-empty .gitignore lists tagged with their
 * depth, so leaving a folder pops the top only when it belongs to that folder.
 */
#include "packen/ausschluss.hpp"

namespace dervo::packen {

void Ausschluss::Betritt(MusterListe gitignore) {
  ++tiefe_;
  if (!gitignore.Leer()) stapel_.push_back({std::move(gitignore), tiefe_});
}

void Ausschluss::Verlasse() {
  if (tiefe_ == 0) return;
  if (!stapel_.empty() && stapel_.back().tiefe == tiefe_) stapel_.pop_back();
  --tiefe_;
}

bool Ausschluss::Ausgeschlossen(std::string_view pfad, bool istOrdner) const {
  if (Leer()) return false;
  const std::size_t schraeg = pfad.rfind('/');
  const std::string_view name = schraeg == std::string_view::npos ? pfad : pfad.substr(schraeg + 1);
  // The first source with any match decides; the reverse loop makes deeper .gitignore files shadow
  // shallower ones.
  const Muster* m = befehlszeile_.Letztes(pfad, name, istOrdner);
  for (auto it = stapel_.rbegin(); m == nullptr && it != stapel_.rend(); ++it)
    m = it->liste.Letztes(pfad, name, istOrdner);
  if (m == nullptr) m = info_.Letztes(pfad, name, istOrdner);
  return m != nullptr && !m->Negiert();
}

}  // namespace dervo::packen
