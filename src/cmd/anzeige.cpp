#include "cmd/anzeige.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <ostream>

#include "base/quote.hpp"

namespace dervo::cmd {

Anzeige::Anzeige(cli::Command& c, bool quiet)
    : c_(c), quiet_(quiet), warten_(c.Err(), quiet, [] { return ui::terminalSpalten(STDERR_FILENO); }) {}

void Anzeige::SetztFort(const upload::State& state) {
  c_.Err() << "Setze fort: " << OhneSteuerzeichen(beschreibung(state)) << '\n';
}

upload::FortschrittFunc Anzeige::DateiBeginnt(const upload::StateFile& datei) {
  const bool aktiv = ui::ZeichnenErlaubt(quiet_);
  balken_ = std::make_unique<ui::Fortschritt>(c_.Err(), datei.Name, datei.Size, aktiv,
                                              [] { return ui::terminalSpalten(STDERR_FILENO); });
  return balken_->Rueckruf();
}

void Anzeige::DateiEndet(bool erfolgreich) {
  if (erfolgreich && balken_) balken_->Fertig();
  balken_.reset();
}

void Anzeige::WartetAufNeuenVersuch(const Error& grund, std::chrono::seconds noch,
                                    std::chrono::system_clock::time_point bis) {
  warten_.Wartet(grund, noch, bis);
}

void Anzeige::WartenEndet() {
  warten_.Endet();
}

std::string beschreibung(const upload::State& state) {
  if (!state.Name.empty()) return state.Name;
  if (state.Files.size() == 1) return state.Files.front().Name;
  return fmt::format("{} Dateien", state.Files.size());
}

}  // namespace dervo::cmd
