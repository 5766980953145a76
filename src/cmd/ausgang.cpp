// The table of how a run ends, the error reporter that reads it, and how a push's outcome reaches it.
#include "cmd/ausgang.hpp"

#include <array>
#include <ostream>

#include "api/errors.hpp"
#include "base/quote.hpp"
#include "cmd/push.hpp"
#include "cmd/root.hpp"
#include "config/store.hpp"
#include "net/url.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

namespace {

// Indexed by Fall: RegelFuer casts the enum to a position, so each row must sit at its
// enumerator's value. For example, Gesperrt is the eleventh enumerator and must be row 10. A row
// with an empty text makes meldeFehler print nothing and only set the code.
constexpr std::array kRegeln = {
    Regel{Fall::OhneArgumente, ui::kExitEingabe, ""},
    Regel{Fall::FristUnbrauchbar, ui::kExitEingabe,
          "Mit der Angabe {} kann ich nichts anfangen. Erwartet werden Werte wie 30m, 24h, 7d oder never."},
    Regel{Fall::EingabeGeschlossen, ui::kExitEingabe, "Die Standardeingabe ist geschlossen."},
    Regel{Fall::AuslassenUnbrauchbar, ui::kExitEingabe, "{}"},
    Regel{Fall::ProbeMitEingabe, ui::kExitEingabe, "Die Standardeingabe lässt sich nicht probeweise senden."},
    Regel{Fall::VorbereitungScheitert, ui::kExitEingabe, "{}"},
    Regel{Fall::MaschineScheitert, ui::kExitFehler, "{}"},
    Regel{Fall::Unterbrochen, ui::kExitUnterbrochen,
          "{}\n\nDer Upload wurde unterbrochen. Setze ihn mit `dervo resume` fort."},
    Regel{Fall::Abgebrochen, ui::kExitUnterbrochen,
          "Abgebrochen.\n\nDer Upload wurde unterbrochen. Setze ihn mit `dervo resume` fort."},
    Regel{Fall::AbgebrochenVorDemState, ui::kExitUnterbrochen, ""},
    Regel{Fall::Gesperrt, ui::kExitFehler, "Push {} wird gerade von einem anderen dervo hochgeladen."},
    Regel{Fall::Umgezogen, ui::kExitFehler,
          "Push {} übersprungen: er wurde an {} begonnen, das Profil {} zeigt jetzt auf {}."},
    Regel{Fall::Vergessen, ui::kExitOk,  // the resume goes on
          "Der Server kennt diesen Push nicht mehr. Der Zwischenstand wurde entfernt."},
    Regel{Fall::Beglichen, ui::kExitFehler, ""},
    Regel{Fall::LiegenGeblieben, ui::kExitUnterbrochen, ""},
    Regel{Fall::NichtAngemeldet, ui::kExitNichtAngemeldet,
          "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an."},
    Regel{Fall::Serverfehler, ui::kExitFehler, "{}"},
    Regel{Fall::Fehler, ui::kExitFehler, "{}"},
    Regel{Fall::Signal, ui::kExitSignalBasis, ""},
};

// Checks at compile time that each row's fall equals its index and that the last row is Signal.
// Together these mean every enumerator up to Signal has exactly one row in its own place.
constexpr bool inReihenfolge() {
  for (std::size_t i = 0; i < kRegeln.size(); ++i) {
    if (static_cast<std::size_t>(kRegeln[i].fall) != i) return false;
  }
  return kRegeln.back().fall == Fall::Signal;
}
static_assert(inReihenfolge(), "kRegeln lists every Fall once, in the order of the enum");

// Texts of our own can run over several lines, and may carry pieces of a server's answer: the line feeds
// stay, every other control character goes.
std::string zeilenOhneSteuerzeichen(std::string_view text) {
  // Splits at each line feed, strips control characters from each piece and joins the pieces with
  // '\n' again. For example, "a\x07b\nc" becomes "ab\nc", and a trailing line feed stays because
  // the empty last piece is still appended.
  std::string aus;
  for (std::size_t start = 0;;) {
    std::size_t ende = text.find('\n', start);
    aus += OhneSteuerzeichen(text.substr(start, ende == std::string_view::npos ? ende : ende - start));
    if (ende == std::string_view::npos) return aus;
    aus += '\n';
    start = ende + 1;
  }
}

Status endetMit(Error e) {
  return Fehlschlag(std::move(e));
}

// An empty Status is success; with `weiter` set, a resume moves on to its next push.
Bewertung gehtWeiter(bool beglichen = false) {
  return Bewertung{{}, true, beglichen};
}

}  // namespace

const Regel& RegelFuer(Fall fall) {
  return kRegeln[static_cast<std::size_t>(fall)];
}

// Each "{}" in the row's text takes the next value. A placeholder with no value left becomes
// empty, and values beyond the last placeholder are dropped. For example, Gesperrt with {"abc"}
// gives "Push abc wird gerade …", while with no values it gives "Push  wird …".
std::string TextFuer(Fall fall, std::initializer_list<std::string_view> werte) {
  const std::string_view text = RegelFuer(fall).text;
  std::string aus;
  const std::string_view* wert = werte.begin();
  for (std::size_t pos = 0;;) {
    const std::size_t stelle = text.find("{}", pos);
    if (stelle == std::string_view::npos) {
      aus += text.substr(pos);
      return aus;
    }
    aus += text.substr(pos, stelle - pos);
    if (wert != werte.end()) aus += *wert++;
    pos = stelle + 2;
  }
}

