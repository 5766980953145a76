// The sections of the page that describe what the program does around its commands: how it ends, which files
// it keeps and which variables of its environment it reads.
#include <ostream>
#include <string_view>

#include "handbuch.hpp"
#include "roff.hpp"

namespace dervo::handbuch {

namespace {

// One tagged paragraph of a list. marke goes through Woertlich, so every hyphen in it becomes a
// minus sign. text goes through Fliesstext, so words in backticks come out bold and only
// option-like hyphens become minus signs.
struct Eintrag {
  std::string_view marke;  // literal, set in bold
  std::string_view text;   // prose
};

// The program's exit codes in the order the page lists them. The last tag groups three codes under
// one text, because each is 128 plus its signal's number: SIGHUP 1 gives 129, SIGINT 2 gives 130,
// SIGTERM 15 gives 143.
constexpr Eintrag kExitStatus[] = {
    {"0",
     "Erfolg. Auch `--help`, `--version`, `dervo resume` ohne unterbrochenen Upload und `dervo list` ohne "
     "Pushes enden mit 0."},
    {"1",
     "Ein Fehler: eine Meldung des Servers, ein Netz- oder Dateifehler, eine unbekannte Option oder eine "
     "falsche Zahl von Argumenten, eine im Browser abgelehnte oder nicht rechtzeitig bestätigte Anmeldung, "
     "`dervo rm` mit einem unbekannten Push; beim Vorbereiten ein Fehler der Maschine (ein voller "
     "Datenträger, ein Ein-/Ausgabefehler, zu wenig Speicher, zu viele offene Dateien). `dervo resume` endet "
     "auch mit 1, wenn es einen Push aufgeben musste, der sich nie mehr fertigstellen lässt, oder einen "
     "übersprang, dessen Profil jetzt auf einen anderen Server zeigt."},
    {"2",
     "Unbrauchbare Eingabe: `dervo` ohne Dateien, ein unbrauchbarer Wert für `--expires`, eine Datei oder "
     "ein Ordner, die sich nicht hochladen lassen, eine unbrauchbare Rate für `--limit-rate` oder Dauer für "
     "`--retry-for`, ein unlesbares Muster bei `-x` "
     "oder `--exclude-from` oder eine Musterdatei, die sich nicht lesen lässt, `-` bei `--dry-run`, `-` "
     "zweimal "
     "oder bei einem Terminal oder einer geschlossenen Standardeingabe, eine unbrauchbare Serveradresse bei "
     "`dervo login`, eine Serveradresse mit Benutzernamen oder Passwort bei `dervo login` oder `--server`, "
     "eine unbekannte Shell bei `dervo completion install`."},
    {"3",
     "Nicht angemeldet: für das gewählte Profil gibt es keine Anmeldung, oder der Server hat sie nicht "
     "erneuert. `dervo login <server>` meldet das Gerät wieder an."},
    {"4",
     "Der Upload wurde unterbrochen; `dervo resume` setzt ihn fort. Mit `--retry-for` erst, wenn die Zeit "
     "für neue Versuche abgelaufen ist. `dervo resume` endet auch mit 4, wenn es einen Push zurückstellen "
     "musste, weil der Ordner seines Archivs gerade nicht erreichbar war."},
    {"129, 130, 143",
     "Durch das Signal SIGHUP, SIGINT (Strg+C) oder SIGTERM beendet: 128 und die Nummer des Signals. Was der "
     "Server von einem Upload schon angenommen hat, bleibt gespeichert; `dervo resume` setzt ihn fort."},
};

// Each mark is a path written literally, with the variable name left unexpanded. The paragraph
// written right after this list names the defaults that apply when a variable is unset.
constexpr Eintrag kDateien[] = {
    {"$XDG_CONFIG_HOME/dervo/config.json",
     "Die Profile mit ihren Serveradressen und das Profil, das ohne `--server` gilt."},
    {"$XDG_CONFIG_HOME/dervo/credentials.json",
     "Die Anmeldung (Tokens und E-Mail-Adresse) je Profil; nur für den Besitzer lesbar."},
    {"$XDG_CACHE_HOME/dervo/uploads/",
     "Ein Upload-Zustand je unterbrochenem Push: welche Teile der Server schon hat. `dervo resume` liest "
     "ihn und löscht ihn, sobald der Push fertig ist."},
    {"$XDG_CACHE_HOME/dervo/archives/",
     "Die tar.gz-Archive gepackter Ordner und die Daten der Standardeingabe (`dervo -`), bis ihr Push fertig "
     "ist."},
    {"$XDG_DATA_HOME/bash-completion/completions/dervo",
     "Die Vervollständigung für bash, von `dervo completion install` abgelegt."},
    {"$XDG_DATA_HOME/zsh/site-functions/_dervo", "Die Vervollständigung für zsh, ebenso."},
    {"$XDG_CONFIG_HOME/fish/completions/dervo.fish", "Die Vervollständigung für fish, ebenso."},
};

// Several variables that share one meaning share one tag, joined by commas, so the page lists them
// as one entry rather than repeating the text.
constexpr Eintrag kUmgebung[] = {
    {"HOME",
     "Das Home-Verzeichnis; darunter liegen die Ordner, deren Variable fehlt oder leer ist. Fehlt HOME, gilt "
     "das der Benutzerdatenbank."},
    {"XDG_CONFIG_HOME", "Der Ordner der Einstellungen und Anmeldungen, ohne sie ~/.config."},
    {"XDG_CACHE_HOME", "Der Ordner der Upload-Zustände und Archive, ohne sie ~/.cache."},
    {"XDG_DATA_HOME",
     "Wohin `dervo completion install` die Skripte für bash und zsh legt, ohne sie ~/.local/share."},
    {"SHELL", "Die Shell, für die `dervo completion install` ohne `--shell` einrichtet."},
    {"http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY",
     "Ein Proxy für die Verbindungen zum Server."},
    {"no_proxy, NO_PROXY", "Adressen, die ohne Proxy erreicht werden; localhost, 127.0.0.1 und ::1 immer."},
    {"SSL_CERT_FILE, SSL_CERT_DIR",
     "Eine Datei oder ein Ordner mit den Zertifikaten, denen dervo bei HTTPS vertraut, statt denen des "
     "Systems."},
    {"TERM", "Ist sie dumb, zeichnet dervo keine Fortschrittsbalken, wie ohne Terminal."},
};

// A session: the commands literally, the comments as they would stand in a shell.
constexpr std::string_view kBeispiel[] = {
    "# Einmal anmelden: dervo zeigt eine Adresse und einen Code,",
    "# den man im Browser bestätigt.",
    "$ dervo login https://teilen.example.org",
    "",
    "# Eine Datei und einen Ordner als einen Push hochladen, eine Woche gültig;",
    "# auf der Standardausgabe steht nur der Link.",
    "$ dervo --expires 7d --name Urlaub bericht.pdf fotos/",
    "",
    "# Den Link in eine Variable, ohne Fortschrittsbalken.",
    "$ link=$(dervo -q notizen.txt)",
    "",
    "# Was ein anderes Programm ausgibt, höchstens 2 MiB je Sekunde;",
    "# für Skripte die Zusammenfassung als eine JSON-Zeile.",
    "$ pg_dump db | dervo --limit-rate 2M --json -n db.sql -",
    "",
    "# Einen Projektordner ohne das, was git auslässt, und ohne Abbilder;",
    "# vorher ansehen, was gesendet würde.",
    "$ dervo --dry-run --gitignore -x '*.iso' projekt/",
    "$ dervo --gitignore -x '*.iso' projekt/",
    "",
    "# Muster aus einer Datei; Ordner mit CACHEDIR.TAG nur mit dieser Datei.",
    "$ dervo --exclude-from muster.txt --exclude-caches ~/arbeit",
    "",
    "# Ein großer Upload, der Verbindungsabbrüche und Neustarts des Servers",
    "# übersteht: bis zu zwei Stunden ohne Fortschritt versucht er es neu.",
    "$ dervo --retry-for 2h film.mkv",
    "",
    "# Ein unterbrochener Upload geht dort weiter, wo er stand, mit der",
    "# Bandbreite, mit der er begann; -l none hebt sie auf.",
    "$ dervo resume",
    "",
    "# Die eigenen Pushes ansehen und einen löschen.",
    "$ dervo ls",
    "$ dervo rm <id>",
    "",
    "# Die Vervollständigung für die eigene Shell einrichten.",
    "$ dervo completion install",
};

// The auto parameter makes this a template, so each fixed-size array passes as a whole and is
// iterated with its own length. Each entry becomes .TP, then the bold mark on its own line, then
// the prose line.
void schreibeListe(std::string_view titel, const auto& eintraege, std::ostream& o) {
  // The title is written unescaped, so callers must pass plain words without backslashes or
  // leading dots.
  o << ".SH " << titel << '\n';
  // Only the prose gets Textzeile; the mark line always starts with \fB, so a dot or apostrophe in
  // a mark can never begin a request.
  for (const Eintrag& e : eintraege)
    o << ".TP\n\\fB" << Woertlich(e.marke) << "\\fR\n" << Textzeile(Fliesstext(e.text)) << '\n';
}

}  // namespace

// SchreibeHandbuch calls this last, so these sections follow KOMMANDOS in the fixed order exit
// status, files, environment, example.
void SchreibeUmfeld(std::ostream& o) {
  schreibeListe("EXIT-STATUS", kExitStatus, o);
  schreibeListe("DATEIEN", kDateien, o);
  // The .PP ends the indented paragraph of the last .TP entry, so this remark stands at the
  // section's left margin instead of under the final path.
  o << ".PP\nOhne die Variablen gelten ~/.config, ~/.cache und ~/.local/share.\n";
  schreibeListe("UMGEBUNG", kUmgebung, o);
  // .nf switches off filling, so each example line stays its own output line instead of being
  // joined. .RS 4 indents the whole block by 4.
  o << ".SH BEISPIEL\n.PP\n.nf\n.RS 4\n";
  // Every line goes through Woertlich: "--expires" keeps copyable minus signs, and '*.iso' gets
  // \(aq quotes. An empty entry becomes .sp, one blank line between the groups of commands.
  // Textzeile still guards any line that would begin with a dot or apostrophe.
  for (std::string_view zeile : kBeispiel)
    o << (zeile.empty() ? std::string(".sp") : Textzeile(Woertlich(zeile))) << '\n';
  // Undoes the indent and no-fill mode in reverse order of setting them, so text written after the
  // example is filled and placed at the normal margin again.
  o << ".RE\n.fi\n";
}

}  // namespace dervo::handbuch
