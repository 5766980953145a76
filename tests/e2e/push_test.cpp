// `dervo FILE...` end to end against a dev server process: what it prints, what it leaves behind, and what
// the share link serves afterwards.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "base/quote.hpp"
#include "e2e/push_hilfen.hpp"
#include "support/pty.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The server's chunk size of 1000 splits a.bin's 5500 random bytes into six chunks, five of 1000
// and one of 500. That leaves several chunks that can overlap, which the in-flight check below
// needs. The folder's two files go up as a single archive.
TEST_F(PushE2E, AFileAndAFolderArriveExactlyAndNothingStaysBehind) {
  Devserver server({"--auto-approve", "--chunk-size", "1000"});
  MeldeAn(server);
  const std::string daten = Zufallsbytes(5500);
  Schreibe("a.bin", daten);
  Schreibe("fotos/b.txt", "Bild b\n");
  Schreibe("fotos/reise/c.txt", std::string(3000, 'c'));
  // The push runs in HOME, so the relative arguments below name the files just written there.
  arbeitsordner_ = home_.Pfad();

  // The folder is given with a trailing slash; it still becomes one entry, so the share page
  // offers two downloads.
  Ergebnis r = Dervo({"a.bin", "fotos/"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_THAT(r.aus, StartsWith(server.Url() + "/s/"));
  // Exactly one newline: standard output carries only the link, and every other message goes to
  // standard error.
  EXPECT_EQ(std::count(r.aus.begin(), r.aus.end(), '\n'), 1);
  EXPECT_TRUE(r.err.ends_with("\nGültig:   in 7 Tagen\n")) << r.err;
  // The server records the most chunk requests it held open at the same time; the test accepts up
  // to four.
  EXPECT_EQ(Stats(server)["maxChunksInFlight"].get<int>() <= 4, true);
  // A finished push removes both its state file and the archive made for the folder.
  EXPECT_TRUE(CacheLeer()) << "Zustand oder Archiv blieb liegen";

  // The trailing newline is cut off the printed link before the share page is fetched.
  auto dateien = LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1));
  // Downloads come in the page's order, which is the order of the arguments: a.bin byte for byte,
  // then the folder's archive.
  ASSERT_EQ(dateien.size(), 2u);
  EXPECT_EQ(dateien[0], daten);
  // The folder arrives as a tar.gz that GNU tar unpacks into the same tree.
  Schreibe("zurueck.tar.gz", dateien[1]);
  // Unpacking into a fresh folder means only the archive's own entries can satisfy the checks
  // below; they come out under fotos/.
  std::filesystem::create_directories(Pfad("aus"));
  Ergebnis tar =
      testhilfe::Fuehre({"/bin/tar", "-xzf", Pfad("zurueck.tar.gz"), "-C", Pfad("aus")}, Umgebung());
  ASSERT_EQ(tar.code, 0) << tar.err;
  EXPECT_EQ(Lies("aus/fotos/b.txt"), "Bild b\n");
  EXPECT_EQ(Lies("aus/fotos/reise/c.txt"), std::string(3000, 'c'));
}

TEST_F(PushE2E, QuietPrintsTheLinkAloneAndOptionsReachTheServer) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "a");
  // The short forms -e, -b and -n are used under -q here; the name reaches the server and shows up
  // in `list` further down.
  Ergebnis r = Dervo({"-q", "-e", "never", "-b", "-n", "Urlaub", Pfad("a.txt")});
  ASSERT_EQ(r.code, 0) << r.err;
  // Quiet leaves standard error fully empty, without even the expiry summary.
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.aus, StartsWith(server.Url() + "/s/"));

  Schreibe("b.txt", "b");
  Ergebnis laut = Dervo({"-e", "never", "--burn", Pfad("b.txt")});
  ASSERT_EQ(laut.code, 0) << laut.err;
  // Without -q, standard error carries the summary: expiry never reads as unbegrenzt, and --burn
  // adds the note about the one-time link.
  EXPECT_EQ(laut.err,
            "\nGültig:   unbegrenzt\nHinweis:  Der Link verfällt, sobald er einmal geöffnet wurde.\n");
  // The name from the quiet push reached the server, so the push table shows it.
  Ergebnis liste = Dervo({"list"});
  EXPECT_THAT(liste.aus, HasSubstr("Urlaub"));
}

