// What push and resume share: the progress bars while a push is sent, and the one table from how a push
// ended to what the user reads and the exit code.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/records.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"
#include "ui/progress.hpp"
#include "upload/sendung.hpp"

namespace dervo::cmd {

// The bars of the files and the "Setze fort" line of a resumed push, on standard error.
class Anzeige final : public upload::Beobachter {
 public:
  // `quiet`: the bars count and draw nothing.
  Anzeige(cli::Command& c, bool quiet) : c_(c), quiet_(quiet) {}
  void SetztFort(const upload::State& state) override;
  upload::FortschrittFunc DateiBeginnt(const upload::StateFile& datei) override;
  void DateiEndet(bool erfolgreich) override;

 private:
  cli::Command& c_;
  const bool quiet_;
  std::unique_ptr<ui::Fortschritt> balken_;
};

// How this run sends, from its flags: --quiet, --json, and the bandwidth limit of --limit-rate for the whole
// run (none without the flag). An unusable rate is exit code 2, before anything is read or sent.
[[nodiscard]] Result<upload::SendeOptionen> leseSendeOptionen(const cli::Command& c);

// Sends the push unless it already ended while being set up, with the bars on standard error unless quiet.
[[nodiscard]] upload::Ausgang sende(cli::Command& c, std::variant<upload::Sendung, upload::Ausgang> sendung,
                                    const upload::SendeOptionen& optionen);

// The label of a push in the "Setze fort" line.
[[nodiscard]] std::string beschreibung(const upload::State& state);

// The link (with --json the summary) on standard output; unless quiet, its validity and the burn note on
// standard error.
void gibLinkAus(cli::Command& c, const api::PushSummary& summary, const upload::SendeOptionen& optionen);

}  // namespace dervo::cmd
