// Help and usage text: aligned columns whose widths count code points, so umlauts do not shift them.
#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "base/quote.hpp"
#include "cli/auswahl.hpp"
#include "cli/command.hpp"
#include "cli/flags.hpp"

namespace dervo::cli {
namespace {

// Gap between the widest entry of a table and its text column.
constexpr std::size_t kAbstand = 3;

struct Zeile {
  std::string links;
  std::string text;
};

[[nodiscard]] std::size_t breiteVon(const std::vector<Zeile>& zeilen) {
  std::size_t breite = 0;
  for (const Zeile& z : zeilen)
    breite = std::max(breite, ZeichenAnzahl(z.links));
  return breite + kAbstand;
}

void schreibeTabelle(std::ostream& o, std::string_view titel, const std::vector<Zeile>& zeilen,
                     std::size_t breite) {
  if (zeilen.empty()) return;
  o << '\n' << titel << '\n';
  for (const Zeile& z : zeilen) {
    o << z.links;
    if (z.text.empty()) {
      o << '\n';
      continue;
    }
    o << std::string(breite - ZeichenAnzahl(z.links), ' ');
    // Later lines of a multi-line text start in the text column too.
    std::string_view rest = z.text;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
      o << rest.substr(0, nl) << '\n' << std::string(breite, ' ');
    }
    o << rest << '\n';
  }
}

[[nodiscard]] Zeile flagZeile(const Flag& f) {
  std::string links =
      f.kurz != 0 ? fmt::format("  -{}, --{}", f.kurz, f.name) : fmt::format("      --{}", f.name);
  if (f.art == FlagArt::Text) links += " string";
  std::string text = f.hilfe;
  if (!f.vorgabe.empty()) text += fmt::format(" (Vorgabe: {})", quote(f.vorgabe));
  return {std::move(links), std::move(text)};
}

[[nodiscard]] std::vector<Zeile> flagZeilen(std::vector<const Flag*> flags) {
  std::ranges::sort(flags, {}, &Flag::name);
  std::vector<Zeile> zeilen;
  for (const Flag* f : flags) {
    if (!f->versteckt) zeilen.push_back(flagZeile(*f));
  }
  return zeilen;
}

// The command's own flags as a run would see them: before the first run the built-in ones are not
// registered yet, but belong in the help all the same.
[[nodiscard]] std::vector<Zeile> eigeneFlagZeilen(const Command& c) {
  std::vector<const Flag*> flags;
  for (const Flag& f : c.EigeneFlags())
    flags.push_back(&f);
  Flag hilfe = hilfeFlag(c, nullptr);
  Flag version = versionFlag(c, nullptr);
  if (!hatEigenesFlag(c, "help")) flags.push_back(&hilfe);
  if (c.Eltern() == nullptr && !c.version.empty() && !hatEigenesFlag(c, "version")) flags.push_back(&version);
  return flagZeilen(std::move(flags));
}

[[nodiscard]] std::string aufrufZeile(const Command& c) {
  std::string zeile = c.Eltern() == nullptr ? c.usage : c.Eltern()->Pfad() + " " + c.usage;
  if (zeile.find("[Optionen]") == std::string::npos) zeile += " [Optionen]";
  return zeile;
}

[[nodiscard]] std::string_view ohneEndLeerraum(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

void Command::SchreibeHilfe(std::ostream& o) const {
  std::string_view text = ohneEndLeerraum(lang.empty() ? kurz : lang);
  if (!text.empty()) o << text << "\n\n";
  SchreibeUsage(o);
}

void Command::SchreibeUsage(std::ostream& o) const {
  std::vector<const Command*> kinder = sichtbareKinder(*this);
  o << "Aufruf:\n";
  // A command that only groups others has no call of its own to show.
  if (ausfuehren || kinder.empty()) o << "  " << aufrufZeile(*this) << '\n';
  if (!kinder.empty()) o << "  " << Pfad() << " [Kommando]\n";

  if (!aliase.empty()) {
    o << "\nAliase:\n  " << Name();
    for (const std::string& a : aliase)
      o << ", " << a;
    o << '\n';
  }

  std::vector<Zeile> kommandos;
  for (const Command* k : kinder)
    kommandos.push_back({"  " + k->Name(), k->kurz});
  schreibeTabelle(o, "Kommandos:", kommandos, breiteVon(kommandos));

  // Both flag tables share one text column.
  std::vector<Zeile> eigene = eigeneFlagZeilen(*this);
  std::vector<Zeile> globale = flagZeilen(geerbteFlags(*this));
  std::vector<Zeile> alle = eigene;
  alle.insert(alle.end(), globale.begin(), globale.end());
  std::size_t breite = breiteVon(alle);
  schreibeTabelle(o, "Optionen:", eigene, breite);
  schreibeTabelle(o, "Globale Optionen:", globale, breite);

  if (!kinder.empty()) o << "\nMehr zu einem Kommando: \"" << Pfad() << " [Kommando] --help\".\n";
}

}  // namespace dervo::cli
