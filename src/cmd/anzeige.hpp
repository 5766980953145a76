// What the user sees while a push is sent: the bar of each file, the "Setze fort" line of a resumed push and
// the wait before a new round (--retry-for), on standard error.
#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "cmd/wartezeile.hpp"
#include "ui/progress.hpp"
#include "upload/sendung.hpp"

namespace dervo::cmd {

class Anzeige final : public upload::Beobachter {
 public:
  // `quiet`: the bars count and draw nothing.
  Anzeige(cli::Command& c, bool quiet);
  void SetztFort(const upload::State& state) override;
  upload::FortschrittFunc DateiBeginnt(const upload::StateFile& datei) override;
  void DateiEndet(bool erfolgreich) override;
  void WartetAufNeuenVersuch(const Error& grund, std::chrono::seconds noch,
                             std::chrono::system_clock::time_point bis) override;
  void WartenEndet() override;

 private:
  cli::Command& c_;
  const bool quiet_;
  std::unique_ptr<ui::Fortschritt> balken_;
  WarteZeile warten_;
};

// The label of a push in the "Setze fort" line.
[[nodiscard]] std::string beschreibung(const upload::State& state);

}  // namespace dervo::cmd
