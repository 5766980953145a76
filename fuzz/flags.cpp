// The command line: a tree shaped like the program's (inherited and local flags, aliases, argument rules,
// a group with sub-commands), whose handlers and completion callbacks only record what they are given, so
// nothing touches the network or the disk. The words of the input are run through the framework, including
// `__complete`; the same words give the same outcome a second time on the same tree.
#include <sstream>

#include "cli/command.hpp"
#include "hilfe.hpp"

using namespace dervo;
using namespace dervo::cli;
using dervo::fuzz::Pruefe;

namespace {

// Holds the flag targets, the record of the last handler that ran and both output streams, so the
// command tree built in the constructor writes only into this object.
struct Baum {
  std::string server, expires, name, shell;
  bool quiet = false, burn = false;
  std::string gelaufen;  // path of the command whose handler ran
  std::vector<std::string> argumente;
  std::ostringstream aus, err;
  Command wurzel;

  Baum() {
    // Every handler records the path of the command it ran for and its positional arguments, and
    // then succeeds.
    auto merke = [this](Command& c, const std::vector<std::string>& a) -> Status {
      gelaufen = c.Pfad();
      argumente = a;
      return {};
    };
    // Offers fixed values and the typed word itself, which may hold a tab or a line feed.
    auto vorschlaege = [](int direktive) {
      // Each completion callback returns the same four candidates, one with a tab-separated
      // description, one with a line feed and one built from the typed word, tagged with the given
      // directive bits.
      return [direktive](const Command&, const std::vector<std::string>&, std::string_view wort) {
        return Vorschlaege{
            {"30m\teine halbe Stunde", "7d", "zwei\nZeilen\tBeschreibung", std::string(wort) + "x"},
            direktive};
      };
    };
    // Builds a leaf command whose short text is derived from its usage, with the given argument
    // rule and the recording handler.
    auto kind = [&](std::string usage, ArgRegel regel) {
      auto k = std::make_unique<Command>();
      k->usage = std::move(usage);
      k->kurz = "Kurztext von " + k->usage;
      k->argumente = std::move(regel);
      k->ausfuehren = merke;
      return k;
    };

    wurzel.usage = "dervo [datei|ordner...]";
    wurzel.kurz = "Dateien und Ordner schnell teilen";
    wurzel.lang = "Lädt Dateien hoch.\nOrdner werden gepackt.";
    wurzel.version = "1.2.3";
    wurzel.argumente = BeliebigeArgumente();
    wurzel.argumentVorschlaege = vorschlaege(direktive::kStandard);
    wurzel.ausfuehren = merke;
    wurzel.stilleFehler = wurzel.stilleUsage = true;
    wurzel.VererbterTextFlag("server", 's', &server, "", "Profil oder Serveradresse",
                             vorschlaege(direktive::kKeineDateien));
    wurzel.VererbterSchalterFlag("quiet", 'q', &quiet, "nur den Link ausgeben");
    wurzel.TextFlag("expires", 'e', &expires, "", "Gültigkeitsdauer", vorschlaege(direktive::kKeineDateien));
    wurzel.SchalterFlag("burn", 'b', &burn, "Der Link verfällt nach einem Abruf");
    wurzel.TextFlag("name", 'n', &name, "", "Bezeichnung");
    // Help and completion output go to the two string streams, which Lauf empties before each run.
    wurzel.SetzeAusgabe(&aus, &err);

    std::vector<std::unique_ptr<Command>> kinder;
    kinder.push_back(kind("login <server>", GenauArgumente(1)));
    kinder.push_back(kind("logout", KeineArgumente()));
    kinder.push_back(kind("whoami", KeineArgumente()));
    auto list = kind("list", KeineArgumente());
    list->aliase = {"ls"};
    kinder.push_back(std::move(list));
    auto rm = kind("rm <push-id>...", MindestensArgumente(1));
    rm->aliase = {"delete"};
    rm->argumentVorschlaege = vorschlaege(direktive::kKeinLeerzeichen | direktive::kKeineDateien);
    kinder.push_back(std::move(rm));
    kinder.push_back(kind("resume", KeineArgumente()));
    kinder.push_back(kind("update", KeineArgumente()));
    auto completion = kind("completion", KeineArgumente());
    auto install = kind("install", KeineArgumente());
    install->TextFlag("shell", 0, &shell, "", "Shell, für die eingerichtet wird");
    completion->Hinzufuegen(std::move(install));
    for (const char* s : {"bash", "zsh", "fish"})
      completion->Hinzufuegen(kind(s, KeineArgumente()));
    kinder.push_back(std::move(completion));
    // geheim is hidden and gets a null argument rule, so both of these cases also pass through the
    // framework.
    auto geheim = kind("geheim", nullptr);
    geheim->versteckt = true;
    kinder.push_back(std::move(geheim));
    wurzel.HinzufuegenAlle(std::move(kinder));
  }

