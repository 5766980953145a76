#include "ui/progress.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/quote.hpp"
#include "kind.hpp"
#include "strom.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace dervo::ui {
namespace {

using namespace std::chrono_literals;
using testhilfe::StellUhr;

constexpr std::string_view kLoesche = "\x1b[K";

// What a display writes for these drawings: each "\r", the line and erase-to-end-of-line; a line feed after
// the last when the line was ended.
std::string gezeichnet(const std::vector<std::string>& zeilen, bool endet) {
  std::string text;
  for (const auto& z : zeilen)
    text += "\r" + z + std::string(kLoesche);
  if (endet) text += "\n";
  return text;
}

std::string balken(int voll, int zellen) {
  std::string b;
  for (int i = 0; i < zellen; ++i)
    b += i < voll ? "█" : "░";
  return b;
}

// A display on `aus` without a timer thread, at `spalten` columns, on a clock the test moves.
Fortschritt::Optionen vonHand(StellUhr& uhr, int spalten) {
  return {[spalten] { return spalten; }, uhr.Func(), false};
}

// Below 80 columns there is no room for rate and time, and the line is the one of 71 characters: name,
// size, bar and percentage. Each report is followed by one step of the timer a second later.
TEST(Fortschritt, LinesWithoutRateKeepTheirLayout) {
  struct Fall {
    const char* name;
    std::int64_t gesamt;
    std::vector<std::int64_t> meldungen;
    bool fertig;
    std::vector<std::string> zeilen;
  };
  const Fall faelle[] = {
      // An empty file shows a full bar whenever it is drawn.
      {"leer.txt",
       0,
       {0},
       true,
       {"  leer.txt                           0 B  ████████████████████████ 100%",
        "  leer.txt                           0 B  ████████████████████████ 100%"}},
      // Reports beyond the total stop at 100 % and a full bar.
      {"daten.bin",
       1000,
       {600, 600},
       false,
       {"  daten.bin                       1000 B  ██████████████░░░░░░░░░░  60%",
        "  daten.bin                       1000 B  ████████████████████████ 100%"}},
      // 99.9 %: the percentage rounds, the cells truncate.
      {"fast.iso",
       1000,
       {999},
       false,
       {"  fast.iso                        1000 B  ███████████████████████░ 100%"}},
      // Exact halves round to the even number, like printf: 12.5 and 37.5.
      {"halb.txt",
       8,
       {1, 2},
       false,
       {"  halb.txt                           8 B  ███░░░░░░░░░░░░░░░░░░░░░  12%",
        "  halb.txt                           8 B  █████████░░░░░░░░░░░░░░░  38%"}},
      // Fertig draws 100 % whatever was reported and ends the line.
      {"bericht.pdf",
       2048,
       {1024},
       true,
       {"  bericht.pdf                     2,0 KB  ████████████░░░░░░░░░░░░  50%",
        "  bericht.pdf                     2,0 KB  ████████████████████████ 100%"}},
      // Taken back below nothing: 0 %.
      {"minus.txt",
       100,
       {-50},
       false,
       {"  minus.txt                        100 B  ░░░░░░░░░░░░░░░░░░░░░░░░   0%"}},
      // The count saturates instead of overflowing.
      {"voll.txt",
       100,
       {INT64_MAX, INT64_MAX},
       false,
       {"  voll.txt                         100 B  ████████████████████████ 100%",
        "  voll.txt                         100 B  ████████████████████████ 100%"}},
      {"rückwärts.txt",
       -5,
       {},
       true,
       {"  rückwärts.txt                     -5 B  ████████████████████████ 100%"}},
      // Widths count code points, also of East Asian wide characters.
      {"文件名.txt",
       1536,
       {512},
       false,
       {"  文件名.txt                         1,5 KB  ████████░░░░░░░░░░░░░░░░  33%"}},
      // 28 code points (umlauts count once) stay; 29 become 27 and an ellipsis.
      {"Größenübersicht_März_äöü.pdf",
       10485760,
       {5242880},
       false,
       {"  Größenübersicht_März_äöü.pdf   10,0 MB  ████████████░░░░░░░░░░░░  50%"}},
      {"Größenübersicht_März_äöüx.pdf",
       10485760,
       {5242880},
       false,
       {"  Größenübersicht_März_äöüx.p…   10,0 MB  ████████████░░░░░░░░░░░░  50%"}},
      // The server's name cannot move the cursor or colour the terminal.
      {"a\tb\x1b[31m\xc2\x9b.txt\xff",
       1LL << 40,
       {1LL << 39},
       false,
       {"  a?b?[31m?.txt?                  1,0 TB  ████████████░░░░░░░░░░░░  50%"}},
      {"neu\nzeile\r.txt",
       1,
       {1},
       true,
       {"  neu?zeile?.txt                     1 B  ████████████████████████ 100%",
        "  neu?zeile?.txt                     1 B  ████████████████████████ 100%"}},
      // Shortening counts the replaced characters, not the original bytes.
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c"
       "\x1d\x1e\x1f\x7f\x7f",
       2,
       {1},
       false,
       {"  ???????????????????????????…       2 B  ████████████░░░░░░░░░░░░  50%"}},
  };
  for (const auto& f : faelle) {
    std::ostringstream aus;
    StellUhr uhr;
    Fortschritt anzeige(aus, f.name, f.gesamt, true, vonHand(uhr, 79));
    for (std::int64_t m : f.meldungen) {
      anzeige.Add(m);
      uhr.Vor(1s);
      anzeige.Takt();
    }
    if (f.fertig) anzeige.Fertig();
    EXPECT_EQ(aus.str(), gezeichnet(f.zeilen, f.fertig)) << f.name;
  }
}

