#include "handbuch.hpp"

#include <algorithm>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/quote.hpp"
#include "cli/auswahl.hpp"
#include "cli/flags.hpp"
#include "roff.hpp"

namespace dervo::handbuch {

namespace {

// What the argument "-" does: help keeps the push's usage line as it is, the page says it.
constexpr std::string_view kStandardeingabe =
    "Das Argument `-` liest die Standardeingabe bis zu ihrem Ende und sendet sie als eine Datei, etwa "
    "`pg_dump db | dervo -n db.sql -`. Sie heißt wie `--name`, wenn `-` das einzige Argument ist, sonst "
    "stdin; ein unterbrochener Upload daraus geht mit `dervo resume` weiter. Eine leere Standardeingabe "
    "(`dervo - </dev/null`) wird eine leere Datei; eine geschlossene (`dervo - <&-`) lehnt dervo ab. Eine "
    "Datei, die - heißt, sendet `dervo ./-`.";

// The commands below `c` that help shows, depth first, each level in the order of the help.
void sammleKommandos(const cli::Command& c, std::vector<const cli::Command*>& aus) {
  for (const cli::Command* k : cli::sichtbareKinder(c)) {
    aus.push_back(k);
    sammleKommandos(*k, aus);
  }
}

// A text of the tree as paragraphs: its line breaks stay line breaks of the source, an empty line starts a
// new paragraph.
void schreibeAbsaetze(std::string_view text, std::ostream& o) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view zeile = text.substr(0, nl);
    if (zeile.find_first_not_of(' ') == std::string_view::npos) {
      o << ".PP\n";
    } else {
      o << Textzeile(Fliesstext(zeile)) << '\n';
    }
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
}

// The call lines of a command, as its help writes them under "Aufruf:"; the command's own words in bold.
std::vector<std::string> aufrufe(const cli::Command& c) {
  std::vector<std::string> zeilen;
  const bool hatKinder = !cli::sichtbareKinder(c).empty();
  if (c.ausfuehren || !hatKinder) {
    const std::string name = c.Name();
    std::string rest = c.usage.substr(std::min(name.size(), c.usage.size()));
    if (rest.find("[Optionen]") == std::string::npos) rest += " [Optionen]";
    zeilen.push_back("\\fB" + Woertlich(c.Pfad()) + "\\fR" + Woertlich(rest));
  }
  if (hatKinder) zeilen.push_back("\\fB" + Woertlich(c.Pfad()) + "\\fR [Kommando]");
  return zeilen;
}

std::string flagMarke(const cli::Flag& f) {
  std::string marke;
  if (f.kurz != 0) marke = "\\fB" + Woertlich(std::string{'-', f.kurz}) + "\\fR, ";
  marke += "\\fB" + Woertlich("--" + f.name) + "\\fR";
  if (f.art == cli::FlagArt::Text) marke += " \\fIstring\\fR";
  return marke;
}

// The visible flags in the order of the help, each as a tagged paragraph.
void schreibeFlags(std::vector<const cli::Flag*> flags, std::ostream& o) {
  std::ranges::sort(flags, {}, &cli::Flag::name);
  for (const cli::Flag* f : flags) {
    if (f->versteckt) continue;
    std::string text = f->hilfe;
    if (!f->vorgabe.empty()) text += " (Vorgabe: " + quote(f->vorgabe) + ")";
    o << ".TP\n" << flagMarke(*f) << '\n' << Textzeile(Fliesstext(text)) << '\n';
  }
}

std::vector<const cli::Flag*> eigeneFlags(const cli::Command& c) {
  std::vector<const cli::Flag*> flags;
  for (const cli::Flag& f : c.EigeneFlags())
    flags.push_back(&f);
  return flags;
}

void schreibeKommando(const cli::Command& c, std::ostream& o) {
  o << ".SS\n" << Woertlich(c.Pfad()) << '\n';
  for (const std::string& zeile : aufrufe(c))
    o << Textzeile(zeile) << "\n.br\n";
  o << ".PP\n";
  // The short text is what the list of commands in the parent's help shows, the long one what the
  // command's own help shows; the page has room for both.
  schreibeAbsaetze(c.kurz, o);
  if (!c.lang.empty() && c.lang != c.kurz) {
    o << ".PP\n";
    schreibeAbsaetze(c.lang, o);
  }
  if (!c.aliase.empty()) {
    std::string namen = c.Name();
    for (const std::string& a : c.aliase)
      namen += ", " + a;
    o << ".PP\nAliase: \\fB" << Woertlich(namen) << "\\fR\n";
  }
  const auto flags = eigeneFlags(c);
  if (std::ranges::any_of(flags, [](const cli::Flag* f) { return !f->versteckt; })) {
    o << ".PP\nOptionen:\n";
    schreibeFlags(flags, o);
  }
  std::string globale;
  for (const cli::Flag* f : cli::geerbteFlags(c)) {
    if (f->versteckt) continue;
    globale += (globale.empty() ? "" : ", ") + std::string("\\fB") + Woertlich("--" + f->name) + "\\fR";
  }
  if (!globale.empty()) o << ".PP\nGlobale Optionen: " << globale << '\n';
}

}  // namespace

void SchreibeHandbuch(const cli::Command& wurzel, const Kopf& kopf, std::ostream& o) {
  std::vector<const cli::Command*> kommandos;
  sammleKommandos(wurzel, kommandos);

  o << ".\\\" The manual page of dervo, generated from its command tree at build time.\n";
  // The date is digits and hyphens (a date, not an option); the version a program name and version text.
  std::string datum;
  for (char c : kopf.datum) {
    if ((c >= '0' && c <= '9') || c == '-') datum += c;
  }
  o << ".TH DERVO 1 \"" << datum << "\" \"" << Woertlich(wurzel.Name() + " " + kopf.version)
    << "\" \"Benutzerbefehle\"\n";
  // Names of commands, options and files must not be split at a line's end.
  o << ".nh\n";

  o << ".SH NAME\n" << Woertlich(wurzel.Name()) << " \\- " << Textzeile(Fliesstext(wurzel.kurz)) << '\n';

  o << ".SH ÜBERSICHT\n";
  for (const std::string& zeile : aufrufe(wurzel))
    o << Textzeile(zeile) << "\n.br\n";
  for (const cli::Command* k : kommandos) {
    for (const std::string& zeile : aufrufe(*k))
      o << Textzeile(zeile) << "\n.br\n";
  }

  o << ".SH BESCHREIBUNG\n";
  schreibeAbsaetze(wurzel.lang.empty() ? wurzel.kurz : wurzel.lang, o);
  o << ".PP\n";
  schreibeAbsaetze(kStandardeingabe, o);

  o << ".SH OPTIONEN\n";
  schreibeFlags(eigeneFlags(wurzel), o);

  o << ".SH KOMMANDOS\n";
  for (const cli::Command* k : kommandos)
    schreibeKommando(*k, o);

  SchreibeUmfeld(o);
}

}  // namespace dervo::handbuch
