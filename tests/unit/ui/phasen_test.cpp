// The texts of the status line, word for word, and how they fit a narrow terminal.
#include "ui/phasen.hpp"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <limits>

#include "base/quote.hpp"

namespace dervo::ui {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::system_clock;
using std::chrono::year;

TEST(Phasen, TextsOfEachPhase) {
  const std::pair<std::string, std::string> faelle[] = {
      {TextPacken("fotos", 12897485, 42), "Packe fotos … 12,3 MB, 42 Einträge"},
      {TextPacken("leer", 0, 0), "Packe leer … 0 B, 0 Einträge"},
      {TextPacken("Übersicht 2024", 1536, 1), "Packe Übersicht 2024 … 1,5 KB, 1 Einträge"},
      {TextPruefen("film.mkv", 0), "Prüfe film.mkv …   0%"},
      {TextPruefen("film.mkv", 42.4), "Prüfe film.mkv …  42%"},
      {TextPruefen("film.mkv", 99.6), "Prüfe film.mkv … 100%"},
      {TextPruefen("film.mkv", 100), "Prüfe film.mkv … 100%"},
      // Outside the range, and not a number at all.
      {TextPruefen("film.mkv", 250), "Prüfe film.mkv … 100%"},
      {TextPruefen("film.mkv", -3), "Prüfe film.mkv …   0%"},
      {TextPruefen("film.mkv", std::numeric_limits<double>::quiet_NaN()), "Prüfe film.mkv …   0%"},
      {TextStandardeingabe(0), "Lese Standardeingabe … 0 B"},
      {TextStandardeingabe(1610612736), "Lese Standardeingabe … 1,5 GB"},
      {TextServerPrueft("film.mkv"), "Der Server prüft film.mkv …"},
      {TextServerPrueft("3 Dateien"), "Der Server prüft 3 Dateien …"},
      // Names from outside cannot move the cursor.
      {TextServerPrueft("a\x1b[2Jb\nc"), "Der Server prüft a?[2Jb?c …"},
      {TextPacken("x\ry", 1, 1), "Packe x?y … 1 B, 1 Einträge"},
  };
  for (const auto& [text, erwartet] : faelle)
    EXPECT_EQ(text, erwartet);
}

// The name gives way so that the whole text fits; the figures after it stay.
TEST(Phasen, TheNameGivesWayToTheWidth) {
  const std::string lang = "Größenübersicht_März_äöüx.pdf";
  const std::pair<std::string, std::string> faelle[] = {
      {TextServerPrueft(lang, 79), "Der Server prüft Größenübersicht_März_äöüx.pdf …"},
      {TextServerPrueft(lang, 48), "Der Server prüft Größenübersicht_März_äöüx.pdf …"},
      {TextServerPrueft(lang, 47), "Der Server prüft Größenübersicht_März_äöüx.p… …"},
      {TextServerPrueft(lang, 30), "Der Server prüft Größenüber… …"},
      // Too narrow for any of the name: its ellipsis stays; the line cuts the rest.
      {TextServerPrueft(lang, 10), "Der Server prüft … …"},
      {TextPruefen(lang, 50, 30), "Prüfe Größenübersicht_… …  50%"},
      {TextPacken(lang, 2048, 7, 40), "Packe Größenübersi… … 2,0 KB, 7 Einträge"},
  };
  for (const auto& [text, erwartet] : faelle)
    EXPECT_EQ(text, erwartet);
  for (std::size_t breite = 20; breite <= 80; ++breite) {
    EXPECT_LE(ZeichenAnzahl(TextServerPrueft(lang, breite)), breite);
    EXPECT_LE(ZeichenAnzahl(TextPacken(lang, 1LL << 50, INT64_MAX, breite)),
              std::max<std::size_t>(breite, 57));
  }
}

class NeuerVersuch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) vorher_ = tz;
  }
  void TearDown() override {
    if (vorher_) {
      setenv("TZ", vorher_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> vorher_;
};

// The wait as m:ss, the end of the retrying as the local wall-clock time.
TEST_F(NeuerVersuch, SaysTheCauseTheWaitAndTheEndInLocalTime) {
  const system_clock::time_point bis = sys_days{year{2026} / 12 / 17} + 14h + 5min + 59s;
  Zone("UTC");
  EXPECT_EQ(TextNeuerVersuch("der Server antwortet nicht", 30s, bis),
            "Verbindung unterbrochen: der Server antwortet nicht. Neuer Versuch in 0:30 (bis 14:05).");
  EXPECT_EQ(Uhrzeit(sys_days{year{2026} / 12 / 17} + 9h + 7min), "09:07");
  EXPECT_EQ(Uhrzeit(sys_days{year{2026} / 12 / 17}), "00:00");
  // One hour east of UTC, by a zone rule that needs no time zone database.
  Zone("CET-1");
  EXPECT_EQ(TextNeuerVersuch("x", 65s, bis),
            "Verbindung unterbrochen: x. Neuer Versuch in 1:05 (bis 15:05).");

  Zone("UTC");
  const std::pair<std::string, std::string> faelle[] = {
      // A cause that ends with a full stop does not get a second one.
      {TextNeuerVersuch("Die Anfrage wurde abgewiesen (Test).", 5s, bis),
       "Verbindung unterbrochen: Die Anfrage wurde abgewiesen (Test). Neuer Versuch in 0:05 (bis 14:05)."},
      {TextNeuerVersuch("POST \"http://127.0.0.1:8080/api/uploads/u1/complete\": Couldn't connect to server",
                        60s, bis),
       "Verbindung unterbrochen: POST \"http://127.0.0.1:8080/api/uploads/u1/complete\": Couldn't connect to "
       "server. Neuer Versuch in 1:00 (bis 14:05)."},
      {TextNeuerVersuch("zeile\nzwei", 0s, bis),
       "Verbindung unterbrochen: zeile?zwei. Neuer Versuch in 0:00 (bis 14:05)."},
      // On a narrow terminal the cause gives way; the wait and the end stay.
      {TextNeuerVersuch("POST \"http://127.0.0.1:8080/api/uploads/u1/complete\": Couldn't connect to server",
                        60s, bis, 79),
       "Verbindung unterbrochen: POST \"http://127.…. Neuer Versuch in 1:00 (bis 14:05)."},
  };
  for (const auto& [text, erwartet] : faelle)
    EXPECT_EQ(text, erwartet);
}

}  // namespace
}  // namespace dervo::ui
