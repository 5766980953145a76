// The one table from how a run ends to its exit code and what standard error reads: every end of a push or
// a resume, the failures before a push begins, a signal, and the fallbacks of the error reporter. A
// command's own refusals in its own words (login, rm, update, completion, --limit-rate) carry their code
// themselves.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "upload/sende_optionen.hpp"
#include "upload/sendung.hpp"

namespace dervo::cmd {

// The rows of the table, in its order.
enum class Fall {
  OhneArgumente,          // `dervo` without files: its help went to standard output
  FristUnbrauchbar,       // --expires is neither "never" nor like 30m, 24h, 7d
  EingabeGeschlossen,     // `dervo -` with a standard input closed at the start
  AuslassenUnbrauchbar,   // a pattern of -x or --exclude-from, or the file of --exclude-from: its message
  ProbeMitEingabe,        // `dervo --dry-run -`
  VorbereitungScheitert,  // the files given cannot be prepared: the preparation's message
  MaschineScheitert,  // the preparation failed for a reason of the machine (a full disk, an I/O error …)
  Unterbrochen,       // the upload stopped and can be resumed (also: an archive cannot be reached now)
  Abgebrochen,        // a signal stopped the sending; the state keeps every accepted chunk
  AbgebrochenVorDemState,  // a signal came before the state could exist: nothing is left, nothing is said
  Gesperrt,                // another dervo sends this push
  Umgezogen,               // resume: the push's profile points at another server now
  Vergessen,               // resume: the server no longer knows the push; its state went
  Beglichen,               // resume: a push was settled or skipped, as said before
  LiegenGeblieben,         // resume: a push was left for a later run, as said before
  NichtAngemeldet,         // no usable login
  Serverfehler,            // the server refused: its message alone
  Fehler,                  // any other failure: its text
  Signal,                  // a signal cancelled the run
};

struct Regel {
  Fall fall;
  int code;               // the exit code; for Signal the base that the signal's number is added to; 0 for
                          // a notice after which a resume goes on
  std::string_view text;  // the message; each "{}" takes the next value
};

// The row of `fall`.
[[nodiscard]] const Regel& RegelFuer(Fall fall);
// The text of `fall` with `werte` in place of its "{}", in order.
[[nodiscard]] std::string TextFuer(Fall fall, std::initializer_list<std::string_view> werte = {});
// The run ends as `fall` says: an ExitError with its code and text.
[[nodiscard]] Error Ende(Fall fall, std::initializer_list<std::string_view> werte = {});
// The exit code of a run that signal `signal` cancelled: computed here alone.
[[nodiscard]] int SignalCode(int signal);

// What the error reporter shows for `fehler`, and the exit code: an ExitError's own, else the table's
// fallbacks. Control characters are gone from the text; an empty text shows nothing.
struct Meldung {
  int code = 0;
  std::string text;
};
[[nodiscard]] Meldung MeldungFuer(const Error& fehler);

// The resume hint after the cause: Unterbrochen.
[[nodiscard]] Error unterbrochen(const Error& fehler);

// What one push's end means for the run.
struct Bewertung {
  Status ergebnis;               // the command's result when the run ends here
  bool weiter = false;           // a resume goes on with the next push
  bool beglichen = false;        // a resume ends as Beglichen even when nothing else fails
  bool liegenGeblieben = false;  // a resume ends as LiegenGeblieben: a push was left for a later run
};
// Prints what the user reads about the end (the link, a notice; the failure that ends the run is left to
// meldeFehler) and says how the run goes on. `fortsetzung`: the push is one of a resume's.
[[nodiscard]] Bewertung Bewerte(cli::Command& c, const upload::Ausgang& ausgang, bool fortsetzung,
                                const upload::SendeOptionen& optionen);

}  // namespace dervo::cmd