TEST_F(PushE2E, UnusableExpiryValuesAreRefusedBeforeAnythingHappens) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "a");
  (void)server.Post("/__test/reset", "");
  // Each value is wrong in exactly one way: zero, a leading zero, an unknown unit, a fraction, an
  // uppercase unit or keyword, or a space before, after or inside.
  for (const char* wert : {"0m", "07d", "1w", "1.5h", "30M", "Never", " 1h", "1h ", "1 h"}) {
    Ergebnis r = Dervo({"-e", wert, Pfad("a.txt")});
    // Each rejected value ends with exit code 2, and the message quotes it exactly as typed,
    // spaces included.
    EXPECT_EQ(r.code, 2) << wert;
    EXPECT_EQ(r.err, "Mit der Angabe " + Quote(wert) +
                         " kann ich nichts anfangen. Erwartet werden Werte wie 30m, 24h, 7d oder never.\n");
  }
  // No request at all reached the server, so the expiry is refused before any contact with it.
  EXPECT_TRUE(Stats(server)["requests"].empty());
  // The accepted forms still go through, including 1d next to 7d.
  for (const char* wert : {"30m", "24h", "7d", "1d"}) {
    Ergebnis r = Dervo({"-q", "-e", wert, Pfad("a.txt")});
    EXPECT_EQ(r.code, 0) << wert << r.err;
  }
}

TEST_F(PushE2E, PreparationFailuresExitWithTwoAndLeaveNoArchive) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", "x");
  // Relative arguments resolve in HOME, and the messages quote them as they were typed.
  arbeitsordner_ = home_.Pfad();
  (void)server.Post("/__test/reset", "");
  struct Fall {
    std::vector<std::string> args;
    std::string meldung;
  };
  // The first argument is valid in both cases, so each failure comes from the second one: a file
  // that is missing, and a path with the byte 0xFF, which the message prints escaped as \xff.
  const Fall faelle[] = {
      {{"ordner", "fehlt.txt"}, "Die Datei \"fehlt.txt\" gibt es nicht.\n"},
      {{"ordner", "nicht/\xff.txt"},
       "Der Pfad \"nicht/\\xff.txt\" ist kein gültiges UTF-8. Benenne die Datei um.\n"},
  };
  for (const auto& f : faelle) {
    Ergebnis r = Dervo(f.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, f.meldung);
    EXPECT_EQ(r.aus, "");
  }
  // The valid folder argument leaves no archive behind, and no request reached the server.
  EXPECT_TRUE(CacheLeer());
  EXPECT_TRUE(Stats(server)["requests"].empty());
}

TEST_F(PushE2E, WithoutLoginThePreparedArchiveIsRemoved) {
  Schreibe("ordner/x.txt", "x");
  // No MeldeAn and no server: without a login the push ends with exit code 3.
  Ergebnis r = Dervo({Pfad("ordner")});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n");
  // The cache holds neither state nor archive afterwards.
  EXPECT_TRUE(CacheLeer());
}

TEST_F(PushE2E, ServerRefusalsOfTheContentEndWithTheirMessageAndNoResumeHint) {
  // A quota of 10 bytes is smaller than the 100-byte file, so the server refuses the content
  // itself.
  Devserver server({"--auto-approve", "--quota", "10"});
  MeldeAn(server);
  Schreibe("gross.bin", std::string(100, 'g'));
  Ergebnis r = Dervo({Pfad("gross.bin")});
  // The push ends with exit code 1, not the resumable 4, and no resume hint is printed.
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Dein Speicherplatz auf dem Server reicht für diese Datei nicht aus.\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("dervo resume")));
  EXPECT_EQ(StateDateien().size(), 1u);  // the state stays: the push may still be finished later

  // After a login to a second server, -s with that server's host and port selects it for this
  // push.
  Devserver zweiter({"--auto-approve"});
  MeldeAn(zweiter);
  Schreibe("a.bin", "abc");
  (void)zweiter.Post("/__test/fault",
                     R"({"kind":"fail","count":1,"status":422,"error":"checksum_mismatch"})");
  // A single injected 422 with checksum_mismatch is enough: the command ends with 1 and prints the
  // server's test message instead of succeeding on a retry.
  Ergebnis c = Dervo({"-s", zweiter.HostPort(), Pfad("a.bin")});
  EXPECT_EQ(c.code, 1);
  EXPECT_EQ(c.err, "Dieser Teil wurde absichtlich abgewiesen (Test).\n");
}