// From 80 columns on, rate and time follow the percentage. Bytes leave, a failed attempt takes some back,
// then nothing moves for ten seconds; Fertig draws 100 % with nothing left.
TEST(Fortschritt, RateAndTimeLeftFollowTheBytesAsTheyLeave) {
  const std::string vorn = "  film.mkv" + std::string(20, ' ') + "   10,0 MB  ";
  struct Schritt {
    std::chrono::milliseconds vor;
    std::int64_t gesendet, zurueck;
    std::string zeile;
  };
  const Schritt schritte[] = {
      {1s, 1048576, 0, vorn + balken(2, 24) + "  10%     1,0 MB/s  noch –:––"},
      {1s, 1048576, 0, vorn + balken(4, 24) + "  20%     1,0 MB/s  noch 0:08"},
      {1s, 0, 524288, vorn + balken(3, 24) + "  15%   512,0 KB/s  noch 0:17"},
      {8s, 0, 0, vorn + balken(3, 24) + "  15%        0 B/s  noch –:––"},
      {1s, 0, 0, vorn + balken(3, 24) + "  15%  wartet seit 0:10"},
      {1900ms, 0, 0, vorn + balken(3, 24) + "  15%  wartet seit 0:11"},
  };
  std::ostringstream aus;
  StellUhr uhr;
  Fortschritt anzeige(aus, "film.mkv", 10485760, true, vonHand(uhr, 120));
  std::vector<std::string> zeilen;
  for (const auto& s : schritte) {
    uhr.Vor(s.vor);
    anzeige.Gesendet(s.gesendet);
    anzeige.Zurueck(s.zurueck);
    anzeige.Takt();
    zeilen.push_back(s.zeile);
  }
  EXPECT_EQ(anzeige.Stand(), 1572864);
  uhr.Vor(1s);
  anzeige.Fertig();
  zeilen.push_back(vorn + balken(24, 24) + " 100%        0 B/s  noch 0:00");
  EXPECT_EQ(aus.str(), gezeichnet(zeilen, true));
}

// A resumed file starts where the server stands; those bytes count towards the bar, not the rate.
TEST(Fortschritt, BytesAlreadyThereCountButNotAsRate) {
  std::ostringstream aus;
  StellUhr uhr;
  Fortschritt anzeige(aus, "teil.iso", 4000, true, vonHand(uhr, 120));
  anzeige.SchonDa(3000);
  uhr.Vor(1s);
  anzeige.Gesendet(500);
  anzeige.Takt();
  uhr.Vor(2s);
  anzeige.Gesendet(250);
  anzeige.Takt();
  EXPECT_EQ(anzeige.Stand(), 3750);
  EXPECT_EQ(aus.str(), gezeichnet({"  teil.iso" + std::string(20, ' ') + "    3,9 KB  " + balken(21, 24) +
                                       "  88%      500 B/s  noch –:––",
                                   "  teil.iso" + std::string(20, ' ') + "    3,9 KB  " + balken(22, 24) +
                                       "  94%      250 B/s  noch 0:01"},
                                  false));
}

