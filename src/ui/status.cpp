/*
 * Keeps one status text on standard error, redrawn at most once per 100 ms. Zeige draws at once or
 * parks the text in wartend_ with a due time in faellig_; Takt, on the timer thread, draws it once
 * due. Leere drops what waits; Beende flushes it. All of this state is guarded by mu_, and every
 * drawing goes through zeichne.
 */
#include "ui/status.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "base/quote.hpp"
#include "ui/progress.hpp"

namespace dervo::ui {

StatusZeile::StatusZeile(std::ostream& ausgabe, bool aktiv)
    : StatusZeile(ausgabe, aktiv, Optionen{{}, {}, true}) {}

StatusZeile::StatusZeile(std::ostream& ausgabe, bool aktiv, Optionen optionen)
    : ausgabe_(ausgabe),
      aktiv_(aktiv),
      spalten_(std::move(optionen.spalten)),
      uhr_(UhrOderStandard(std::move(optionen.uhr))) {
  if (aktiv_ && optionen.zeitgeber) takt_ = Taktgeber([this] { Takt(); });
}

StatusZeile::~StatusZeile() {
  takt_.Stoppe();
  LoescheZeileVon(this);
}

void StatusZeile::Zeige(std::string_view text) {
  if (!aktiv_) return;
  std::string sauber = OhneSteuerzeichen(text);
  std::lock_guard sperre(mu_);
  const Moment jetzt = uhr_();
  // The same text already standing drops any newer text still waiting, so the line keeps what it
  // shows.
  if (steht_ && sauber == gezeigt_) {
    wartend_.reset();
    return;
  }
  // Example: last drawing at 1000 ms, Zeige at 1040 ms, so frei is 1100 ms and the text waits for
  // a Takt at or after that.
  const Moment frei = gezeichnet_ ? *gezeichnet_ + Taktgeber::kTakt : jetzt;
  if (jetzt >= frei) {
    zeichne(jetzt, std::move(sauber));
  } else {
    wartend_ = std::move(sauber);
    faellig_ = frei;
  }
}

void StatusZeile::ZeigeNach(std::string_view text, std::chrono::milliseconds nach) {
  if (!aktiv_) return;
  std::string sauber = OhneSteuerzeichen(text);
  std::lock_guard sperre(mu_);
  const Moment jetzt = uhr_();
  faellig_ = jetzt + std::max(nach, std::chrono::milliseconds(0));
  if (gezeichnet_) faellig_ = std::max(faellig_, *gezeichnet_ + Taktgeber::kTakt);
  wartend_ = std::move(sauber);
}

void StatusZeile::Leere() {
  if (!aktiv_) return;
  std::lock_guard sperre(mu_);
  wartend_.reset();
  if (!steht_) return;
  LoescheZeileVon(this);
  steht_ = false;
  gezeigt_.clear();
}

void StatusZeile::Beende() {
  if (!aktiv_) return;
  std::lock_guard sperre(mu_);
  // A waiting text is drawn even before it is due, so it is not lost.
  if (wartend_) zeichne(uhr_(), std::move(*wartend_));
  wartend_.reset();
  if (!steht_) return;
  BeendeZeileVon(this);
  steht_ = false;
  gezeigt_.clear();
}

void StatusZeile::Takt() {
  if (!aktiv_) return;
  std::lock_guard sperre(mu_);
  if (!wartend_) return;
  const Moment jetzt = uhr_();
  if (jetzt < faellig_) return;
  std::string text = std::move(*wartend_);
  wartend_.reset();
  zeichne(jetzt, std::move(text));
}

std::size_t StatusZeile::Breite() const {
  const int spalten = spalten_ ? spalten_() : 0;
  return static_cast<std::size_t>((spalten > 0 ? spalten : kUnbekannteSpalten) - 1);
}

void StatusZeile::zeichne(Moment jetzt, std::string text) {
  wartend_.reset();
  // Only the screen gets the cut text; gezeigt_ keeps the whole one, so that Zeige's comparison
  // matches the caller's text.
  SchreibeZeile(ausgabe_, this, kuerze(text, Breite()), false);
  gezeichnet_ = jetzt;
  gezeigt_ = std::move(text);
  steht_ = true;
}

std::unique_ptr<StatusZeile> NeueStatusZeile(bool quiet) {
  return std::make_unique<StatusZeile>(
      std::cerr, ZeichnenErlaubt(quiet),
      StatusZeile::Optionen{[] { return terminalSpalten(STDERR_FILENO); }, {}, true});
}

}  // namespace dervo::ui
