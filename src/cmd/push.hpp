// What push and resume share: the progress bars while a push is sent, and the one table from how a push
// ended to what the user reads and the exit code.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/records.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"
#include "net/drossel.hpp"
#include "ui/progress.hpp"
#include "upload/sendung.hpp"

namespace dervo::cmd {

// The bars of the files and the "Setze fort" line of a resumed push, on standard error.
class Anzeige final : public upload::Beobachter {
 public:
  explicit Anzeige(cli::Command& c) : c_(c) {}
  void SetztFort(const upload::State& state) override;
  upload::FortschrittFunc DateiBeginnt(const upload::StateFile& datei) override;
  void DateiEndet(bool erfolgreich) override;

 private:
  cli::Command& c_;
  std::unique_ptr<ui::Fortschritt> balken_;
};

// The bandwidth limit of --limit-rate for the whole run; none without the flag. An unusable value is exit
// code 2, before anything is read or sent.
[[nodiscard]] Result<std::unique_ptr<net::Drossel>> leseGrenze(const cli::Command& c);

// Sends the push unless it already ended while being set up, with the bars on standard error, within the
// bandwidth limit `grenze` (may be null).
[[nodiscard]] upload::Ausgang sende(cli::Command& c, std::variant<upload::Sendung, upload::Ausgang> sendung,
                                    net::Drossel* grenze);

// What one push's end means for the run.
struct Bewertung {
  Status ergebnis;               // the command's result when the run ends here
  bool weiter = false;           // a resume goes on with the next push
  bool beglichen = false;        // a resume ends with exit code 1 even when nothing else fails
  bool liegenGeblieben = false;  // a resume ends with exit code 4: a push was left for a later run
};
// Prints what the user reads about the end (the link, a notice; the failure that ends the run is left to
// meldeFehler) and says how the run goes on. `fortsetzung`: the push is one of a resume's.
[[nodiscard]] Bewertung bewerte(cli::Command& c, const upload::Ausgang& ausgang, bool fortsetzung);

// "checksum_mismatch" and "quota_exceeded" stay as they are; anything else becomes exit code 4 with the
// resume hint.
[[nodiscard]] Error unterbrochen(const Error& fehler);

// The label of a push in the "Setze fort" line.
[[nodiscard]] std::string beschreibung(const upload::State& state);

// The link on standard output; unless quiet, its validity and the burn note on standard error.
void gibLinkAus(cli::Command& c, const api::PushSummary& summary);

}  // namespace dervo::cmd
