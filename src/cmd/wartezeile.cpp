/*
 * Shows the wait before a retry: on a drawable terminal one status line, created on first use and
 * redrawn on each call; otherwise one plain line per round, which Endet allows again.
 */
#include "cmd/wartezeile.hpp"

#include "ui/phasen.hpp"
#include "ui/zeile.hpp"

namespace dervo::cmd {

WarteZeile::WarteZeile(std::ostream& err, bool quiet, ui::SpaltenFunc spalten)
    : err_(err), quiet_(quiet), spalten_(std::move(spalten)) {}

void WarteZeile::Wartet(const Error& grund, std::chrono::seconds noch,
                        std::chrono::system_clock::time_point bis) {
  if (quiet_) return;
  if (ui::ZeichnenErlaubt(quiet_)) {
    if (!zeile_)
      zeile_ = std::make_unique<ui::StatusZeile>(err_, true, ui::StatusZeile::Optionen{spalten_, {}, true});
    zeile_->Zeige(ui::TextNeuerVersuch(grund.Text(), noch, bis, zeile_->Breite()));
    return;
  }
  // A log has no line to redraw: the round's wait once, as it begins.
  if (gemeldet_) return;
  err_ << ui::TextNeuerVersuch(grund.Text(), noch, bis) << '\n';
  err_.flush();
  gemeldet_ = true;
}

// Clearing gemeldet_ here is what lets the next round write its line again when there is no
// terminal.
void WarteZeile::Endet() {
  if (zeile_) zeile_->Leere();
  gemeldet_ = false;
}

}  // namespace dervo::cmd