Error Ende(Fall fall, std::initializer_list<std::string_view> werte) {
  return ui::NeuerExitError(RegelFuer(fall).code, TextFuer(fall, werte));
}

// The code is the Signal row's base plus the signal's number, so signal 2 gives the base plus 2.
int SignalCode(int signal) {
  return RegelFuer(Fall::Signal).code + signal;
}

// Checked in this order so that an ExitError, and with it everything Ende built, keeps its own
// code and text, including its line feeds. Only other errors fall back to the table's rows.
Meldung MeldungFuer(const Error& fehler) {
  if (const auto* exit = fehler.As<ui::ExitError>())
    return {exit->Code, zeilenOhneSteuerzeichen(exit->Message)};
  // Text that wrapping added around the sentinel is not shown.
  if (fehler.Is(config::ErrNichtAngemeldet))
    return {RegelFuer(Fall::NichtAngemeldet).code, TextFuer(Fall::NichtAngemeldet)};
  // The server's message is its own text through and through: not even a line feed of it reaches the
  // terminal.
  if (const auto* api = fehler.As<api::APIError>())
    return {RegelFuer(Fall::Serverfehler).code,
            TextFuer(Fall::Serverfehler, {OhneSteuerzeichen(api->Text())})};
  return {RegelFuer(Fall::Fehler).code, TextFuer(Fall::Fehler, {zeilenOhneSteuerzeichen(fehler.Text())})};
}

// Returns the code even when nothing is printed, as for AbgebrochenVorDemState.
int meldeFehler(const Error& fehler, std::ostream& err) {
  const Meldung m = MeldungFuer(fehler);
  if (!m.text.empty()) err << m.text << '\n';
  return m.code;
}

// The cause's text fills the "{}" in front of the resume hint, and the exit code becomes
// kExitUnterbrochen.
Error unterbrochen(const Error& fehler) {
  return Ende(Fall::Unterbrochen, {fehler.Text()});
}

// One branch for each alternative of the upload::Ausgang variant. Outside a resume, every failure
// becomes the Status that ends the run. Inside one, Aufgegeben and Unerreichbar are printed here
// and the run goes on, marking the resume's later end as Beglichen or LiegenGeblieben.
Bewertung Bewerte(cli::Command& c, const upload::Ausgang& ausgang, bool fortsetzung,
                  const upload::SendeOptionen& optionen) {
  using namespace upload;
  // A failure that does not end a resume is shown as the reporter would show it, and the resume goes on.
  auto zeige = [&](const Error& fehler) {
    if (const Meldung m = MeldungFuer(fehler); !m.text.empty()) c.Err() << m.text << '\n';
  };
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
          // The signal's code replaces this one when the run ends (Execute).
          return {endetMit(Ende(a.Gesichert ? Fall::Abgebrochen : Fall::AbgebrochenVorDemState))};
        } else if constexpr (std::is_same_v<A, Aufgegeben>) {
          // Inside a resume the failure is only shown, and `beglichen` makes the resume end as
          // Beglichen even if every other push succeeds.
          if (!fortsetzung) return {endetMit(a.Grund)};
          zeige(a.Grund);
          return gehtWeiter(true);
        } else if constexpr (std::is_same_v<A, Unerreichbar>) {
          // Left as it is for a later run; the other pushes of a resume are still tried.
          Error fehler = unterbrochen(a.Grund);
          // The hint to resume is part of the shown text as well.
          if (!fortsetzung) return {endetMit(fehler)};
          zeige(fehler);
          Bewertung b = gehtWeiter();
          b.liegenGeblieben = true;
          return b;
        } else if constexpr (std::is_same_v<A, Vergessen>) {
          // This notice is printed and the run goes on, whether or not the push is part of a
          // resume.
          c.Err() << TextFuer(Fall::Vergessen) << '\n';
          return gehtWeiter();
        } else {
          // Any further alternative added to the variant fails to compile here until it gets a
          // branch of its own.
          static_assert(std::is_same_v<A, Uebersprungen>);
          switch (a.Anlass) {
            case Uebersprungen::Warum::Gesperrt: {
              const std::string id = OhneSteuerzeichen(a.PushID);
              if (!fortsetzung) return {endetMit(Ende(Fall::Gesperrt, {id}))};
              c.Err() << TextFuer(Fall::Gesperrt, {id}) << '\n';
              return gehtWeiter();
            }
            case Uebersprungen::Warum::Umgezogen:
              c.Err() << TextFuer(Fall::Umgezogen,
                                  {OhneSteuerzeichen(a.PushID), OhneSteuerzeichen(net::UrlFuerText(a.Server)),
                                   OhneSteuerzeichen(a.Profil),
                                   OhneSteuerzeichen(net::UrlFuerText(a.NeuerServer))})
                      << '\n';
              // Skipping a moved push still marks the resume to end as Beglichen.
              return gehtWeiter(true);
            case Uebersprungen::Warum::Erledigt:
              return gehtWeiter();
          }
          // Reached only with a value of Warum that is none of the three named cases.
          return gehtWeiter();
        }
      },
      ausgang);
}

}  // namespace dervo::cmd
