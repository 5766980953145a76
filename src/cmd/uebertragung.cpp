// What push and resume share: the bars while a push is sent, and how a push's end reaches the user.
#include <fmt/format.h>

#include <ostream>

#include <unistd.h>

#include "api/errors.hpp"
#include "api/summary_json.hpp"
#include "base/quote.hpp"
#include "cmd/optionen.hpp"
#include "cmd/push.hpp"
#include "cmd/rate.hpp"
#include "cmd/root.hpp"
#include "cmd/signale.hpp"
#include "net/url.hpp"
#include "ui/exit.hpp"
#include "ui/format.hpp"

namespace dervo::cmd {

namespace {

constexpr std::string_view kHinweis = "Der Upload wurde unterbrochen. Setze ihn mit `dervo resume` fort.";

Status endetMit(Error e) {
  return Fehlschlag(std::move(e));
}

Bewertung gehtWeiter(bool beglichen = false) {
  return Bewertung{{}, true, beglichen};
}

}  // namespace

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

Bewertung bewerte(cli::Command& c, const upload::Ausgang& ausgang, bool fortsetzung,
                  const upload::SendeOptionen& optionen) {
  using namespace upload;
  return std::visit(
      [&](const auto& a) -> Bewertung {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Fertig>) {
          gibLinkAus(c, a.Summary, optionen);
          return gehtWeiter();
        } else if constexpr (std::is_same_v<A, Unterbrochen>) {
          return {endetMit(unterbrochen(a.Grund))};
        } else if constexpr (std::is_same_v<A, Gescheitert>) {
          return {endetMit(a.Grund)};
        } else if constexpr (std::is_same_v<A, Abgebrochen>) {
          const int sig = EmpfangenesSignal();
          const int code = sig != 0 ? ui::kExitSignalBasis + sig : ui::kExitUnterbrochen;
          // Before the state existed nothing is left to resume, and nothing is said.
          if (!a.Gesichert) return {endetMit(ui::NeuerExitError(code, ""))};
          return {endetMit(ui::NeuerExitError(code, fmt::format("Abgebrochen.\n\n{}", kHinweis)))};
        } else if constexpr (std::is_same_v<A, Aufgegeben>) {
          if (!fortsetzung) return {endetMit(a.Grund)};
          (void)meldeFehler(a.Grund, c.Err());
          return gehtWeiter(true);
        } else if constexpr (std::is_same_v<A, Unerreichbar>) {
          // Left as it is for a later run; the other pushes of a resume are still tried.
          Error fehler = unterbrochen(a.Grund);
          if (!fortsetzung) return {endetMit(fehler)};
          (void)meldeFehler(fehler, c.Err());
          Bewertung b = gehtWeiter();
          b.liegenGeblieben = true;
          return b;
        } else if constexpr (std::is_same_v<A, Vergessen>) {
          c.Err() << "Der Server kennt diesen Push nicht mehr. Der Zwischenstand wurde entfernt.\n";
          return gehtWeiter();
        } else {
          static_assert(std::is_same_v<A, Uebersprungen>);
          switch (a.Anlass) {
            case Uebersprungen::Warum::Gesperrt: {
              const std::string text = fmt::format("Push {} wird gerade von einem anderen dervo hochgeladen.",
                                                   OhneSteuerzeichen(a.PushID));
              if (!fortsetzung) return {endetMit(ui::NeuerExitError(ui::kExitFehler, text))};
              c.Err() << text << '\n';
              return gehtWeiter();
            }
            case Uebersprungen::Warum::Umgezogen:
              c.Err() << fmt::format(
                  "Push {} übersprungen: er wurde an {} begonnen, das Profil {} zeigt jetzt auf {}.\n",
                  OhneSteuerzeichen(a.PushID), OhneSteuerzeichen(net::UrlFuerText(a.Server)),
                  OhneSteuerzeichen(a.Profil), OhneSteuerzeichen(net::UrlFuerText(a.NeuerServer)));
              return gehtWeiter(true);
            case Uebersprungen::Warum::Erledigt:
              return gehtWeiter();
          }
          return gehtWeiter();
        }
      },
      ausgang);
}

Error unterbrochen(const Error& fehler) {
  if (api::IsCode(fehler, "checksum_mismatch") || api::IsCode(fehler, "quota_exceeded")) return fehler;
  return ui::Fehler(ui::kExitUnterbrochen, "{}\n\n{}", fehler.Text(), kHinweis);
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
