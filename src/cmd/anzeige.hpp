// What the user sees while a push is prepared and sent, on standard error: the status line of the phases
// that take time, the bar of each file, the "Setze fort" line of a resumed push and the wait before a new
// round (--retry-for).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cli/command.hpp"
#include "cmd/wartezeile.hpp"
#include "ui/progress.hpp"
#include "ui/status.hpp"
#include "upload/prepare.hpp"
#include "upload/sendung.hpp"

namespace dervo::cmd {

class Anzeige final : public upload::Beobachter {
 public:
  // `quiet`: nothing is drawn.
  Anzeige(cli::Command& c, bool quiet);
  void SetztFort(const upload::State& state) override;
  upload::FortschrittsMelder DateiBeginnt(const upload::StateFile& datei) override;
  void DateiEndet(bool erfolgreich) override;
  void WartetAufNeuenVersuch(const Error& grund, std::chrono::seconds noch,
                             std::chrono::system_clock::time_point bis) override;
  void WartenEndet() override;
  void FinalisierungBeginnt(const upload::State& state) override;

 private:
  // A completion of the file begins (true) or gives way to chunks sent again (false).
  void abschluss(bool beginnt);

  cli::Command& c_;
  const bool aktiv_;
  std::unique_ptr<ui::StatusZeile> status_;  // "Der Server prüft …"; erased when this goes
  std::unique_ptr<ui::Fortschritt> balken_;
  WarteZeile warten_;
  std::string name_;  // of the file being sent
};

// The status line while a push's files are prepared: packing a folder, checking a big file, reading standard
// input.
class VorbereitungsAnzeige {
 public:
  VorbereitungsAnzeige(cli::Command& c, bool quiet);
  // What the preparation tells; valid while this lives.
  [[nodiscard]] upload::VorbereitungsMelder Melder();
  // After a success the line goes, so that the first bar takes its place; after a failure its last text
  // stays on a line of its own, above the message.
  void Endet(bool erfolgreich);

 private:
  // Whether the text is worth making: the line shows at most 10 a second anyway.
  [[nodiscard]] bool faellig();

  std::unique_ptr<ui::StatusZeile> zeile_;
  std::chrono::steady_clock::time_point naechste_{};
};

// The label of a push in the "Setze fort" line.
[[nodiscard]] std::string beschreibung(const upload::State& state);

}  // namespace dervo::cmd
