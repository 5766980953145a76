#include "cmd/anzeige.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <ostream>

#include "base/quote.hpp"
#include "ui/phasen.hpp"

namespace dervo::cmd {

namespace {

using namespace std::chrono_literals;

// A server's check that ends within this time is not worth a line.
constexpr auto kServerPrueftNach = 1s;
// Files this big take long enough to hash that the user should see how far it has come.
constexpr std::int64_t kGrossePruefung = 64LL << 20;

int spalten() {
  return ui::terminalSpalten(STDERR_FILENO);
}

std::unique_ptr<ui::StatusZeile> neueStatusZeile(cli::Command& c, bool aktiv) {
  return std::make_unique<ui::StatusZeile>(c.Err(), aktiv, ui::StatusZeile::Optionen{spalten, {}, true});
}

}  // namespace

Anzeige::Anzeige(cli::Command& c, bool quiet)
    : c_(c),
      aktiv_(ui::ZeichnenErlaubt(quiet)),
      status_(neueStatusZeile(c, aktiv_)),
      warten_(c.Err(), quiet, spalten) {}

void Anzeige::SetztFort(const upload::State& state) {
  c_.Err() << "Setze fort: " << OhneSteuerzeichen(beschreibung(state)) << '\n';
}

upload::FortschrittsMelder Anzeige::DateiBeginnt(const upload::StateFile& datei) {
  balken_ = std::make_unique<ui::Fortschritt>(c_.Err(), datei.Name, datei.Size, aktiv_, spalten);
  name_ = datei.Name;
  // Without a bar nothing needs counting: the bytes then leave without a call per piece.
  if (!aktiv_) return {};
  ui::Fortschritt* balken = balken_.get();
  upload::FortschrittsMelder melder;
  melder.SchonDa = [balken](std::int64_t bytes) { balken->SchonDa(bytes); };
  melder.Gesendet = [balken](std::int64_t bytes) { balken->Add(bytes); };
  melder.Abschluss = [this](bool beginnt) { abschluss(beginnt); };
  return melder;
}

void Anzeige::abschluss(bool beginnt) {
  if (!balken_) return;
  if (beginnt) {
    // The bar stands at its last count while the server checks the file; a long check takes the line.
    balken_->Halte();
    status_->ZeigeNach(ui::TextServerPrueft(name_, status_->Breite()), kServerPrueftNach);
  } else {
    status_->Leere();
    balken_->Weiter();
  }
}

void Anzeige::DateiEndet(bool erfolgreich) {
  // The check's line goes first: the bar's last drawing, or the message of a failure, takes its place.
  status_->Leere();
  if (erfolgreich && balken_) balken_->Fertig();
  balken_.reset();
}

void Anzeige::WartetAufNeuenVersuch(const Error& grund, std::chrono::seconds noch,
                                    std::chrono::system_clock::time_point bis) {
  // A server's check that was announced is over: the wait takes the line.
  status_->Leere();
  warten_.Wartet(grund, noch, bis);
}

void Anzeige::WartenEndet() {
  warten_.Endet();
}

void Anzeige::FinalisierungBeginnt(const upload::State& state) {
  status_->ZeigeNach(ui::TextServerPrueft(beschreibung(state), status_->Breite()), kServerPrueftNach);
}

VorbereitungsAnzeige::VorbereitungsAnzeige(cli::Command& c, bool quiet)
    : zeile_(neueStatusZeile(c, ui::ZeichnenErlaubt(quiet))) {}

upload::VorbereitungsMelder VorbereitungsAnzeige::Melder() {
  if (!zeile_->Aktiv()) return {};
  upload::VorbereitungsMelder melder;
  melder.Packt = [this](const std::string& ordner, std::int64_t bytes, std::int64_t eintraege) {
    zeile_->Zeige(ui::TextPacken(ordner, bytes, eintraege, zeile_->Breite()));
  };
  melder.Prueft = [this](const std::string& datei, std::int64_t bytes, std::int64_t gesamt) {
    if (gesamt <= kGrossePruefung || (bytes < gesamt && !faellig())) return;
    const double prozent = 100.0 * static_cast<double>(bytes) / static_cast<double>(gesamt);
    zeile_->Zeige(ui::TextPruefen(datei, prozent, zeile_->Breite()));
  };
  melder.LiestEingabe = [this](std::int64_t bytes) {
    if (faellig()) zeile_->Zeige(ui::TextStandardeingabe(bytes));
  };
  return melder;
}

void VorbereitungsAnzeige::Endet(bool erfolgreich) {
  if (erfolgreich) {
    zeile_->Leere();
  } else {
    zeile_->Beende();
  }
}

bool VorbereitungsAnzeige::faellig() {
  const auto jetzt = std::chrono::steady_clock::now();
  if (jetzt < naechste_) return false;
  naechste_ = jetzt + ui::Taktgeber::kTakt;
  return true;
}

std::string beschreibung(const upload::State& state) {
  if (!state.Name.empty()) return state.Name;
  if (state.Files.size() == 1) return state.Files.front().Name;
  return fmt::format("{} Dateien", state.Files.size());
}

}  // namespace dervo::cmd
