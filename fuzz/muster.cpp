// Ignore patterns, as a .gitignore in a folder being packed brings them: the input up to its first NUL is
// the file, the NUL-separated rest the paths asked about. Whatever the patterns, matching ends, the
// shortcuts of a pattern and the candidate sets of a list decide as the plain steps do, the strict reading
// of a pattern file keeps exactly what the lenient one keeps or refuses, and Ausschluss follows the list.
#include <algorithm>

#include "hilfe.hpp"
#include "packen/ausschluss.hpp"
#include "packen/platzhalter.hpp"

using namespace dervo;
using namespace dervo::packen;
using dervo::fuzz::Pruefe;

namespace {

std::string_view letztesElement(std::string_view pfad) {
  const auto s = pfad.rfind('/');
  return s == std::string_view::npos ? pfad : pfad.substr(s + 1);
}

// git's steps for one pattern without any shortcut.
bool schrittweise(std::string_view p, std::string_view pfad, bool ordner) {
  if (p.starts_with('!')) p.remove_prefix(1);
  if (p.ends_with('/')) {
    if (!ordner) return false;
    p.remove_suffix(1);
  }
  if (p.find('/') == std::string_view::npos) return PasstPlatzhalter(p, letztesElement(pfad), false);
  if (p.starts_with('/')) p.remove_prefix(1);
  const std::size_t n = std::min(p.find_first_of("*?[\\"), p.size());
  return pfad.starts_with(p.substr(0, n)) && PasstPlatzhalter(p.substr(n), pfad.substr(n), true);
}

// A path as the walk gives it: relative, no empty element, no trailing "/".
bool istPfad(std::string_view p) {
  return !p.empty() && !p.starts_with('/') && !p.ends_with('/') && p.find("//") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text = fuzz::AlsText(daten, groesse);
  const std::size_t nul = std::min(text.find('\0'), text.size());
  const std::string_view datei = text.substr(0, nul);
  std::vector<std::string> pfade = fuzz::AlsWorte(text.substr(std::min(nul + 1, text.size())));
  pfade.push_back("a/b");

  const MusterListe liste = MusterListe::AusGitignore(datei, "");
  MusterListe streng;
  if (streng.NimmZeilen(datei)) {
    Pruefe(streng.Alle().size() == liste.Alle().size(), "streng gelesen bleiben dieselben Muster");
    for (std::size_t i = 0; i < liste.Alle().size(); ++i)
      Pruefe(streng.Alle()[i].Text() == liste.Alle()[i].Text(), "streng gelesen bleiben dieselben Muster");
  } else {
    Pruefe(streng.Leer(), "eine abgelehnte Musterdatei hinterlässt nichts");
  }

  Ausschluss ausschluss;
  ausschluss.Betritt(MusterListe::AusGitignore(datei, ""));
  for (const std::string& pfad : pfade) {
    if (!istPfad(pfad)) continue;
    const std::string_view name = letztesElement(pfad);
    for (bool ordner : {false, true}) {
      const Muster* gescannt = nullptr;
      for (auto it = liste.Alle().rbegin(); it != liste.Alle().rend(); ++it) {
        const bool passt = it->Passt(pfad, name, ordner);
        Pruefe(it->Lesbar(), "eine .gitignore behält nur lesbare Muster", it->Text());
        Pruefe(passt == schrittweise(it->Text(), pfad, ordner), "Abkürzungen entscheiden wie die Schritte",
               it->Text() + " / " + pfad);
        if (passt && gescannt == nullptr) gescannt = &*it;
      }
      Pruefe(liste.Letztes(pfad, name, ordner) == gescannt,
             "die Kandidaten finden das letzte passende Muster", pfad);
      Pruefe(ausschluss.Ausgeschlossen(pfad, ordner) == (gescannt != nullptr && !gescannt->Negiert()),
             "Ausschluss folgt der Liste", pfad);
    }
  }
  return 0;
}
