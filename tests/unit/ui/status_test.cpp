// The status line: one line replaced in place, at most ten times a second, ended so that a message after it
// stands on a line of its own, and drawn only where a bar would be.
#include "ui/status.hpp"

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <sstream>

#include "base/quote.hpp"
#include "kind.hpp"
#include "strom.hpp"
#include "ui/progress.hpp"

namespace dervo::ui {
namespace {

using namespace std::chrono_literals;
using testhilfe::StellUhr;

std::string gezeigt(const std::string& text) {
  return "\r" + text + "\x1b[K";
}
const std::string kGeleert = "\r\x1b[K";

StatusZeile::Optionen statusVonHand(StellUhr& uhr, int spalten = 120) {
  return {[spalten] { return spalten; }, uhr.Func(), false};
}

// Each step moves the clock, does one thing and checks what the line wrote in all so far.
TEST(StatusZeile, ReplacesItsLineAtMostTenTimesASecond) {
  std::ostringstream aus;
  StellUhr uhr;
  StatusZeile zeile(aus, true, statusVonHand(uhr));
  struct Schritt {
    std::chrono::milliseconds vor;
    std::function<void()> tu;
    std::string neu;  // what this step writes
  };
  const Schritt schritte[] = {
      {0ms, [&] { zeile.Zeige("Packe a … 0 B, 0 Einträge"); }, gezeigt("Packe a … 0 B, 0 Einträge")},
      // Too soon: the text waits, and a newer one takes its place.
      {50ms, [&] { zeile.Zeige("Packe a … 1 B, 1 Einträge"); }, ""},
      {20ms, [&] { zeile.Zeige("Packe a … 2 B, 2 Einträge"); }, ""},
      {20ms, [&] { zeile.Takt(); }, ""},
      {10ms, [&] { zeile.Takt(); }, gezeigt("Packe a … 2 B, 2 Einträge")},
      {0ms, [&] { zeile.Takt(); }, ""},
      // The same text again is no drawing.
      {100ms, [&] { zeile.Zeige("Packe a … 2 B, 2 Einträge"); }, ""},
      {0ms, [&] { zeile.Zeige("Prüfe b …  10%"); }, gezeigt("Prüfe b …  10%")},
      {0ms, [&] { zeile.Leere(); }, kGeleert},
      {0ms, [&] { zeile.Leere(); }, ""},
      // Erasing is no drawing: the next text still waits for its 100 ms.
      {50ms, [&] { zeile.Zeige("Lese Standardeingabe … 0 B"); }, ""},
      // Beende draws what waits and leaves it on the screen.
      {0ms, [&] { zeile.Beende(); }, gezeigt("Lese Standardeingabe … 0 B") + "\n"},
      {0ms, [&] { zeile.Beende(); }, ""},
      {1s, [&] { zeile.Takt(); }, ""},
      {0ms, [&] { zeile.Zeige("Der Server prüft c …"); }, gezeigt("Der Server prüft c …")},
  };
  std::string bisher;
  int n = 0;
  for (const auto& s : schritte) {
    uhr.Vor(s.vor);
    s.tu();
    bisher += s.neu;
    EXPECT_EQ(aus.str(), bisher) << "Schritt " << n;
    ++n;
  }
}

// A phase that is over within its time shows nothing; one that takes longer shows from then on.
TEST(StatusZeile, ZeigeNachShowsOnlyWhatTakesLong) {
  std::ostringstream aus;
  StellUhr uhr;
  {
    StatusZeile zeile(aus, true, statusVonHand(uhr));
    zeile.ZeigeNach("Der Server prüft a.bin …", 1s);
    uhr.Vor(999ms);
    zeile.Takt();
    zeile.Leere();
    uhr.Vor(5s);
    zeile.Takt();
    EXPECT_EQ(aus.str(), "");

    zeile.ZeigeNach("Der Server prüft b.bin …", 1s);
    uhr.Vor(1s);
    zeile.Takt();
    EXPECT_EQ(aus.str(), gezeigt("Der Server prüft b.bin …"));
    // A later text in time replaces it.
    zeile.ZeigeNach("Der Server prüft 2 Dateien …", 1s);
    uhr.Vor(100ms);
    zeile.Zeige("Packe c … 0 B, 0 Einträge");
    uhr.Vor(5s);
    zeile.Takt();
    EXPECT_EQ(aus.str(), gezeigt("Der Server prüft b.bin …") + gezeigt("Packe c … 0 B, 0 Einträge"));
  }
  // Gone, it leaves an empty line for what comes next.
  EXPECT_EQ(aus.str(), gezeigt("Der Server prüft b.bin …") + gezeigt("Packe c … 0 B, 0 Einträge") + kGeleert);
}

TEST(StatusZeile, FitsTheWidthAndShowsNoControlCharacters) {
  struct Fall {
    int spalten;
    std::size_t breite;
    const char* text;
    const char* gezeigt;
  };
  const Fall faelle[] = {
      {20, 19, "Der Server prüft Größenübersicht.pdf …", "Der Server prüft G…"},
      {0, 79, "Der Server prüft Größenübersicht.pdf …", "Der Server prüft Größenübersicht.pdf …"},
      {-1, 79, "kurz", "kurz"},
      {1, 0, "weg", ""},
      {120, 119, "a\x1b[2J\nb\r\x9b", "a?[2J?b??"},
  };
  for (const auto& f : faelle) {
    std::ostringstream aus;
    StellUhr uhr;
    StatusZeile zeile(aus, true, statusVonHand(uhr, f.spalten));
    EXPECT_EQ(zeile.Breite(), f.breite) << f.spalten;
    zeile.Zeige(f.text);
    EXPECT_EQ(aus.str(), gezeigt(f.gezeigt)) << f.spalten;
  }
}

// Whatever ends the run, its message starts on a line of its own: the hook before a message ends an open
// status line, and a bar that took the line over keeps it when the status line goes.
TEST(StatusZeile, AMessageAfterItStandsOnALineOfItsOwn) {
  StellUhr uhr;
  std::ostringstream aus;
  {
    StatusZeile zeile(aus, true, statusVonHand(uhr));
    zeile.Zeige("Verbindung unterbrochen: x. Neuer Versuch in 0:05 (bis 14:05).");
    BeendeFortschrittsZeile();
    BeendeFortschrittsZeile();
  }
  EXPECT_EQ(aus.str(), gezeigt("Verbindung unterbrochen: x. Neuer Versuch in 0:05 (bis 14:05).") + "\n");

  std::ostringstream beide;
  {
    StatusZeile zeile(beide, true, statusVonHand(uhr, 79));
    zeile.Zeige("Packe a … 0 B, 0 Einträge");
    Fortschritt balken(beide, "a.tar.gz", 100, true, {[] { return 79; }, uhr.Func(), false});
    balken.Add(100);
    balken.Takt();
    balken.Fertig();
  }
  const std::string bar = "  a.tar.gz" + std::string(25, ' ') + "100 B  ████████████████████████ 100%";
  EXPECT_EQ(beide.str(), gezeigt("Packe a … 0 B, 0 Einträge") + gezeigt(bar) + gezeigt(bar) + "\n");

  std::ostringstream offen;
  {
    StatusZeile zeile(offen, true, statusVonHand(uhr));
    zeile.Zeige("Packe a … 0 B, 0 Einträge");
    Fortschritt balken(offen, "a.tar.gz", 100, true, {[] { return 79; }, uhr.Func(), false});
    balken.Add(50);
    balken.Takt();
  }
  // The bar's line, still open, is ended by the bar; the status line has nothing left to erase.
  EXPECT_TRUE(offen.str().ends_with(" 50%\x1b[K\n")) << offen.str();
}

TEST(StatusZeile, InactiveWritesNothing) {
  std::ostringstream aus;
  {
    StellUhr uhr;
    StatusZeile zeile(aus, false, statusVonHand(uhr));
    zeile.Zeige("a");
    zeile.ZeigeNach("b", 0ms);
    uhr.Vor(1s);
    zeile.Takt();
    zeile.Beende();
    zeile.Zeige("c");
    zeile.Leere();
    EXPECT_FALSE(zeile.Aktiv());
  }
  EXPECT_EQ(aus.str(), "");
}

// The timer draws a text that had to wait, without another call.
TEST(StatusZeile, TheTimerDrawsWhatWaits) {
  testhilfe::BeobachteterStrom aus;
  StellUhr uhr;
  {
    StatusZeile zeile(aus.Strom(), true, {[] { return 120; }, uhr.Func(), true});
    zeile.Zeige("Lese Standardeingabe … 0 B");
    zeile.Zeige("Lese Standardeingabe … 1,0 KB");
    uhr.Vor(100ms);
    ASSERT_TRUE(aus.WarteAuf("1,0 KB"));
    zeile.ZeigeNach("Der Server prüft a …", 2s);
    uhr.Vor(2s);
    ASSERT_TRUE(aus.WarteAuf("prüft"));
  }
  EXPECT_EQ(aus.Text(), gezeigt("Lese Standardeingabe … 0 B") + gezeigt("Lese Standardeingabe … 1,0 KB") +
                            gezeigt("Der Server prüft a …") + kGeleert);
}

// Drawn on standard error only where a bar would be: a terminal that is not dumb, without quiet.
TEST(NeueStatusZeile, DrawsOnlyWhereABarWould) {
  using testhilfe::Ziel;
  for (const auto& f : testhilfe::kZeichenFaelle) {
    Ziel ziel(f.art);
    if (f.art == Ziel::kPty) {
      winsize groesse{};
      groesse.ws_col = 30;
      ASSERT_EQ(ioctl(ziel.Nummer(), TIOCSWINSZ, &groesse), 0);
    }
    const bool quiet = f.quiet;
    const int code = testhilfe::imKind(
        ziel.Nummer(),
        [quiet] {
          auto zeile = NeueStatusZeile(quiet);
          zeile->Zeige("Der Server prüft Größenübersicht.pdf …");
          zeile->Beende();
          return zeile->Aktiv() ? 1 : 0;
        },
        f.term);
    EXPECT_EQ(code, f.zeichnet ? 1 : 0) << f.art << " " << f.quiet;
    EXPECT_EQ(ziel.Gelesen(), f.zeichnet ? gezeigt("Der Server prüft Größenübers…") + "\n" : "")
        << f.art << " " << f.quiet;
  }
}

}  // namespace
}  // namespace dervo::ui