TEST_F(PushE2E, AnInterruptedPushResumesToTheExactBytesFromAnotherFolder) {
  // With chunks of 1000 bytes, 4500 bytes make five chunks, numbered 0 to 4; the folder adds an
  // upload of its own.
  Devserver server({"--auto-approve", "--chunk-size", "1000"});
  MeldeAn(server);
  const std::string daten = Zufallsbytes(4500);
  Schreibe("arbeit/a.bin", daten);
  Schreibe("arbeit/ordner/x.txt", "x");
  arbeitsordner_ = Pfad("arbeit");
  (void)server.Post("/__test/fault", R"({"kind":"drop","count":3,"chunk":3})");
  // The fault drops chunk 3 (counted from zero) three times. The message counts from one, so it
  // names Teil 4.
  Ergebnis r = Dervo({"./a.bin", "ordner"});
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, HasSubstr("Teil 4 von \"a.bin\" ließ sich nach 3 Versuchen nicht übertragen: "));
  // Exit code 4 together with the resume hint marks a push that can be continued.
  EXPECT_TRUE(r.err.ends_with(kHinweis)) << r.err;
  EXPECT_EQ(r.aus, "");
  auto states = StateDateien();
  ASSERT_EQ(states.size(), 1u);
  auto state = nlohmann::json::parse(Lies(states[0]));
  // The state records absolute paths, so a resume can run from another working folder. The
  // folder's archive is a generated file whose path must still exist.
  EXPECT_EQ(state["files"][0]["path"], Pfad("arbeit/a.bin"));
  EXPECT_EQ(state["files"][0]["done"].size(), 4u);  // 0, 1, 2, 4: accepted before and besides the failure
  EXPECT_EQ(state["files"][1]["generated"], true);
  EXPECT_TRUE(std::filesystem::exists(state["files"][1]["path"].get<std::string>()));

  // Resuming from HOME instead of arbeit shows that the state does not depend on the working
  // folder.
  arbeitsordner_ = home_.Pfad();
  (void)server.Post("/__test/reset", "");
  Ergebnis weiter = Dervo({"resume"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  EXPECT_THAT(weiter.err, StartsWith("Setze fort: 2 Dateien\n"));
  EXPECT_EQ(Stats(server)["requests"]["PUT /api/uploads/*/chunks/*"], 2);  // chunk 3, and the folder's one
  EXPECT_TRUE(CacheLeer());
  auto dateien = LadeAlleHerunter(weiter.aus.substr(0, weiter.aus.size() - 1));
  ASSERT_EQ(dateien.size(), 2u);
  EXPECT_EQ(dateien[0], daten);

  // A second resume finds no state, says so on standard error and still exits with 0.
  Ergebnis nichts = Dervo({"resume"});
  EXPECT_EQ(nichts.code, 0);
  EXPECT_EQ(nichts.err, "Es gibt keinen unterbrochenen Upload.\n");
}

// On a terminal the bar is redrawn in place by its timer, with rate and time from 80 columns on; no line
// reaches the terminal's last column, and the last drawing shows 100 % and ends the line. Without a
// terminal, with quiet, or on a dumb terminal, nothing is drawn.
TEST_F(PushE2E, TheProgressBarDrawsOnATerminalOnly) {
  Devserver server({"--auto-approve", "--chunk-size", "1000"});
  MeldeAn(server);
  Schreibe("a.bin", std::string(2500, 'a'));
  // spalten is the pty's width, where 0 means none is reported. name is the width of the name
  // column, zellen the number of bar cells, and tempo whether rate and remaining time follow the
  // percentage.
  struct Fall {
    unsigned short spalten;
    std::size_t name;
    int zellen;
    bool tempo;
  };
  // A terminal that does not say its width counts as 80 columns.
  const Fall faelle[] = {{120, 28, 24, true}, {80, 12, 20, true}, {0, 12, 20, true}, {60, 16, 24, false}};
  // Each width runs a whole push on its own pty; the trace names the width when a check fails.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.spalten);
    // At 1 KB/s the push takes more than two seconds: the timer draws while it runs.
    Ergebnis r = testhilfe::FuehreMitPty({DERVO_BIN, "-l", "1k", Pfad("a.bin")}, Umgebung(), "", "",
                                         std::chrono::seconds(60), f.spalten);
    ASSERT_EQ(r.code, 0) << r.err;
    // The final drawing ends with erase-to-end-of-line and a newline, and the summary follows
    // after a blank line.
    EXPECT_TRUE(r.err.ends_with("\x1b[K\n\nGültig:   in 7 Tagen\n")) << r.err;
    const auto zeilen = gezeichneteZeilen(r.err);
    ASSERT_FALSE(zeilen.empty()) << r.err;
    for (const auto& zeile : zeilen) {
      // Length is counted in characters, not bytes, because the bar cells are multibyte; at 80
      // columns, for example, a line may hold at most 79.
      EXPECT_LE(ZeichenAnzahl(zeile), static_cast<std::size_t>((f.spalten > 0 ? f.spalten : 80) - 1))
          << zeile;
      EXPECT_TRUE(zeile.starts_with("  a.bin ")) << zeile;
    }
    const std::string letzte = zeilen.back();
    // At 80 columns the line is "  a.bin", then 12-5=7 spaces to fill the name column, the size,
    // 20 full cells and 100%. 2500 bytes show as 2,4 KB, since 2500/1024 is about 2.44.
    const std::string hundert =
        "  a.bin" + std::string(f.name - 5, ' ') + "    2,4 KB  " + balken(f.zellen, f.zellen) + " 100%";
    if (f.tempo) {
      // With tempo, the rate and a remaining time of 0:00 follow after two blanks; the rate's unit
      // depends on the measured speed.
      EXPECT_TRUE(letzte.starts_with(hundert + "  ")) << letzte;
      EXPECT_TRUE(letzte.ends_with(" B/s  noch 0:00") || letzte.ends_with("KB/s  noch 0:00")) << letzte;
    } else {
      // At 60 columns nothing follows 100%.
      EXPECT_EQ(letzte, hundert);
    }
  }

  // TERM=dumb turns the bar off even on a pty, so only the summary remains.
  extraUmgebung_["TERM"] = "dumb";
  Ergebnis dumm = testhilfe::FuehreMitPty({DERVO_BIN, Pfad("a.bin")}, Umgebung());
  ASSERT_EQ(dumm.code, 0) << dumm.err;
  EXPECT_EQ(dumm.err, "\nGültig:   in 7 Tagen\n");
  // A capable terminal is set again, so the next case tests -q on its own.
  extraUmgebung_["TERM"] = "xterm";
  Ergebnis still = testhilfe::FuehreMitPty({DERVO_BIN, "-q", Pfad("a.bin")}, Umgebung());
  ASSERT_EQ(still.code, 0) << still.err;
  EXPECT_EQ(still.err, "");
  // Run without a pty, standard error is no terminal, so no bar is drawn.
  Ergebnis umgeleitet = Dervo({Pfad("a.bin")});
  EXPECT_EQ(umgeleitet.err, "\nGültig:   in 7 Tagen\n");
}

