// `dervo completion`: prints the completion scripts or installs the one for the user's shell, and the
// completion callbacks of the root's flags and arguments.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "base/quote.hpp"
#include "cli/skripte.hpp"
#include "cmd/root.hpp"
#include "config/store.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

namespace {

// The base folders as the store finds its own: absolute, below the home folder when the variable is empty.
Result<std::string> datenBasis() {
  return config::XdgOrdner("XDG_DATA_HOME", ".local/share");
}

Result<std::string> konfigBasis() {
  return config::XdgOrdner("XDG_CONFIG_HOME", ".config");
}

// A word as the shell reads it back unchanged: as it is when it holds only characters no shell treats
// specially, else in single quotes, a quote inside written as '\''.
std::string fuerShell(std::string_view wort) {
  const bool schlicht = !wort.empty() && wort.find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789/._+-") == std::string_view::npos;
  return schlicht ? std::string(wort) : cli::InEinfachenAnfuehrungszeichen(wort);
}

struct Shell {
  std::string_view name;
  Result<std::string> (*basis)();
  std::string_view ordner;  // below the base: the folders the installation makes and keeps usable
  std::string_view datei;
  Status (*schreibe)(const cli::Command&, std::ostream&);
  std::string (*nachbereitung)(const std::string& ordner);  // nullptr: no hint
};

const Shell kShells[] = {
    {"bash", datenBasis, "bash-completion/completions", "dervo",
     [](const cli::Command& w, std::ostream& o) { return cli::SchreibeBashSkript(w, o, true); }, nullptr},
    {"zsh", datenBasis, "zsh/site-functions", "_dervo",
     [](const cli::Command& w, std::ostream& o) { return cli::SchreibeZshSkript(w, o, true); },
     [](const std::string& ordner) {
       return fmt::format(
           "Falls die Vervollständigung nicht greift, ergänze in ~/.zshrc vor `compinit`:\n  fpath=({} "
           "$fpath)",
           fuerShell(ordner));
     }},
    {"fish", konfigBasis, "fish/completions", "dervo.fish",
     [](const cli::Command& w, std::ostream& o) { return cli::SchreibeFishSkript(w, o, true); }, nullptr},
};

std::string moeglicheShells() {
  std::string text;
  const std::size_t n = std::size(kShells);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += i + 1 == n ? " und " : ", ";
    text += kShells[i].name;
  }
  return text;
}

Result<const Shell*> waehleShell(std::string_view gewaehlt) {
  std::string name(gewaehlt);
  if (name.empty()) {
    const char* shell = std::getenv("SHELL");
    if (shell != nullptr && *shell != '\0') name = Basisname(shell);
  }
  for (const Shell& s : kShells) {
    if (s.name == name) return &s;
  }
  if (!gewaehlt.empty()) {
    return Fehlschlag(ui::Fehler(ui::kExitEingabe,
                                 "dervo richtet die Vervollständigung nur für {} ein (gewählt: {}).",
                                 moeglicheShells(), OhneSteuerzeichen(gewaehlt)));
  }
  return Fehlschlag(ui::Fehler(ui::kExitEingabe,
                               "dervo konnte deine Shell nicht erkennen. Wähle sie mit --shell: {}.",
                               moeglicheShells()));
}

// The file a chain of symbolic links leads to (also when it does not exist yet), so that a link the user
// placed stays a link.
Result<std::string> folgeLinks(std::string pfad) {
  for (int schritt = 0; schritt < 40; ++schritt) {
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return pfad;
    char puffer[PATH_MAX];
    const ssize_t n = ::readlink(pfad.c_str(), puffer, sizeof puffer - 1);
    if (n < 0) return Fehlschlag(OsFehler("readlink", pfad, errno));
    std::string ziel(puffer, static_cast<std::size_t>(n));
    pfad = ziel.starts_with('/') ? SaeuberePfad(ziel) : VerbindePfad({Verzeichnis(pfad), ziel});
  }
  return Fehlschlag(OsFehler("open", pfad, ELOOP));
}

// The installation's own folders below `basis` that a umask of an earlier run left without their owner's
// rights get them back, from the top down so that each next one can be reached. A symbolic link or another
// user's folder is left as it is; a missing one is made later, usable.
void gibRechteZurueck(const std::string& basis, std::string_view ordner) {
  std::string pfad = basis;
  while (!ordner.empty()) {
    const std::size_t ende = std::min(ordner.find('/'), ordner.size());
    pfad = VerbindePfad({pfad, ordner.substr(0, ende)});
    ordner.remove_prefix(std::min(ende + 1, ordner.size()));
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IRWXU) == S_IRWXU) continue;
    (void)::chmod(pfad.c_str(), (st.st_mode & 07777) | S_IRWXU);
  }
}

mode_t neueDateiModus() {
  const mode_t maske = ::umask(022);
  ::umask(maske);
  return 0644 & ~maske;
}

