// `dervo -`: standard input pushed like a file, resumed like an archive, refused when it cannot work.
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/push_hilfen.hpp"
#include "support/pty.hpp"

namespace dervo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class EingabeE2E : public PushE2E {
 protected:
  // The share link is the first line of standard output; if there is no line feed, find returns
  // npos and substr takes the whole output.
  std::string link(const Ergebnis& r) { return r.aus.substr(0, r.aus.find('\n')); }
  // Counts the POST /api/pushes requests in the dev server's stats, or 0 when that key is missing,
  // so a test can show that nothing reached the server.
  int pushes(Devserver& s) { return Stats(s)["requests"].value("POST /api/pushes", 0); }
  // The names the share page shows, in its order.
  std::vector<std::string> namen(const std::string& link) {
    // With --fail, curl ends with an error on an HTTP error status, so an error page is never
    // parsed for names.
    Ergebnis seite = testhilfe::Fuehre({"/usr/bin/curl", "-sS", "--fail", link}, Umgebung());
    std::vector<std::string> n;
    // Captures each download link's text up to the next '<'. A link with no text gives an empty
    // name rather than being skipped.
    std::regex muster("download>([^<]*)</a>");
    for (std::sregex_iterator it(seite.aus.begin(), seite.aus.end(), muster), ende; it != ende; ++it)
      n.push_back((*it)[1].str());
    return n;
  }
};

TEST_F(EingabeE2E, StandardInputIsPushedByteExactBesideAFileAndAFolder) {
  Devserver server({"--auto-approve", "--chunk-size", "1000"});
  MeldeAn(server);
  // With a chunk size of 1000, these 5500 bytes fill five full chunks and a sixth of 500, so
  // standard input is sent in several pieces.
  const std::string daten = Zufallsbytes(5500);
  Schreibe("a.txt", "a");
  Schreibe("ordner/x.txt", "x");
  Ergebnis r = Dervo({"-q", Pfad("a.txt"), "-", Pfad("ordner")}, daten);
  ASSERT_EQ(r.code, 0) << r.err;
  // The downloads follow the order of the command line: the file, then standard input, then the
  // folder.
  auto inhalte = LadeAlleHerunter(link(r));
  ASSERT_EQ(inhalte.size(), 3u);
  EXPECT_EQ(inhalte[0], "a");
  EXPECT_TRUE(inhalte[1] == daten);
  // 0x1f 0x8b is the gzip magic number, so the folder arrives as a packed archive and not as its
  // single file.
  EXPECT_TRUE(inhalte[2].starts_with("\x1f\x8b"));
  EXPECT_EQ(namen(link(r)), (std::vector<std::string>{"a.txt", "stdin", "ordner.tar.gz"}));
  // The copy of standard input staged in the cache is gone once the push has succeeded.
  EXPECT_TRUE(CacheLeer());

  // Alone and with a push name, the name is the file's; after "--" it is still standard input.
  Ergebnis benannt = Dervo({"-q", "-n", "db.sql", "--", "-"}, "SELECT 1;\n");
  ASSERT_EQ(benannt.code, 0) << benannt.err;
  EXPECT_EQ(namen(link(benannt)), std::vector<std::string>{"db.sql"});
  EXPECT_EQ(LadeAlleHerunter(link(benannt)), std::vector<std::string>{"SELECT 1;\n"});
  EXPECT_TRUE(CacheLeer());
}

