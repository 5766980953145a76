// The table from how a run ends to its exit code and text: every row, read the way the error reporter
// reads it, and the reporter's fallbacks for errors that carry no code of their own.
#include "cmd/ausgang.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/errors.hpp"
#include "cmd/root.hpp"
#include "config/store.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {
namespace {

struct Zeile {
  Fall fall;
  std::vector<std::string> werte;
  int code;
  std::string text;  // what standard error reads, without the line feed
};

// Every row of the table, in its order, as the user meets it.
std::vector<Zeile> alleZeilen() {
  return {
      {Fall::OhneArgumente, {}, 2, ""},
      {Fall::FristUnbrauchbar,
       {"\"1w\""},
       2,
       "Mit der Angabe \"1w\" kann ich nichts anfangen. Erwartet werden Werte wie 30m, 24h, 7d oder never."},
      {Fall::EingabeGeschlossen, {}, 2, "Die Standardeingabe ist geschlossen."},
      {Fall::AuslassenUnbrauchbar,
       {"Mit dem Muster \"[a\" kann ich nichts anfangen."},
       2,
       "Mit dem Muster \"[a\" kann ich nichts anfangen."},
      {Fall::ProbeMitEingabe, {}, 2, "Die Standardeingabe lässt sich nicht probeweise senden."},
      {Fall::VorbereitungScheitert, {"Die Datei \"x\" gibt es nicht."}, 2, "Die Datei \"x\" gibt es nicht."},
      {Fall::MaschineScheitert, {"write a: no space left on device"}, 1, "write a: no space left on device"},
      {Fall::Unterbrochen,
       {"Teil 1 von \"a\" kam nicht an"},
       4,
       "Teil 1 von \"a\" kam nicht an\n\nDer Upload wurde unterbrochen. Setze ihn mit `dervo resume` fort."},
      {Fall::Abgebrochen,
       {},
       4,
       "Abgebrochen.\n\nDer Upload wurde unterbrochen. Setze ihn mit `dervo resume` fort."},
      {Fall::AbgebrochenVorDemState, {}, 4, ""},
      {Fall::Gesperrt, {"p7"}, 1, "Push p7 wird gerade von einem anderen dervo hochgeladen."},
      {Fall::Umgezogen,
       {"p7", "http://a", "prof", "http://b"},
       1,
       "Push p7 übersprungen: er wurde an http://a begonnen, das Profil prof zeigt jetzt auf http://b."},
      {Fall::Vergessen, {}, 0, "Der Server kennt diesen Push nicht mehr. Der Zwischenstand wurde entfernt."},
      {Fall::Beglichen, {}, 1, ""},
      {Fall::LiegenGeblieben, {}, 4, ""},
      {Fall::NichtAngemeldet, {}, 3, "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an."},
      {Fall::Serverfehler, {"Kontingent erschöpft"}, 1, "Kontingent erschöpft"},
      {Fall::Fehler, {"open a: permission denied"}, 1, "open a: permission denied"},
      {Fall::Signal, {}, 128, ""},
  };
}

TEST(Ausgang, EveryRowHasItsCodeAndTextAndReachesTheUserAsSuch) {
  const auto zeilen = alleZeilen();
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    const Zeile& z = zeilen[i];
    SCOPED_TRACE(z.text);
    // The rows are listed in the table's order, and none is missing.
    ASSERT_EQ(static_cast<std::size_t>(z.fall), i);
    EXPECT_EQ(RegelFuer(z.fall).fall, z.fall);
    EXPECT_EQ(RegelFuer(z.fall).code, z.code);
    std::vector<std::string_view> werte(z.werte.begin(), z.werte.end());
    std::string text;
    switch (werte.size()) {
      case 0:
        text = TextFuer(z.fall);
        break;
      case 1:
        text = TextFuer(z.fall, {werte[0]});
        break;
      default:
        ASSERT_EQ(werte.size(), 4u);
        text = TextFuer(z.fall, {werte[0], werte[1], werte[2], werte[3]});
    }
    EXPECT_EQ(text, z.text);
    // Each "{}" takes one value: none is left over, none is missing.
    std::size_t platzhalter = 0;
    for (auto pos = RegelFuer(z.fall).text.find("{}"); pos != std::string_view::npos;
         pos = RegelFuer(z.fall).text.find("{}", pos + 2))
      ++platzhalter;
    EXPECT_EQ(platzhalter, werte.size());

    // As the end of a run: the reporter prints the text (nothing when it is empty) and returns the code.
    if (werte.size() <= 1) {
      Error e = werte.empty() ? Ende(z.fall) : Ende(z.fall, {werte[0]});
      ASSERT_NE(e.As<ui::ExitError>(), nullptr);
      std::ostringstream err;
      EXPECT_EQ(meldeFehler(e, err), z.code);
      EXPECT_EQ(err.str(), z.text.empty() ? "" : z.text + "\n");
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(Fall::Signal) + 1, zeilen.size());
}

TEST(Ausgang, ASignalsCodeIs128PlusItsNumber) {
  EXPECT_EQ(SignalCode(1), 129);
  EXPECT_EQ(SignalCode(2), 130);
  EXPECT_EQ(SignalCode(15), 143);
}

// Errors without a code of their own take the table's fallbacks; an ExitError anywhere in the chain decides
// before them, and wrapped text around the login sentinel or a server's message is not shown.
TEST(Ausgang, TheReportersFallbacksComeFromTheTable) {
  api::APIError antwort;
  antwort.Status = 403;
  antwort.Code = "quota_exceeded";
  antwort.Message = "Kontingent\x1b erschöpft";
  struct Fall {
    const char* name;
    Error fehler;
    int code;
    std::string text;
  };
  const Fall faelle[] = {
      {"login",
       Error::Wrap("die Anmeldung ist abgelaufen: nicht angemeldet", Error(config::ErrNichtAngemeldet)), 3,
       "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n"},
      {"server", Error::Wrap("POST \"http://x/api\": Kontingent", api::NeuerAPIError(antwort)), 1,
       "Kontingent? erschöpft\n"},
      {"anderes", Error("open \"a\": permission denied\nzweite\x07 Zeile"), 1,
       "open \"a\": permission denied\nzweite? Zeile\n"},
      {"exit vor login", Error::Wrap("x", ui::NeuerExitError(2, "")), 2, ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    std::ostringstream err;
    EXPECT_EQ(meldeFehler(f.fehler, err), f.code);
    EXPECT_EQ(err.str(), f.text);
  }
}

}  // namespace
}  // namespace dervo::cmd
