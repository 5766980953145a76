#include "cmd/root.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "cmd/ausgang.hpp"
#include "cmd/push.hpp"
#include "cmd/signale.hpp"
#include "ui/exit.hpp"
#include "ui/progress.hpp"

namespace dervo::cmd {

Optionen& optionen() {
  static Optionen o;
  return o;
}

namespace {
std::string& versionSpeicher() {
  static std::string v = "unbekannt";
  return v;
}
}  // namespace

const std::string& VersionText() {
  return versionSpeicher();
}
void SetzeVersion(std::string text) {
  if (!text.empty()) versionSpeicher() = std::move(text);
}

namespace {
bool& paketSpeicher() {
  static bool ausPaket = false;
  return ausPaket;
}
}  // namespace

bool AusPaket() {
  return paketSpeicher();
}
void SetzeAusPaket(bool ausPaket) {
  paketSpeicher() = ausPaket;
}

namespace {
bool& eingabeGeschlossenSpeicher() {
  static bool geschlossen = false;
  return geschlossen;
}
}  // namespace

bool StandardeingabeGeschlossen() {
  return eingabeGeschlossenSpeicher();
}
void SetzeStandardeingabeGeschlossen(bool geschlossen) {
  eingabeGeschlossenSpeicher() = geschlossen;
}

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>();
  root->usage = "dervo [datei|ordner...]";
  root->kurz = "Dateien und Ordner schnell teilen";
  root->lang =
      "dervo lädt Dateien auf einen lumivex-Server und gibt einen Link zurück,\n"
      "den du weitergeben kannst. Ordner werden automatisch als tar.gz gepackt.\n"
      "\n"
      "Was in Ordnern nicht mitgehen soll, lassen -x/--exclude MUSTER (mehrfach) und --exclude-from DATEI\n"
      "aus: Muster wie in .gitignore, bezogen auf den gepackten Ordner.\n"
      "Beispiel: dervo -x '*.iso' -x build/ projekt\n"
      "\n"
      "--gitignore wendet jede .gitignore im Ordner und seine .git/info/exclude an wie git und lässt .git\n"
      "aus. Eine .gitignore oberhalb des Ordners und die globale Ausschlussdatei von git gelten nicht.\n"
      "Beispiel: dervo --gitignore -x '*.iso' projekt\n"
      "\n"
      "--exclude-caches packt von einem Ordner mit einer Datei CACHEDIR.TAG nur diese Datei.\n"
      "Beispiel: dervo --exclude-caches ~/projekte\n"
      "\n"
      "--dry-run zeigt, was gesendet würde, und sendet nichts. Beispiel: dervo --dry-run --gitignore projekt";
  root->version = VersionText();
  root->argumente = cli::BeliebigeArgumente();
  root->argumentVorschlaege = vervollstaendigePfade;
  root->stilleFehler = true;
  root->stilleUsage = true;
  root->ausfuehren = [](cli::Command& c, const std::vector<std::string>& args) -> Status {
    if (!args.empty()) return fuehrePushAus(c, args);
    c.SchreibeHilfe(c.Aus());
    return Fehlschlag(Ende(Fall::OhneArgumente));
  };

  Optionen& o = optionen();
  root->VererbterTextFlag("server", 's', &o.server, "",
                          "Profil oder Serveradresse, falls mehrere hinterlegt sind",
                          vervollstaendigeProfile);
  root->VererbterSchalterFlag("quiet", 'q', &o.quiet, "nur den Link ausgeben, für die Weiterverarbeitung");
  registerPushFlags(*root);

  std::vector<std::unique_ptr<cli::Command>> kinder;
  kinder.push_back(newLoginCommand());
  kinder.push_back(newLogoutCommand());
  kinder.push_back(newWhoamiCommand());
  kinder.push_back(newListCommand());
  kinder.push_back(newRemoveCommand());
  kinder.push_back(newResumeCommand());
  kinder.push_back(newUpdateCommand());
  kinder.push_back(newCompletionCommand());
  root->HinzufuegenAlle(std::move(kinder));
  return root;
}

int Execute(const std::vector<std::string>& args, std::ostream& aus, std::ostream& err,
            const Context& wurzel) {
  auto root = NewRootCommand();
  root->SetzeAusgabe(&aus, &err);
  Status s = root->Ausfuehren(wurzel, args);
  aus.flush();
  // A bar left on the line by a failed upload must not carry the message on its end.
  if (!s) ui::BeendeFortschrittsZeile();
  const int code = s ? ui::kExitOk : meldeFehler(s.error(), err);
  // A run that a signal cancelled ends with the signal's code, whatever it managed to finish.
  if (int sig = EmpfangenesSignal(); sig != 0) return SignalCode(sig);
  return code;
}

namespace {

// A standard channel closed at the start would be taken by the next file or socket opened, and the output
// would land there. /dev/null opened for reading holds its place: every write to it fails, so a lost output
// is still reported. A closed standard input is remembered, so that `dervo -` can tell it from an empty one.
void belegeGeschlosseneKanaele() {
  for (int kanal = 0; kanal <= 2; ++kanal) {
    if (::fcntl(kanal, F_GETFD) != -1 || errno != EBADF) continue;
    if (kanal == STDIN_FILENO) SetzeStandardeingabeGeschlossen(true);
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd >= 0 && fd != kanal) {
      (void)::dup2(fd, kanal);
      ::close(fd);
    }
  }
}

}  // namespace

int Execute(int argc, char** argv, const Context& wurzel) {
  belegeGeschlosseneKanaele();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return Execute(args, std::cout, std::cerr, wurzel);
}

}  // namespace dervo::cmd