// A failure while the bar stands on the line: the message starts on a line of its own, right below the bar.
TEST_F(PushE2E, AFailureMessageStartsOnTheLineBelowTheBar) {
  Devserver server({"--auto-approve", "--chunk-size", "1000"});
  MeldeAn(server);
  Schreibe("a.bin", std::string(2500, 'a'));
  // Chunks 0 and 1 are accepted; chunk 2 fails all its attempts, which takes the bar's timer seconds.
  ASSERT_EQ(server.Post("/__test/fault", R"({"kind":"fail","count":3,"status":500,"chunk":2})").first, 204);
  Ergebnis r = testhilfe::FuehreMitPty({DERVO_BIN, Pfad("a.bin")}, Umgebung());
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.aus, "");
  // The bar's first drawing is the very first thing written to standard error.
  ASSERT_TRUE(r.err.starts_with("\r  a.bin ")) << r.err;
  // The last erase-to-end-of-line closes the bar's final drawing; only plain text may follow it.
  const std::size_t balkenEnde = r.err.rfind("\x1b[K");
  ASSERT_NE(balkenEnde, std::string::npos) << r.err;
  const std::string danach = r.err.substr(balkenEnde + 3);
  // No carriage return comes after it, so the bar is never drawn over the message.
  EXPECT_EQ(danach.find('\r'), std::string::npos) << r.err;
  // A newline leaves the bar's line before the message starts; chunk 2 counted from zero is Teil
  // 3.
  EXPECT_TRUE(danach.starts_with("\nTeil 3 von \"a.bin\"")) << r.err;
  EXPECT_TRUE(danach.ends_with(kHinweis)) << r.err;
}

}  // namespace
}  // namespace dervo::e2e
