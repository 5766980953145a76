// The shell's side of completion asks `__complete` with the words typed so far; the answer is one candidate
// per line (a description after a tab) and a last line ":<directive>".
#include <algorithm>
#include <optional>
#include <ostream>

#include "cli/auswahl.hpp"
#include "cli/flags.hpp"
#include "cli/standard_kommandos.hpp"

namespace dervo::cli {
namespace {

[[nodiscard]] std::string ersteZeile(std::string_view s) {
  return std::string(s.substr(0, s.find('\n')));
}

// The visible flags of `c` whose forms start with `wort`; flags already given are not offered again.
[[nodiscard]] Vorschlaege schlageFlagsVor(const Command& c, std::string_view wort) {
  std::vector<const Flag*> flags;
  for (const Flag& f : c.EigeneFlags())
    flags.push_back(&f);
  std::ranges::sort(flags, {}, &Flag::name);
  std::vector<const Flag*> geerbte = geerbteFlags(c);
  std::ranges::sort(geerbte, {}, &Flag::name);
  flags.insert(flags.end(), geerbte.begin(), geerbte.end());

  Vorschlaege v{{}, direktive::kKeineDateien};
  bool auchKurz = !wort.starts_with("--");
  for (const Flag* f : flags) {
    // A flag that takes many values is offered again.
    if (f->versteckt || (f->gesetzt && f->name != "help" && f->liste == nullptr)) continue;
    std::string beschreibung = "\t";
    beschreibung += ersteZeile(f->hilfe);
    std::string lang = "--" + f->name;
    if (lang.starts_with(wort)) v.kandidaten.push_back(lang + beschreibung);
    std::string kurz{'-', f->kurz};
    if (auchKurz && f->kurz != 0 && kurz.starts_with(wort)) v.kandidaten.push_back(kurz + beschreibung);
  }
  return v;
}

// "--name=prefix": the values of a text flag, each written with the flag in front as the shell expects.
[[nodiscard]] std::optional<Vorschlaege> schlageGleichWerteVor(const Command& c, const Zerlegung& z,
                                                               std::string_view wort) {
  std::size_t gleich = wort.find('=');
  if (!wort.starts_with("--") || gleich == std::string_view::npos) return std::nullopt;
  const Flag* f = findeFlag(c, wort.substr(2, gleich - 2));
  if (f == nullptr || f->art != FlagArt::Text) return std::nullopt;
  if (!f->vervollstaendigung) return Vorschlaege{};
  Vorschlaege v = f->vervollstaendigung(c, z.argumente, wort.substr(gleich + 1));
  for (std::string& k : v.kandidaten)
    k.insert(0, wort.substr(0, gleich + 1));
  return v;
}

// Sub-commands while no argument is given yet, then whatever the command offers for its arguments.
[[nodiscard]] Vorschlaege schlageArgumenteVor(const Command& c, const Zerlegung& z, std::string_view wort) {
  Vorschlaege v;
  if (z.argumente.empty()) {
    for (const Command* k : sichtbareKinder(c)) {
      v.direktive = direktive::kKeineDateien;
      if (k->Name().starts_with(wort)) v.kandidaten.push_back(k->Name() + "\t" + ersteZeile(k->kurz));
    }
  }
  if (c.argumentVorschlaege) {
    Vorschlaege eigene = c.argumentVorschlaege(c, z.argumente, wort);
    v.kandidaten.insert(v.kandidaten.end(), eigene.kandidaten.begin(), eigene.kandidaten.end());
    v.direktive = eigene.direktive;
  }
  return v;
}

[[nodiscard]] Vorschlaege sammle(Command& wurzel, const std::vector<std::string>& worte) {
  std::string_view wort = worte.empty() ? std::string_view() : std::string_view(worte.back());
  std::vector<std::string> davor(worte.begin(), worte.empty() ? worte.end() : worte.end() - 1);
  Auswahl a = waehleKommando(wurzel, std::move(davor));
  const Command& c = *a.kommando;
  // Forgiving: a half-typed line is not an error, and never fails.
  Zerlegung z = zerlegeWorte(*a.kommando, a.rest, true).value_or(Zerlegung{});

  if (!z.trenner && wort.starts_with('-')) {
    if (auto v = schlageGleichWerteVor(c, z, wort)) return *v;
    return schlageFlagsVor(c, wort);
  }
  if (z.offen != nullptr) {
    if (!z.offen->vervollstaendigung) return {};
    return z.offen->vervollstaendigung(c, z.argumente, wort);
  }
  return schlageArgumenteVor(c, z, wort);
}

}  // namespace

std::unique_ptr<Command> vervollstaendigungsKommando(std::string name, bool mitBeschreibung) {
  auto k = std::make_unique<Command>();
  k->usage = name + " [Wort]...";
  k->kurz = "Vorschläge für die Vervollständigung in der Shell";
  k->versteckt = true;
  k->ausfuehren = [mitBeschreibung](Command& selbst, const std::vector<std::string>& worte) -> Status {
    Vorschlaege v = sammle(wurzelVon(selbst), worte);
    std::ostream& o = selbst.Aus();
    for (const std::string& kandidat : v.kandidaten) {
      // The shells read one candidate per line: a value with a line feed cannot be offered as it is, and a
      // part of it would be another value. A description keeps its first line.
      if (kandidat.substr(0, kandidat.find('\t')).find('\n') != std::string::npos) continue;
      std::string zeile = ersteZeile(kandidat);
      if (!mitBeschreibung) zeile.resize(std::min(zeile.size(), zeile.find('\t')));
      o << zeile << '\n';
    }
    o << ':' << v.direktive << '\n';
    return {};
  };
  return k;
}

}  // namespace dervo::cli
