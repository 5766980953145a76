/*
 * Builds the `help` command. Running it looks up, from the root, the command its words name and
 * prints that command's help. Completing its arguments offers the visible children of the command
 * the earlier words name, each with its short text after a tab. Both walk the tree through
 * findeThema, so one unknown word makes help print a message plus the root's usage, and makes
 * completion offer nothing while still carrying the no-files directive.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

#include "base/quote.hpp"
#include "cli/auswahl.hpp"
#include "cli/standard_kommandos.hpp"

namespace dervo::cli {
namespace {

// The command the words name, starting at the root; nullptr when one of them names nothing.
[[nodiscard]] const Command* findeThema(const Command& wurzel, const std::vector<std::string>& worte) {
  // With no words the loop is skipped and the root itself is the topic, so a plain "help" shows
  // the program's help.
  const Command* c = &wurzel;
  for (const std::string& w : worte) {
    c = findeKind(*c, w);
    if (c == nullptr) return nullptr;
  }
  return c;
}

Status zeigeHilfe(Command& selbst, const std::vector<std::string>& worte) {
  const Command& wurzel = selbst.Wurzel();
  const Command* thema = findeThema(wurzel, worte);
  if (thema == nullptr) {
    selbst.Aus() << fmt::format("Unbekanntes Hilfethema {}.\n",
                                quote(fmt::format("{}", fmt::join(worte, " "))));
    wurzel.SchreibeUsage(selbst.Aus());
    return {};
  }
  thema->SchreibeHilfe(thema->Aus());
  return {};
}

[[nodiscard]] Vorschlaege schlageThemenVor(const Command& selbst, const std::vector<std::string>& worte,
                                           std::string_view wort) {
  Vorschlaege v{{}, direktive::kKeineDateien};
  const Command* thema = findeThema(selbst.Wurzel(), worte);
  if (thema == nullptr) return v;
  for (const Command* k : sichtbareKinder(*thema)) {
    if (k->Name().starts_with(wort)) v.kandidaten.push_back(k->Name() + "\t" + k->kurz);
  }
  return v;
}

}  // namespace

std::unique_ptr<Command> hilfeKommando() {
  auto k = std::make_unique<Command>();
  k->usage = "help [Kommando]";
  k->kurz = "Hilfe zu einem Kommando";
  k->lang = "Zeigt die Hilfe zu einem Kommando, ohne Angabe die des Programms.";
  k->ausfuehren = zeigeHilfe;
  k->argumentVorschlaege = schlageThemenVor;
  return k;
}

}  // namespace dervo::cli
