// Which entries of a folder being packed are left out: the command-line patterns, the .gitignore files of
// the folders on the way down and the root's .git/info/exclude, with git's precedence.
//
// The walk asks about every entry before it opens it, and does not descend into a folder that is left out:
// nothing below such a folder can be included again, just as in git. It calls Betritt when it goes into a
// folder (with that folder's .gitignore, or an empty list) and Verlasse when it has finished the folder.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "packen/muster_liste.hpp"

namespace dervo::packen {

class Ausschluss {
 public:
  // Leaves nothing out.
  Ausschluss() = default;
  // `befehlszeile`: -x and --exclude-from in command-line order, relative to the root; it takes precedence
  // over every other source.
  explicit Ausschluss(MusterListe befehlszeile) : befehlszeile_(std::move(befehlszeile)) {}

  // The root's .git/info/exclude: the lowest precedence.
  void SetzeInfoExclude(MusterListe liste) { info_ = std::move(liste); }

  // The walk enters a folder: the root first, before any of its entries is asked about. `gitignore`:
  // the patterns of the folder's .gitignore (its Basis the folder's path below the root), or an empty list.
  // Its patterns take precedence over those of every folder above.
  void Betritt(MusterListe gitignore);
  // The walk has finished the folder it entered last.
  void Verlasse();

  // Whether the entry `pfad` (relative to the root, without a trailing "/") is left out: the first source
  // with a matching pattern decides by its last matching one (a negated one includes), in this order: the
  // command line, the .gitignore files from the deepest folder up, .git/info/exclude. `istOrdner`: a
  // folder, not a link to one. Costs nothing when there are no patterns, and allocates nothing.
  [[nodiscard]] bool Ausgeschlossen(std::string_view pfad, bool istOrdner) const;

  // No pattern anywhere so far: nothing is left out.
  [[nodiscard]] bool Leer() const { return befehlszeile_.Leer() && info_.Leer() && stapel_.empty(); }

 private:
  struct Ebene {
    MusterListe liste;
    std::size_t tiefe;  // the folder level it belongs to, the root being 1
  };
  MusterListe befehlszeile_;
  MusterListe info_;
  std::vector<Ebene> stapel_;  // only the levels whose .gitignore holds patterns
  std::size_t tiefe_ = 0;
};

}  // namespace dervo::packen