// The timer's steps come every 100 ms; a step draws only when the line changed and the last drawing is
// 100 ms old, or when that is a second old. Reports themselves never draw.
TEST(Fortschritt, DrawsAtMostEvery100MsAndAtLeastOnceASecond) {
  const std::string vorn = "  a.bin" + std::string(23, ' ') + "     100 B  ";
  const std::string leer = vorn + balken(0, 24) + "   0%";
  std::ostringstream aus;
  StellUhr uhr;
  Fortschritt anzeige(aus, "a.bin", 100, true, vonHand(uhr, 120));
  std::vector<std::string> zeilen;
  struct Schritt {
    std::chrono::milliseconds vor;
    std::int64_t gesendet;
    std::optional<std::string> zeile;  // none: this step draws nothing
  };
  const Schritt schritte[] = {
      {0ms, 0, leer + "               noch –:––"},  // the first step draws at once, with nothing measured
      {50ms, 0, std::nullopt},                      // changed (a rate of 0 now), but too soon
      {50ms, 0, leer + "        0 B/s  noch –:––"},
      {500ms, 0, std::nullopt},                       // unchanged
      {500ms, 0, leer + "        0 B/s  noch –:––"},  // unchanged, but a second old
      {50ms, 50, std::nullopt},
      {50ms, 0, vorn + balken(12, 24) + "  50%       42 B/s  noch –:––"},
  };
  for (const auto& s : schritte) {
    uhr.Vor(s.vor);
    anzeige.Gesendet(s.gesendet);
    anzeige.Takt();
    if (s.zeile) zeilen.push_back(*s.zeile);
    EXPECT_EQ(aus.str(), gezeichnet(zeilen, false)) << zeilen.size();
  }
  for (int i = 0; i < 1000; ++i) {
    anzeige.Add(1);
    anzeige.Add(-1);
  }
  EXPECT_EQ(aus.str(), gezeichnet(zeilen, false));
}

// Once every byte has left, the bar draws once and rests while the server checks the file: no timer step
// draws, however long the check (not even the wait), and the last drawing shows the rate the file was sent
// at, not the quiet of the check. Weiter takes the drawing up again (chunks sent once more).
TEST(Fortschritt, HalteDrawsOnceAndRestsUntilFertig) {
  const std::string vorn = "  a.bin" + std::string(23, ' ') + "     100 B  ";
  std::ostringstream aus;
  StellUhr uhr;
  Fortschritt anzeige(aus, "a.bin", 100, true, vonHand(uhr, 120));
  uhr.Vor(1s);
  anzeige.Gesendet(50);
  anzeige.Takt();
  uhr.Vor(1s);
  anzeige.Gesendet(50);
  anzeige.Halte();
  uhr.Vor(12s);
  anzeige.Takt();
  anzeige.Fertig();
  const std::string voll = vorn + balken(24, 24) + " 100%       50 B/s  noch 0:00";
  EXPECT_EQ(aus.str(),
            gezeichnet({vorn + balken(12, 24) + "  50%       50 B/s  noch –:––", voll, voll}, true));

  std::ostringstream wieder;
  Fortschritt nochmal(wieder, "a.bin", 100, true, vonHand(uhr, 120));
  nochmal.Gesendet(100);
  nochmal.Halte();
  const std::string gehalten = wieder.str();
  uhr.Vor(2s);
  nochmal.Takt();
  EXPECT_EQ(wieder.str(), gehalten);
  nochmal.Weiter();
  nochmal.Zurueck(50);
  nochmal.Takt();
  EXPECT_NE(wieder.str().find("  50% ", gehalten.size()), std::string::npos) << wieder.str();
}

TEST(Fortschritt, InactiveWritesNothingAtAll) {
  for (std::int64_t gesamt : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4096}}) {
    std::ostringstream aus;
    Fortschritt anzeige(aus, "still.txt", gesamt, false);
    EXPECT_FALSE(anzeige.Aktiv());
    anzeige.Add(1);
    anzeige.Gesendet(8192);
    anzeige.Zurueck(100);
    anzeige.Rueckruf()(5);
    anzeige.Takt();
    anzeige.Fertig();
    EXPECT_EQ(anzeige.Stand(), 8098) << gesamt;
    EXPECT_EQ(aus.str(), "") << gesamt;
  }
}

