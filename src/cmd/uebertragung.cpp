// What push and resume share: the bars while a push is sent, and how a push's end reaches the user.
#include <fmt/format.h>

#include <ostream>

#include <unistd.h>

#include "api/summary_json.hpp"
#include "base/quote.hpp"
#include "cmd/optionen.hpp"
#include "cmd/push.hpp"
#include "cmd/rate.hpp"
#include "cmd/root.hpp"
#include "ui/format.hpp"

namespace dervo::cmd {

void Anzeige::SetztFort(const upload::State& state) {
  c_.Err() << "Setze fort: " << OhneSteuerzeichen(beschreibung(state)) << '\n';
}

upload::FortschrittFunc Anzeige::DateiBeginnt(const upload::StateFile& datei) {
  const bool aktiv = !quiet_ && ui::istTerminal(2);
  balken_ = std::make_unique<ui::Fortschritt>(c_.Err(), datei.Name, datei.Size, aktiv,
                                              [] { return ui::terminalSpalten(STDERR_FILENO); });
  return balken_->Rueckruf();
}

void Anzeige::DateiEndet(bool erfolgreich) {
  if (erfolgreich && balken_) balken_->Fertig();
  balken_.reset();
}

Result<upload::SendeOptionen> leseSendeOptionen(const cli::Command& c) {
  upload::SendeOptionen o;
  o.Quiet = optionen().quiet;
  o.Json = optionen().json;
  // An empty value given on purpose is as unusable as any other.
  if (c.FlagGesetzt("limit-rate")) {
    auto rate = LeseRate(optionen().limitRate);
    if (!rate) return Fehlschlag(rate.error());
    o.Grenze = std::make_shared<net::Drossel>(*rate);
  }
  return o;
}

upload::Ausgang sende(cli::Command& c, std::variant<upload::Sendung, upload::Ausgang> sendung,
                      const upload::SendeOptionen& optionen) {
  if (auto* ende = std::get_if<upload::Ausgang>(&sendung)) return std::move(*ende);
  Anzeige anzeige(c, optionen.Quiet);
  return std::get<upload::Sendung>(sendung).Sende(c.Ctx(), anzeige);
}

std::string beschreibung(const upload::State& state) {
  if (!state.Name.empty()) return state.Name;
  if (state.Files.size() == 1) return state.Files.front().Name;
  return fmt::format("{} Dateien", state.Files.size());
}

void gibLinkAus(cli::Command& c, const api::PushSummary& summary, const upload::SendeOptionen& optionen) {
  // For scripts, the whole summary instead of the link; standard error is the same either way.
  if (optionen.Json) {
    c.Aus() << api::PushSummaryJson(summary) << '\n';
  } else {
    c.Aus() << OhneSteuerzeichen(summary.URL) << '\n';
  }
  c.Aus().flush();
  if (optionen.Quiet) return;
  c.Err() << "\nGültig:   " << ui::FormatExpiry(summary.ExpiresAt) << '\n';
  if (summary.BurnAfterAccess) c.Err() << "Hinweis:  Der Link verfällt, sobald er einmal geöffnet wurde.\n";
}

}  // namespace dervo::cmd
