// What a push draws on a terminal besides its bars' layout: bytes counted as they leave, the wait for a
// held chunk, and the status line of the phases that take time (packing, checking, reading standard input,
// the server's check). Nothing of it where no bar would be drawn.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/quote.hpp"
#include "e2e/push_hilfen.hpp"
#include "support/pty.hpp"

namespace dervo::e2e {
namespace {

using namespace std::chrono_literals;

class AnzeigeE2E : public PushE2E {
 protected:
  // Every drawn line fits into `spalten` less the last column.
  static void PasstIn(const std::vector<std::string>& zeilen, std::size_t spalten) {
    for (const auto& zeile : zeilen)
      EXPECT_LE(ZeichenAnzahl(zeile), spalten - 1) << zeile;
  }
  static std::ptrdiff_t Stelle(const std::vector<std::string>& zeilen,
                               const std::function<bool(const std::string&)>& p) {
    auto it = std::ranges::find_if(zeilen, p);
    return it == zeilen.end() ? -1 : it - zeilen.begin();
  }
};

// A chunk the server holds once its body arrived: its bytes show on the bar before the server accepts it,
// and after 10 seconds without a byte moving the rate gives way to the wait. Released, the push ends with the
// 100 % line.
TEST_F(AnzeigeE2E, AHeldChunkCountsBeforeItIsAcceptedAndThenShowsTheWait) {
  Devserver server({"--auto-approve", "--chunk-size", "1000000"});
  MeldeAn(server);
  Schreibe("a.bin", Zufallsbytes(300000));
  ASSERT_EQ(server.Post("/__test/hold", R"({"count":1})").first, 204);
  std::size_t freigabe = std::string::npos;  // how much had been drawn when the test released the chunk
  Ergebnis r = testhilfe::FuehreMitPty({DERVO_BIN, Pfad("a.bin")}, Umgebung(), "", "", 120s, 120,
                                       [&](const std::string& err) {
                                         if (freigabe != std::string::npos) return;
                                         const std::size_t wartet = err.find("wartet seit ");
                                         if (wartet == std::string::npos) return;
                                         if (err.find("\x1b[K", wartet) == std::string::npos) return;
                                         freigabe = err.size();
                                         EXPECT_EQ(server.Post("/__test/release", "").first, 204);
                                       });
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(freigabe, std::string::npos) << r.err;
  PasstIn(gezeichneteZeilen(r.err), 120);

  const auto gehalten = gezeichneteZeilen(r.err.substr(0, freigabe));
  const std::string wartend = gehalten.back();
  EXPECT_TRUE(std::regex_search(wartend, std::regex(" 100%  wartet seit 0:1[0-9]$"))) << wartend;

  const auto alle = gezeichneteZeilen(r.err);
  const std::string letzte = alle.back();
  EXPECT_THAT(letzte, ::testing::StartsWith("  a.bin"));
  EXPECT_THAT(letzte, ::testing::HasSubstr(balken(24, 24) + " 100%  "));
  EXPECT_THAT(letzte, ::testing::EndsWith("noch 0:00"));
  EXPECT_TRUE(r.err.ends_with("\x1b[K\n\nGültig:   in 7 Tagen\n")) << r.err;
}

// At 80 columns: packing a folder says so, a completion and a finalize that take the server more than a
// second say so, each on the line the next drawing replaces; long names are shortened to fit.
TEST_F(AnzeigeE2E, TheServersCheckAndAFolderShowOnTheStatusLine) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  const std::string ordner = "ein-ordner-mit-einem-namen-der-fuer-achtzig-spalten-zu-lang-ist-wirklich";
  Schreibe(ordner + "/a.txt", "a");
  Schreibe(ordner + "/b/c.txt", std::string(3000, 'c'));
  // The status request, the chunk and the completion wait 2 s each, and so does the finalize.
  for (const char* praefix : {"/api/uploads/", "/api/pushes/"}) {
    ASSERT_EQ(
        server.Post("/__test/fault", fmt::format(R"({{"kind":"delay","prefix":"{}","ms":2000}})", praefix))
            .first,
        204);
  }
  Ergebnis r =
      testhilfe::FuehreMitPty({DERVO_BIN, "-n", "Urlaub", ordner}, Umgebung(), "", Pfad(""), 120s, 80);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto zeilen = gezeichneteZeilen(r.err);
  PasstIn(zeilen, 80);