// Replaces the script whole or not at all: a hidden temporary file beside it (the leading dot keeps zsh's
// compinit from reading it), renamed over it. An existing file keeps its permission bits.
Status schreibeSkriptDatei(const std::string& ziel, std::string_view inhalt) {
  auto echt = folgeLinks(ziel);
  if (!echt) return Fehlschlag(echt.error());
  const std::string ordner = Verzeichnis(*echt);
  if (Status s = ErstelleVerzeichnisse(ordner, 0755, /*mitUmask=*/true); !s) return s;
  mode_t modus = neueDateiModus();
  struct stat st {};
  if (::stat(echt->c_str(), &st) == 0) {
    modus = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return Fehlschlag(OsFehler("stat", *echt, errno));
  }
  std::string praefix = ".";
  praefix += Basisname(*echt);
  praefix += '.';
  auto datei = AtomareDatei::Neu(ordner, praefix, "", modus);
  if (!datei) return Fehlschlag(datei.error());
  if (Status s = datei->Schreibe(inhalt); !s) return s;
  if (Status s = datei->Commit(); !s) return s;
  const std::string temp = datei->Pfad();
  if (int e = datei->NimmSperre().Schliesse(); e != 0) {
    datei->Verwirf();
    return Fehlschlag(OsFehler("close", temp, e));
  }
  if (::rename(temp.c_str(), echt->c_str()) != 0) {
    const int e = errno;
    datei->Verwirf();
    return Fehlschlag(
        Error::MitNutzlast(fmt::format("rename {} {}: {}", temp, *echt, SystemText(e)), OsFehlerCode{e}));
  }
  return {};
}

Status richteVervollstaendigungEin(const cli::Command& wurzel, std::string_view gewaehlt, std::ostream& err) {
  auto shell = waehleShell(gewaehlt);
  if (!shell) return Fehlschlag(shell.error());
  auto basis = (*shell)->basis();
  if (!basis) return Fehlschlag(basis.error());
  const std::string ziel = SaeuberePfad(VerbindePfad({*basis, (*shell)->ordner, (*shell)->datei}));
  gibRechteZurueck(*basis, (*shell)->ordner);
  std::ostringstream skript;
  if (Status s = (*shell)->schreibe(wurzel, skript); !s) return s;
  if (Status s = schreibeSkriptDatei(ziel, skript.str()); !s) return s;

  err << fmt::format("Vervollständigung für {} liegt in {}.\n", (*shell)->name, ziel);
  if ((*shell)->nachbereitung != nullptr) err << (*shell)->nachbereitung(Verzeichnis(ziel)) << '\n';
  err << "Sie greift in einer neu gestarteten Shell.\n";
  return {};
}

std::unique_ptr<cli::Command> newSkriptCommand(const Shell& shell) {
  auto c = std::make_unique<cli::Command>();
  c->usage = shell.name;
  c->kurz = fmt::format("Skript für {} ausgeben", shell.name);
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [&shell](cli::Command& selbst, const std::vector<std::string>&) -> Status {
    return shell.schreibe(selbst.Wurzel(), selbst.Aus());
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newCompletionCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "completion";
  c->kurz = "Vervollständigung für die Shell";
  c->lang =
      "Mit `dervo completion install` bekommt deine Shell die Vervollständigung\n"
      "für Kommandos, Optionen und Profile. Die einzelnen Unterkommandos geben\n"
      "das Skript nur aus, etwa um es systemweit abzulegen.";
  // Alone it shows its help; a further word is a mistyped sub-command and fails.
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command& selbst, const std::vector<std::string>&) -> Status {
    selbst.SchreibeHilfe(selbst.Aus());
    return {};
  };

  auto install = std::make_unique<cli::Command>();
  install->usage = "install";
  install->kurz = "Vervollständigung für die eigene Shell einrichten";
  install->argumente = cli::KeineArgumente();
  install->TextFlag("shell", 0, &optionen().shell, "",
                    "Shell, für die eingerichtet wird: bash, zsh oder fish (Vorgabe: die laufende)");
  install->ausfuehren = [](cli::Command& selbst, const std::vector<std::string>&) -> Status {
    return richteVervollstaendigungEin(selbst.Wurzel(), optionen().shell, selbst.Err());
  };
  c->Hinzufuegen(std::move(install));
  for (const Shell& shell : kShells)
    c->Hinzufuegen(newSkriptCommand(shell));
  return c;
}

cli::Vorschlaege vervollstaendigeProfile(const cli::Command&, const std::vector<std::string>&,
                                         std::string_view) {
  cli::Vorschlaege v{{}, cli::direktive::kKeineDateien};
  auto store = config::DefaultStore();
  if (!store) return v;
  auto cfg = store->LoadConfig();
  if (!cfg) return v;
  // The map's order is the byte order of the keys. A name with a tab or a line feed cannot travel as one
  // candidate (the tab would start a description), so it is not offered.
  for (const auto& [name, profil] : cfg->Profiles) {
    if (!name.empty() && name.find_first_of("\t\n") == std::string::npos) v.kandidaten.push_back(name);
  }
  return v;
}

cli::Vorschlaege vervollstaendigeFristen(const cli::Command&, const std::vector<std::string>&,
                                         std::string_view) {
  return {{"30m\teine halbe Stunde", "24h\tein Tag", "7d\teine Woche", "never\tunbegrenzt"},
          cli::direktive::kKeineDateien};
}

cli::Vorschlaege VervollstaendigeRaten(const cli::Command&, const std::vector<std::string>&,
                                       std::string_view) {
  return {
      {"500k\t500 KiB pro Sekunde", "2M\t2 MiB pro Sekunde", "1G\t1 GiB pro Sekunde", "none\tohne Grenze"},
      cli::direktive::kKeineDateien};
}

cli::Vorschlaege VervollstaendigeDauern(const cli::Command&, const std::vector<std::string>&,
                                        std::string_view) {
  return {{"30s\t30 Sekunden", "10m\t10 Minuten", "2h\t2 Stunden"}, cli::direktive::kKeineDateien};
}

cli::Vorschlaege vervollstaendigePfade(const cli::Command&, const std::vector<std::string>&,
                                       std::string_view) {
  return {{}, cli::direktive::kStandard};
}

}  // namespace dervo::cmd