  struct Ausgang {
    bool ok;
    std::string fehler, aus, err, gelaufen;
    std::vector<std::string> argumente;
    std::string server, expires, name, shell;
    bool quiet, burn;
    bool operator==(const Ausgang&) const = default;
  };

  // Clears the streams and the handler record, then captures the status, both outputs and every
  // flag variable, so that two runs can be compared field by field.
  Ausgang Lauf(const std::vector<std::string>& worte) {
    aus.str("");
    err.str("");
    gelaufen.clear();
    argumente.clear();
    Status s = wurzel.Ausfuehren(Context::Background(), worte);
    return {s.has_value(), s ? "" : s.error().Text(),
            aus.str(),     err.str(),
            gelaufen,      argumente,
            server,        expires,
            name,          shell,
            quiet,         burn};
  }
};

// Checks the completion protocol: the answer ends with a line feed, its last line is a colon
// followed by digits, and without descriptions no candidate line holds a tab.
void pruefeVervollstaendigung(const std::string& aus, bool mitBeschreibung) {
  Pruefe(aus.ends_with('\n'), "die Antwort endet mit einem Zeilenvorschub", aus);
  std::string_view rest(aus);
  rest.remove_suffix(1);
  // When rest has no line feed, the whole text is the directive line; for "a\n:4", letzte is 2 and
  // the directive is ":4".
  const std::size_t letzte = rest.rfind('\n') + 1;  // npos + 1 == 0
  std::string_view direktive = rest.substr(letzte);
  Pruefe(direktive.size() >= 2 && direktive[0] == ':' &&
             direktive.substr(1).find_first_not_of("0123456789") == std::string_view::npos,
         "die letzte Zeile ist :<Direktive>", aus);
  if (!mitBeschreibung)
    Pruefe(rest.substr(0, letzte).find('\t') == std::string_view::npos, "ohne Beschreibung kein Tabulator",
           aus);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  // Words are split at NUL bytes, so the input "rm\0x" gives the words rm and x.
  const std::vector<std::string> worte = fuzz::AlsWorte(fuzz::AlsText(daten, groesse));
  // A fresh tree is built for each input, so no flag values carry over from one input to the next.
  Baum baum;
  const Baum::Ausgang erster = baum.Lauf(worte);

  // Both completion entry words must succeed and produce well-formed output; only __complete may
  // carry descriptions with tabs.
  if (!worte.empty() && (worte[0] == "__complete" || worte[0] == "__completeNoDesc")) {
    Pruefe(erster.ok, "die Vervollständigung scheitert nie", erster.fehler);
    pruefeVervollstaendigung(erster.aus, worte[0] == "__complete");
  }
  if (!erster.ok) Pruefe(!erster.fehler.empty(), "ein Fehler hat einen Text");

  // The argument rules hold for every handler that ran.
  const auto n = erster.argumente.size();
  if (erster.gelaufen == "dervo login") Pruefe(n == 1, "login bekommt genau ein Argument");
  if (erster.gelaufen == "dervo rm") Pruefe(n >= 1, "rm bekommt mindestens ein Argument");
  for (const char* k : {"dervo logout", "dervo whoami", "dervo list", "dervo resume", "dervo update",
                        "dervo completion", "dervo completion install"}) {
    if (erster.gelaufen == k) Pruefe(n == 0, "ein Kommando ohne Argumente bekommt keine", k);
  }

  // The same tree runs the same words again, and every field of the outcome, flags included, must
  // match.
  const Baum::Ausgang zweiter = baum.Lauf(worte);
  Pruefe(zweiter == erster, "ein zweiter Lauf mit denselben Worten endet gleich");
  return 0;
}