TEST_F(EingabeE2E, AnInterruptedPushFromStandardInputIsResumed) {
  Devserver server({"--auto-approve", "--chunk-size", "1000"});
  MeldeAn(server);
  const std::string daten = Zufallsbytes(4321);
  (void)server.Post("/__test/fault", R"({"kind":"drop","count":3,"chunk":2})");
  Ergebnis r = Dervo({"-"}, daten);
  // The failed push exits with code 4 and leaves one archive for standard input, named
  // dervo-stdin- followed by digits.
  ASSERT_EQ(r.code, 4) << r.err;
  ASSERT_EQ(Archive().size(), 1u);
  EXPECT_THAT(fs::path(Archive()[0]).filename().string(), ::testing::MatchesRegex("dervo-stdin-[0-9]+"));
  (void)server.Post("/__test/reset", "");

  // Given no name, resume picks up the single archive, reports it on standard error as stdin and
  // then uploads exactly the bytes that were originally piped in.
  Ergebnis weiter = Dervo({"resume", "-q"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  EXPECT_EQ(weiter.err, "Setze fort: stdin\n");
  EXPECT_EQ(LadeAlleHerunter(link(weiter)), std::vector<std::string>{daten});
  EXPECT_TRUE(CacheLeer());
}

TEST_F(EingabeE2E, WhatCannotWorkIsRefusedBeforeAnythingIsReadOrSent) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  // Two dashes are refused with code 2, because the one input stream cannot be read twice.
  Ergebnis zweimal = Dervo({"-", "-"}, "x");
  EXPECT_EQ(zweimal.code, 2);
  EXPECT_EQ(zweimal.err, "Die Standardeingabe lässt sich nur einmal senden.\n");

  // A file called "stdin" clashes with the default name that standard input gets on the share
  // page.
  Schreibe("stdin", "eine Datei dieses Namens");
  Ergebnis doppelt = Dervo({"-", Pfad("stdin")}, "x");
  EXPECT_EQ(doppelt.code, 2);
  EXPECT_EQ(doppelt.err, "Der Dateiname \"stdin\" kommt zweimal vor (- und " + Pfad("stdin") +
                             "). Der Empfänger könnte sie nicht unterscheiden.\n");

  testhilfe::Pty pty;
  // The zeroed buffer and the size minus one leave room for the terminating NUL that readlink does
  // not write.
  char name[64] = {};
  // Resolving the pty slave's descriptor through /proc gives its device path, which the shell can
  // then open as dervo's standard input.
  ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(pty.Slave())).c_str(), name, sizeof name - 1), 0);
  // In the sh -c script, "sh" is $0, DERVO_BIN is $1 and the terminal path is $2.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$1\" - < \"$2\"", "sh", DERVO_BIN, name};
  Ergebnis terminal = testhilfe::Fuehre(argv, Umgebung());
  EXPECT_EQ(terminal.code, 2);
  EXPECT_EQ(
      terminal.err,
      "Die Standardeingabe ist ein Terminal. `dervo -` sendet umgeleitete Daten, etwa: pg_dump db | dervo -n "
      "db.sql -\n");
  // None of the refusals above sent a push.
  EXPECT_EQ(pushes(server), 0);
  EXPECT_TRUE(CacheLeer());

  // A file named "-" is sent by a path that names it.
  Schreibe("-", "Strich");
  // Making home_ the working folder lets the relative path ./- resolve there.
  arbeitsordner_ = home_.Pfad();
  // Spelled as ./-, the argument is a path and no longer the standard-input marker.
  Ergebnis datei = Dervo({"-q", "./-"});
  ASSERT_EQ(datei.code, 0) << datei.err;
  EXPECT_EQ(namen(link(datei)), std::vector<std::string>{"-"});
  EXPECT_EQ(LadeAlleHerunter(link(datei)), std::vector<std::string>{"Strich"});
}

// A closed standard input is no input at all: refused before anything is sent. An empty one, given on
// purpose, is an empty file.
TEST_F(EingabeE2E, AClosedStandardInputIsRefusedAnEmptyOneIsAnEmptyFile) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-"}, {"-q", "--", "-"}}) {
    // The <&- closes descriptor 0 before exec. DERVO_BIN becomes $0 and the test's arguments
    // become "$@", so both a bare - and - after -- run with no standard input at all.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-", DERVO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Ergebnis r = testhilfe::Fuehre(argv, Umgebung());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "Die Standardeingabe ist geschlossen.\n");
    // Nothing is printed on standard output, so no link is produced.
    EXPECT_EQ(r.aus, "");
  }
  EXPECT_EQ(pushes(server), 0);
  EXPECT_TRUE(CacheLeer());

  struct Fall {
    std::string wie;
    std::vector<std::string> argv;
  };
  // Both /dev/null and the output of ':' give an open input that reaches end of file at once, and
  // each must be sent as an empty file named stdin.
  const Fall leere[] = {
      {"</dev/null", {"/bin/sh", "-c", "exec \"$0\" -q - </dev/null", DERVO_BIN}},
      {": |", {"/bin/sh", "-c", ": | \"$0\" -q -", DERVO_BIN}},
  };
  for (const Fall& f : leere) {
    Ergebnis r = testhilfe::Fuehre(f.argv, Umgebung());
    ASSERT_EQ(r.code, 0) << f.wie << ": " << r.err;
    EXPECT_EQ(namen(link(r)), std::vector<std::string>{"stdin"}) << f.wie;
    EXPECT_EQ(LadeAlleHerunter(link(r)), std::vector<std::string>{""}) << f.wie;
  }
  // Only the two empty cases pushed; the closed-input runs added nothing.
  EXPECT_EQ(pushes(server), 2);
  EXPECT_TRUE(CacheLeer());
}

TEST_F(EingabeE2E, AFullDiskWhileReadingEndsWithExitCode1AndLeavesNothing) {
  if (!EigenesTmpfsMoeglich()) GTEST_SKIP() << "braucht root und ein eigenes tmpfs (unshare --mount)";
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  // The folder must exist to serve as the mount point of the tmpfs.
  fs::create_directories(CacheOrdner());
  // The cache folder is a small file system of its own; what is left in it is listed on standard output.
  Ergebnis r = testhilfe::Fuehre({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                  "mount -t tmpfs -o size=64k dervo-voll \"$1\" && \"$2\" -; c=$?; "
                                  "ls -A \"$1/archives\" 2>/dev/null; exit $c",
                                  "sh", CacheOrdner(), DERVO_BIN},
                                 Umgebung(), Zufallsbytes(1 << 20));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Die Standardeingabe ließ sich nicht zwischenspeichern: "));
  EXPECT_THAT(r.err, HasSubstr("no space left on device"));
  // Empty standard output means there was no link and no leftover archive in the small file
  // system.
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(pushes(server), 0);
}

}  // namespace
}  // namespace dervo::e2e
