// A small command framework: a tree of commands with usage, aliases, help texts, argument rules and GNU-style
// flags (local or inherited), help and version output, a `help` command and the hidden completion command.
// It knows nothing of the program that builds the tree.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace dervo::cli {

class Command;

// What the shell should do besides offering the candidates (bits, combined with |).
namespace direktive {
inline constexpr int kStandard = 0;         // the shell's own behaviour (file names when nothing is offered)
inline constexpr int kFehler = 1;           // completion failed; offer nothing
inline constexpr int kKeinLeerzeichen = 2;  // no blank after the completed word
inline constexpr int kKeineDateien = 4;     // never fall back to file names
inline constexpr int kDateiEndungen = 8;    // candidates are file extensions to filter by
inline constexpr int kNurOrdner = 16;       // complete folder names only
inline constexpr int kReihenfolge = 32;     // keep the candidates' order
}  // namespace direktive

// Candidates may carry a description after a tab character.
struct Vorschlaege {
  std::vector<std::string> kandidaten;
  int direktive = direktive::kStandard;
};

// Receives the command, the positional arguments before the word being typed, and that word.
using VervollstaendigungsFunc =
    std::function<Vorschlaege(const Command&, const std::vector<std::string>&, std::string_view)>;
// Checks the positional arguments; its error is returned by Ausfuehren unchanged.
using ArgRegel = std::function<Status(const Command&, const std::vector<std::string>&)>;
using Handler = std::function<Status(Command&, const std::vector<std::string>&)>;

// Argument rules. The two counting rules have fixed English messages:
// "accepts %d arg(s), received %d" and "requires at least %d arg(s), only received %d".
[[nodiscard]] ArgRegel BeliebigeArgumente();
[[nodiscard]] ArgRegel KeineArgumente();  // fails with the unknown-command message for the first argument
[[nodiscard]] ArgRegel GenauArgumente(int n);
[[nodiscard]] ArgRegel MindestensArgumente(int n);

enum class FlagArt { Text, Schalter };

// One value of a repeatable text flag and the flag it came with (its long name): flags that share one list
// keep the order in which they were given.
struct ListenWert {
  std::string flag;
  std::string wert;
};

struct Flag {
  std::string name;  // long name without dashes
  char kurz = 0;     // one-letter short form, 0 for none
  FlagArt art = FlagArt::Text;
  std::string hilfe;
  std::string vorgabe;                       // shown in the help when not empty
  std::string* text = nullptr;               // target of a text flag
  bool* schalter = nullptr;                  // target of a switch
  std::vector<ListenWert>* liste = nullptr;  // target of a repeatable text flag: each value is appended
  bool vererbt = false;                      // persistent: valid on this command and all below it
  bool versteckt = false;
  VervollstaendigungsFunc vervollstaendigung;  // values offered for this flag
  bool gesetzt = false;                        // seen on the command line of this run
};

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Record fields, set by the program that builds the tree.
  std::string usage;  // "login <server>": the first word is the command's name
  std::vector<std::string> aliase;
  std::string kurz;
  std::string lang;
  std::string version;                          // on the root: adds --version/-v
  ArgRegel argumente;                           // empty: any arguments
  VervollstaendigungsFunc argumentVorschlaege;  // completion of positional arguments
  Handler ausfuehren;                           // empty: the command shows its help and succeeds
  bool versteckt = false;
  bool stilleFehler = false;  // the framework never prints errors itself; kept as the program's stated wish
  bool stilleUsage = false;   // no usage text after a failure

  // Flags. Each target is written by the parser before the handler runs; the default is written when the
  // flag is registered. A text flag may come with the values completion offers for it.
  void TextFlag(std::string name, char kurz, std::string* ziel, std::string vorgabe, std::string hilfe,
                VervollstaendigungsFunc vorschlaege = {});
  void SchalterFlag(std::string name, char kurz, bool* ziel, std::string hilfe);
  // A text flag that may be given again and again; each value is appended to `ziel`, which several flags
  // may share. Emptied before every run.
  void ListenFlag(std::string name, char kurz, std::vector<ListenWert>* ziel, std::string hilfe,
                  VervollstaendigungsFunc vorschlaege = {});
  void VererbterTextFlag(std::string name, char kurz, std::string* ziel, std::string vorgabe,
                         std::string hilfe, VervollstaendigungsFunc vorschlaege = {});
  void VererbterSchalterFlag(std::string name, char kurz, bool* ziel, std::string hilfe);
  // Sets the values offered for a flag registered elsewhere (a parent's inherited one); fails when no flag of
  // that name is visible on this command.
  [[nodiscard]] Status RegistriereFlagVorschlaege(std::string_view flagName, VervollstaendigungsFunc f);
  // Whether the flag was given on the command line of this run.
  [[nodiscard]] bool FlagGesetzt(std::string_view name) const;

  void Hinzufuegen(std::unique_ptr<Command> kind);
  void HinzufuegenAlle(std::vector<std::unique_ptr<Command>> kinder);

  [[nodiscard]] std::string Name() const;
  [[nodiscard]] std::string Pfad() const;  // "dervo completion install"
  [[nodiscard]] Command* Eltern() const { return eltern_; }
  [[nodiscard]] const Command& Wurzel() const;
  [[nodiscard]] const std::vector<std::unique_ptr<Command>>& Kinder() const { return kinder_; }
  [[nodiscard]] const Context& Ctx() const;

  // Output streams for help, version and completion answers (standard output unless set) and for
  // anything the framework writes on standard error.
  void SetzeAusgabe(std::ostream* aus, std::ostream* fehler);
  [[nodiscard]] std::ostream& Aus() const;
  [[nodiscard]] std::ostream& Err() const;

  void SchreibeHilfe(std::ostream& o) const;  // long (or short) text, then the usage
  void SchreibeUsage(std::ostream& o) const;

  // Runs the tree on `args` (the process arguments without the program name): finds the command, parses the
  // flags, checks the argument rule and calls the handler. Framework errors (unknown flag, missing value,
  // argument rule) are returned, not printed.
  [[nodiscard]] Status Ausfuehren(const Context& ctx, const std::vector<std::string>& args);

  // Internal to the framework, public for its parts.
  [[nodiscard]] const std::vector<Flag>& EigeneFlags() const { return flags_; }
  [[nodiscard]] std::vector<Flag>& EigeneFlags() { return flags_; }

 private:
  void fuegeFlagHinzu(Flag f);
  // Gives this command and all below it their --help flag and forgets what the previous run recorded.
  void bereiteLaufVor();

  std::vector<Flag> flags_;
  std::vector<std::unique_ptr<Command>> kinder_;
  Command* eltern_ = nullptr;
  std::optional<Context> ctx_;
  std::ostream* aus_ = nullptr;
  std::ostream* fehler_ = nullptr;
  bool roheArgumente_ = false;  // the completion commands take their words without flag parsing
  bool hilfeGewuenscht_ = false;
  bool versionGewuenscht_ = false;
};

}  // namespace dervo::cli