// Split a display's output into its drawn lines, without "\r", erase-to-end-of-line and the final line feed.
std::vector<std::string> zeilenVon(const std::string& text) {
  std::vector<std::string> zeilen;
  std::size_t pos = 0;
  while (pos < text.size()) {
    EXPECT_EQ(text[pos], '\r') << text.substr(pos, 40);
    std::size_t ende = text.find(kLoesche, pos);
    if (ende == std::string::npos) {
      ADD_FAILURE() << "a line without erase-to-end-of-line: " << text.substr(pos);
      break;
    }
    zeilen.push_back(text.substr(pos + 1, ende - pos - 1));
    pos = ende + kLoesche.size();
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return zeilen;
}

// Four threads report bytes sent and taken back while the timer draws: every drawn line is whole, and the
// count in the end is every report's sum.
TEST(Fortschritt, FourThreadsReportWhileTheTimerDraws) {
  constexpr int kFaeden = 4, kJeFaden = 20000;
  constexpr std::int64_t kGesamt = std::int64_t{kFaeden} * kJeFaden * 2;
  testhilfe::BeobachteterStrom aus;
  Fortschritt anzeige(aus.Strom(), "parallel.bin", kGesamt, true, [] { return 120; });
  {
    std::vector<std::jthread> faeden;
    for (int t = 0; t < kFaeden; ++t) {
      faeden.emplace_back([&anzeige, melde = anzeige.Rueckruf()] {
        for (int i = 0; i < kJeFaden; ++i) {
          anzeige.Gesendet(3);
          melde(-1);
        }
      });
    }
  }
  EXPECT_EQ(anzeige.Stand(), kGesamt);
  // The timer draws the full count by itself, without another report.
  ASSERT_TRUE(aus.WarteAuf(" 100% "));
  anzeige.Fertig();
  const std::string text = aus.Text();
  ASSERT_TRUE(text.ends_with("\n"));
  const auto zeilen = zeilenVon(text);
  ASSERT_GE(zeilen.size(), 2u);
  for (const auto& z : zeilen) {
    EXPECT_TRUE(z.starts_with("  parallel.bin ")) << z;
    EXPECT_LE(ZeichenAnzahl(z), 99u) << z;
  }
  EXPECT_TRUE(zeilen.back().starts_with("  parallel.bin" + std::string(16, ' ') + "  156,2 KB  " +
                                        balken(24, 24) + " 100%"))
      << zeilen.back();
  EXPECT_TRUE(zeilen.back().ends_with("  noch 0:00")) << zeilen.back();
}

// Once stopped, the timer draws nothing more: Fertig's line is the last, and the display writes nothing
// when it goes. (The timer runs on a clock that stands still unless the test moves it.)
TEST(Fortschritt, FertigStopsTheTimer) {
  testhilfe::BeobachteterStrom aus;
  StellUhr uhr;
  std::string danach;
  {
    Fortschritt anzeige(aus.Strom(), "a.bin", 100, true, {[] { return 120; }, uhr.Func(), true});
    anzeige.Gesendet(40);
    // The timer's next step draws, whether or not its first came before the report.
    uhr.Vor(100ms);
    ASSERT_TRUE(aus.WarteAuf("  40% "));
    uhr.Vor(900ms);
    anzeige.Fertig();
    danach = aus.Text();
    uhr.Vor(5s);
    anzeige.Takt();
    anzeige.Fertig();
    EXPECT_EQ(aus.Text(), danach);
  }
  EXPECT_EQ(aus.Text(), danach);
  ASSERT_TRUE(danach.ends_with("\x1b[K\n")) << danach;
  EXPECT_EQ(std::count(danach.begin(), danach.end(), '\n'), 1) << danach;
  const std::string letzte = zeilenVon(danach).back();
  EXPECT_EQ(letzte, "  a.bin" + std::string(23, ' ') + "     100 B  " + balken(24, 24) +
                        " 100%       40 B/s  noch 0:00");
}

// A terminal narrower than the line: from 80 columns on the name column gives way first (down to 12
// characters), then the bar (down to 20 cells), and rate and time stay; below 80 they go, and the line is
// cut as before: the name column to ten characters, then the bar, then the rest of the name, then what
// still does not fit from the front, the percentage last. The last column stays free. A width nobody knows
// counts as 80 columns.
TEST(Fortschritt, NarrowTerminalsShortenTheLineSoThatItNeverWraps) {
  const std::string name = "Größenübersicht_März_äöüx.pdf";
  const std::string tempo = "     2,5 MB/s  noch 0:02";
  const std::string bei80 = "  Größenübers…   10,0 MB  " + balken(10, 20) + "  50%" + tempo;
  const std::string voll = "  Größenübersicht_März_äöüx.p…   10,0 MB  " + balken(12, 24) + "  50%" + tempo;
  const std::string ohne = "  Größenübersicht_März_äöüx.p…   10,0 MB  " + balken(12, 24) + "  50%";
  const std::pair<int, std::string> faelle[] = {
      {0, bei80},
      {-1, bei80},
      {500, voll},
      {100, voll},
      {99, "  Größenübersicht_März_äöüx.…   10,0 MB  " + balken(12, 24) + "  50%" + tempo},
      {84, "  Größenübers…   10,0 MB  " + balken(12, 24) + "  50%" + tempo},
      {83, "  Größenübers…   10,0 MB  " + balken(11, 23) + "  50%" + tempo},
      {80, bei80},
      {79, ohne},
      {72, ohne},
      {71, "  Größenübersicht_März_äöüx.…   10,0 MB  " + balken(12, 24) + "  50%"},
      {50, "  Größenübe…   10,0 MB  " + balken(10, 20) + "  50%"},
      {40, "  Größenübe…   10,0 MB  " + balken(5, 10) + "  50%"},
      {30, "  Größenübe…   10,0 MB   50%"},
      {20, "  …   10,0 MB   50%"},
      {18, "    10,0 MB   50%"},
      {10, " MB   50%"},
      {4, "50%"},
      {1, ""},
  };
  for (const auto& [spalten, erwartet] : faelle) {
    std::ostringstream aus;
    StellUhr uhr;
    Fortschritt anzeige(aus, name, 10485760, true, vonHand(uhr, spalten));
    uhr.Vor(2s);
    anzeige.Gesendet(5242880);
    anzeige.Takt();
    EXPECT_EQ(aus.str(), gezeichnet({erwartet}, false)) << spalten;
  }

  // Every width, every state: no drawn line reaches the last column; rate and time show from 80 on.
  for (int spalten = 1; spalten <= 130; ++spalten) {
    std::ostringstream aus;
    {
      StellUhr uhr;
      Fortschritt anzeige(aus, name, 1000, true, vonHand(uhr, spalten));
      for (int i = 0; i < 3; ++i) {
        anzeige.Add(333);
        uhr.Vor(1500ms);
        anzeige.Takt();
      }
      uhr.Vor(10s);
      anzeige.Takt();
      anzeige.Fertig();
    }
    const std::string text = aus.str();
    ASSERT_TRUE(text.ends_with("\n")) << spalten;
    const auto zeilen = zeilenVon(text);
    EXPECT_EQ(zeilen.size(), 5u) << spalten;
    for (const auto& zeile : zeilen) {
      EXPECT_LE(ZeichenAnzahl(zeile), static_cast<std::size_t>(spalten - 1)) << spalten << ": " << zeile;
      const bool tempo =
          zeile.find("  noch ") != std::string::npos || zeile.find("  wartet seit ") != std::string::npos;
      EXPECT_EQ(tempo, spalten >= 80) << spalten << ": " << zeile;
    }
  }
}

// A line a bar was left on ends before anything else is written: through the hook the command layer calls
// before a message, or when the display goes away unfinished. A finished line is not ended twice.
TEST(Fortschritt, AnOpenLineIsEndedBeforeTheNextMessage) {
  const std::string vorn = "  a.bin" + std::string(28, ' ') + "100 B  ";
  const std::string halb = gezeichnet({vorn + balken(12, 24) + "  50%"}, false);
  const std::string ganz = gezeichnet({vorn + balken(24, 24) + " 100%"}, true);
  StellUhr uhr;
  std::ostringstream aus;
  {
    Fortschritt anzeige(aus, "a.bin", 100, true, vonHand(uhr, 79));
    anzeige.Add(50);
    anzeige.Takt();
    BeendeFortschrittsZeile();
    BeendeFortschrittsZeile();
    EXPECT_EQ(aus.str(), halb + "\n");
    // Drawn again, the bar starts on the new line and ends it itself.
    anzeige.Fertig();
    BeendeFortschrittsZeile();
  }
  EXPECT_EQ(aus.str(), halb + "\n" + ganz);

  std::ostringstream verlassen;
  {
    Fortschritt anzeige(verlassen, "a.bin", 100, true, vonHand(uhr, 79));
    anzeige.Add(50);
    anzeige.Takt();
  }
  EXPECT_EQ(verlassen.str(), halb + "\n");
  BeendeFortschrittsZeile();
  EXPECT_EQ(verlassen.str(), halb + "\n");

  std::ostringstream still;
  {
    Fortschritt anzeige(still, "a.bin", 100, false);
    anzeige.Add(50);
    BeendeFortschrittsZeile();
  }
  EXPECT_EQ(still.str(), "");
}

TEST(Kuerze, CutsAfterCodePoints) {
  struct Fall {
    const char* text;
    std::size_t grenze;
    const char* erwartet;
  };
  const Fall faelle[] = {
      {"", 28, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
      {"äöüß", 4, "äöüß"},
      {"äöüßx", 4, "äöü…"},
      {"文件名文件名", 5, "文件名文…"},
      {"😀😀😀", 2, "😀…"},
      // An invalid byte counts as one and is never split from a following character.
      {"\xff\xfe\xfd", 2, "\xff…"},
      {"abc", 1, "…"},
      {"abc", 0, ""},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(kuerze(f.text, f.grenze), f.erwartet) << f.text << " " << f.grenze;
}

using testhilfe::imKind;
using testhilfe::Ziel;

TEST(IstTerminal, CharacterDevicesOnly) {
  struct Fall {
    Ziel::Art art;
    bool terminal;
  };
  const Fall faelle[] = {
      {Ziel::kPty, true},          {Ziel::kPipe, false},
      {Ziel::kDatei, false},       {Ziel::kNullGeraet, true},  // a character device, though no terminal
      {Ziel::kGeschlossen, false},
  };
  for (const auto& f : faelle) {
    Ziel ziel(f.art);
    EXPECT_EQ(imKind(ziel.Nummer(), [] { return istTerminal(STDERR_FILENO) ? 1 : 0; }), f.terminal ? 1 : 0)
        << f.art;
  }
  EXPECT_FALSE(istTerminal(-1));
}

// Lines are drawn where they can be redrawn in place: not with quiet, not without a terminal, not on a
// terminal that calls itself dumb.
TEST(ZeichnenErlaubt, OnlyOnATerminalThatIsNotDumbAndWithoutQuiet) {
  struct Fall {
    Ziel::Art art;
    bool quiet;
    const char* term;
    bool erlaubt;
  };
  const Fall faelle[] = {
      {Ziel::kPty, false, nullptr, true},
      {Ziel::kPty, false, "xterm-256color", true},
      {Ziel::kPty, false, "", true},
      {Ziel::kPty, false, "dumb", false},
      {Ziel::kPty, false, "DUMB", true},
      {Ziel::kPty, false, "dumb-ish", true},
      {Ziel::kPty, true, "xterm", false},
      {Ziel::kPipe, false, "xterm", false},
      {Ziel::kDatei, false, "xterm", false},
      {Ziel::kNullGeraet, false, "xterm", true},
      {Ziel::kGeschlossen, false, "xterm", false},
  };
  for (const auto& f : faelle) {
    Ziel ziel(f.art);
    const bool quiet = f.quiet;
    EXPECT_EQ(imKind(
                  ziel.Nummer(), [quiet] { return ZeichnenErlaubt(quiet) ? 1 : 0; }, f.term),
              f.erlaubt)
        << f.art << " " << f.quiet << " " << (f.term ? f.term : "(kein TERM)");
  }
}

// On a terminal of 40 columns the bar of NeuerFortschritt fits into 39, without rate and time.
TEST(NeuerFortschritt, FitsTheTerminalsWidth) {
  Ziel ziel(Ziel::kPty);
  winsize groesse{};
  groesse.ws_row = 24;
  groesse.ws_col = 40;
  ASSERT_EQ(ioctl(ziel.Nummer(), TIOCSWINSZ, &groesse), 0);
  EXPECT_EQ(imKind(ziel.Nummer(), [] { return terminalSpalten(STDERR_FILENO); }), 40);
  EXPECT_EQ(imKind(ziel.Nummer(),
                   [] {
                     auto anzeige = NeuerFortschritt("bericht.pdf", 2048, false);
                     anzeige->Add(1024);
                     anzeige->Fertig();
                     return 0;
                   }),
            0);
  const std::string text = ziel.Gelesen();
  EXPECT_TRUE(text.ends_with("\r  bericht.p…    2,0 KB  " + balken(10, 10) + " 100%\x1b[K\n")) << text;
  for (const auto& zeile : zeilenVon(text))
    EXPECT_LE(ZeichenAnzahl(zeile), 39u) << zeile;
  Ziel rohr(Ziel::kPipe);
  EXPECT_EQ(imKind(rohr.Nummer(), [] { return terminalSpalten(STDERR_FILENO); }), 0);
}

// Drawn on a terminal, where it counts 80 columns when the terminal does not say; nothing elsewhere, with
// quiet, or on a dumb terminal.
TEST(NeuerFortschritt, DrawsOnStandardErrorOnlyWhereLinesMayBeDrawn) {
  for (const auto& f : testhilfe::kZeichenFaelle) {
    Ziel ziel(f.art);
    const bool quiet = f.quiet;
    int code = imKind(
        ziel.Nummer(),
        [quiet] {
          auto anzeige = NeuerFortschritt("bericht.pdf", 2048, quiet);
          anzeige->Add(1024);
          anzeige->Fertig();
          return anzeige->Aktiv() ? 1 : 0;
        },
        f.term);
    const std::string text = ziel.Gelesen();
    EXPECT_EQ(code, f.zeichnet ? 1 : 0) << f.art << " " << f.quiet;
    if (!f.zeichnet) {
      EXPECT_EQ(text, "") << f.art << " " << f.quiet;
      continue;
    }
    // A pseudo-terminal of no size: 80 columns, so the name gives way to rate and time.
    const std::string vorn = "  bericht.pdf     2,0 KB  ";
    const auto zeilen = zeilenVon(text);
    EXPECT_TRUE(zeilen.back().starts_with(vorn + balken(20, 20) + " 100%  ")) << text;
    EXPECT_TRUE(zeilen.back().ends_with("  noch 0:00")) << text;
    EXPECT_TRUE(text.ends_with("\x1b[K\n")) << text;
  }
}

// The runner that end-to-end tests use to see the program's bars: standard error is a terminal and passes
// bytes unchanged, standard output is a pipe, input and exit code arrive.
TEST(PtyHilfe, RunsAProgramWithStandardErrorOnATerminal) {
  const std::string skript =
      "[ -t 2 ] && printf tty >&2; [ -t 1 ] || printf pipe; printf 'a\\nb\\r\\n' >&2; cat;"
      "head -c 200000 /dev/zero | tr '\\0' x >&2; exit 3";
  auto e = testhilfe::FuehreMitPty({"/bin/sh", "-c", skript}, {{"PATH", "/usr/bin:/bin"}}, "hallo");
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.aus, "pipehallo");
  EXPECT_EQ(e.err,
            "tty"
            "a\nb\r\n" +
                std::string(200000, 'x'));

  auto getoetet = testhilfe::FuehreMitPty({"/bin/sh", "-c", "printf x >&2; kill -9 $$"}, {});
  EXPECT_EQ(getoetet.code, 128 + 9);
  EXPECT_EQ(getoetet.err, "x");

  testhilfe::TempDir ordner;
  auto woanders = testhilfe::FuehreMitPty({"/bin/sh", "-c", "pwd"}, {}, "", ordner.Pfad());
  EXPECT_EQ(woanders.aus, std::filesystem::canonical(ordner.Pfad()).string() + "\n");
}

}  // namespace
}  // namespace dervo::ui