  const auto packe =
      Stelle(zeilen, [](const std::string& z) { return z.starts_with("Packe ein-ordner-mit"); });
  ASSERT_GE(packe, 0) << r.err;
  EXPECT_THAT(zeilen[packe], ::testing::MatchesRegex("Packe ein-ordner-mit.*… … .*, [0-9]+ Einträge"));
  const auto prueft =
      Stelle(zeilen, [](const std::string& z) { return z.starts_with("Der Server prüft ein-ordner-mit"); });
  ASSERT_GT(prueft, packe) << r.err;
  EXPECT_THAT(zeilen[prueft], ::testing::EndsWith("… …"));
  // The check's line goes, and the file's last drawing takes its place and ends the line.
  ASSERT_GT(zeilen.size(), static_cast<std::size_t>(prueft) + 2);
  EXPECT_EQ(zeilen[prueft + 1], "");
  EXPECT_THAT(zeilen[prueft + 2], ::testing::HasSubstr(" 100%"));
  EXPECT_NE(r.err.find(zeilen[prueft + 2] + "\x1b[K\n"), std::string::npos) << r.err;
  // The finalize's line goes before the validity is written.
  EXPECT_EQ(zeilen.back(), "");
  EXPECT_EQ(zeilen[zeilen.size() - 2], "Der Server prüft Urlaub …");
  EXPECT_TRUE(r.err.ends_with("Der Server prüft Urlaub …\x1b[K\r\x1b[K\nGültig:   in 7 Tagen\n")) << r.err;
}

// Reading standard input and checking a big file say so on a terminal; where no bar is drawn (a dumb
// terminal, quiet, standard error not a terminal), no phase line is either.
TEST_F(AnzeigeE2E, PhaseLinesOnlyWhereABarWouldBe) {
  Devserver server({"--auto-approve", "--chunk-size", "33554432"});
  MeldeAn(server);
  Ergebnis eingabe = testhilfe::FuehreMitPty({DERVO_BIN, "-"}, Umgebung(), "Hallo Welt\n");
  ASSERT_EQ(eingabe.code, 0) << eingabe.err;
  EXPECT_THAT(gezeichneteZeilen(eingabe.err), ::testing::Contains("Lese Standardeingabe … 11 B"));

  // Checking a file of more than 64 MiB (a sparse one: it reads fast).
  {
    std::ofstream(Pfad("gross.bin"));
    std::filesystem::resize_file(Pfad("gross.bin"), (65u << 20));
  }
  Ergebnis gross = testhilfe::FuehreMitPty({DERVO_BIN, "gross.bin"}, Umgebung(), "", Pfad(""), 120s, 80);
  ASSERT_EQ(gross.code, 0) << gross.err;
  const auto zeilen = gezeichneteZeilen(gross.err);
  ASSERT_FALSE(zeilen.empty());
  EXPECT_THAT(zeilen.front(), ::testing::MatchesRegex("Prüfe gross\\.bin … +[0-9]+%"));

  Schreibe("fotos/a.txt", "a");
  extraUmgebung_["TERM"] = "dumb";
  Ergebnis dumm = testhilfe::FuehreMitPty({DERVO_BIN, Pfad("fotos"), "-"}, Umgebung(), "Hallo\n");
  ASSERT_EQ(dumm.code, 0) << dumm.err;
  EXPECT_EQ(dumm.err, "\nGültig:   in 7 Tagen\n");
  extraUmgebung_["TERM"] = "xterm";
  Ergebnis still = testhilfe::FuehreMitPty({DERVO_BIN, "-q", Pfad("fotos")}, Umgebung());
  ASSERT_EQ(still.code, 0) << still.err;
  EXPECT_EQ(still.err, "");
  Ergebnis umgeleitet = Dervo({Pfad("fotos"), "-"}, "Hallo\n");
  ASSERT_EQ(umgeleitet.code, 0) << umgeleitet.err;
  EXPECT_EQ(umgeleitet.err, "\nGültig:   in 7 Tagen\n");
}

}  // namespace
}  // namespace dervo::e2e
