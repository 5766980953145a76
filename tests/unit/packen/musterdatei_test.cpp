/*
 * Tests the three readers of pattern files. LiesMusterdatei appends the patterns of a named file
 * to a list the caller gives, and reports why a file cannot be read. LiesGitignore reads the
 * .gitignore of a folder that is already open, and returns a list tied to that folder's base.
 * LiesInfoExclude reads a repository's info/exclude into a list whose base is empty. The cases are
 * built on disk in a temporary folder, and the permission cases run without root rights so that
 * mode 0 really denies the open.
 */
#include "packen/musterdatei.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/datei.hpp"
#include "support/temp_dir.hpp"
#include "support/dateien.hpp"

namespace dervo::packen {
namespace {

using testhilfe::SchreibeDatei;
namespace fs = std::filesystem;

// Collects each pattern's text in list order, so that a test can compare a whole list at once.
std::vector<std::string> texte(const MusterListe& liste) {
  std::vector<std::string> t;
  for (const Muster& m : liste.Alle())
    t.push_back(m.Text());
  return t;
}

// The test's folder open to others, so that an unprivileged user meets only the permissions under test.
void oeffneFuerAndere(const testhilfe::TempDir& t) {
  ::chmod(t.Pfad().c_str(), 0755);
}

// The file is extended to `groesse` bytes, so with kMusterdateiHoechstens + 1 its size alone goes
// over the limit.
void macheGross(const std::string& pfad, std::int64_t groesse) {
  SchreibeDatei(pfad, "*\n");
  fs::resize_file(pfad, static_cast<std::uintmax_t>(groesse));  // sparse: costs no disk
}

TEST(LiesMusterdatei, AppendsThePatternsOfTheFile) {
  testhilfe::TempDir t;
  // Comment lines and blank lines vanish, "\r\n" ends a line like "\n", and trailing spaces are
  // dropped. "vorher" stays first because reading appends to the list.
  SchreibeDatei(t / "muster", "# Kommentar\n*.iso\n\n!behalten.iso\r\nbuild/  \n");
  MusterListe liste;
  ASSERT_TRUE(liste.NimmArgument("vorher"));
  ASSERT_TRUE(LiesMusterdatei(t / "muster", liste));
  EXPECT_EQ(texte(liste), (std::vector<std::string>{"vorher", "*.iso", "!behalten.iso", "build/"}));
}

TEST(LiesMusterdatei, ReadsAPipeToItsEnd) {
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  // The write end closes when its block ends, so the reader meets end of file instead of waiting
  // for more data.
  Fd lesen(rohr[0]);
  {
    Fd schreiben(rohr[1]);
    ASSERT_TRUE(SchreibeAlles(schreiben.Get(), "a\nb/\n", "pipe"));
  }
  MusterListe liste;
  // The pipe is reached through its /proc path, so the read cannot depend on a file size known up
  // front.
  ASSERT_TRUE(LiesMusterdatei("/proc/self/fd/" + std::to_string(lesen.Get()), liste));
  EXPECT_EQ(texte(liste), (std::vector<std::string>{"a", "b/"}));
}

TEST(LiesMusterdatei, SaysWhyAFileCannotBeRead) {
  testhilfe::TempDir t;
  MusterListe liste;
  // The message shows the newline in the name escaped as \n, while the payload's pfad keeps the
  // raw newline.
  Status s = LiesMusterdatei(t / "fehlt\n", liste);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Die Musterdatei \"" + t.Pfad() + "/fehlt\\n\" ließ sich nicht lesen: open \"" +
                                  t.Pfad() + "/fehlt\\n\": no such file or directory");
  const auto* nutzlast = s.error().As<UnlesbareMusterdatei>();
  ASSERT_NE(nutzlast, nullptr);
  EXPECT_EQ(nutzlast->pfad, t / "fehlt\n");
  EXPECT_EQ(OsCode(s.error()), ENOENT);

  // A folder opens fine but fails on read, so this message names "read" rather than "open".
  s = LiesMusterdatei(t.Pfad(), liste);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Die Musterdatei \"" + t.Pfad() + "\" ließ sich nicht lesen: read \"" +
                                  t.Pfad() + "\": is a directory");
  ASSERT_NE(s.error().As<UnlesbareMusterdatei>(), nullptr);

  macheGross(t / "gross", kMusterdateiHoechstens + 1);
  s = LiesMusterdatei(t / "gross", liste);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Die Musterdatei \"" + t.Pfad() + "/gross\" ließ sich nicht lesen: read \"" +
                                  t.Pfad() + "/gross\": file too large");

  oeffneFuerAndere(t);
  SchreibeDatei(t / "gesperrt", "*.o\n");
  ::chmod((t / "gesperrt").c_str(), 0);
  const auto text = testhilfe::OhneRootRechte([&] {
    MusterListe l;
    const Status st = LiesMusterdatei(t / "gesperrt", l);
    return st ? std::string("gelesen") : st.error().Text();
  });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Die Musterdatei \"" + t.Pfad() + "/gesperrt\" ließ sich nicht lesen: open \"" + t.Pfad() +
                       "/gesperrt\": permission denied");
  // The first list took part in every failure above and is still empty, so a failed read appends
  // nothing.
  EXPECT_TRUE(liste.Leer());
}

TEST(LiesMusterdatei, RefusesAFileWithAPatternThatCannotBeRead) {
  testhilfe::TempDir t;
  // One unusable pattern fails the whole file: "*.o" before it is not kept, and the error carries
  // no UnlesbareMusterdatei payload.
  SchreibeDatei(t / "muster", "*.o\n[abc\n");
  MusterListe liste;
  const Status s = LiesMusterdatei(t / "muster", liste);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Mit dem Muster \"[abc\" kann ich nichts anfangen.");
  EXPECT_EQ(s.error().As<UnlesbareMusterdatei>(), nullptr);
  EXPECT_TRUE(liste.Leer());
}

// The folder `pfad` opened as the walk opens one.
Fd oeffneOrdner(const std::string& pfad) {
  return Fd(::open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(LiesGitignore, ReadsTheFolderOwnFileWithItsBase) {
  testhilfe::TempDir t;
  // Unlike LiesMusterdatei, this reader drops the unusable "kaputt[" without failing.
  SchreibeDatei(t / "a/b/.gitignore", "*.o\n!x.o\n/nur-hier\nkaputt[\n");
  Fd fd = oeffneOrdner(t / "a/b");
  auto liste = LiesGitignore(fd.Get(), "a/b", "\"a/b/.gitignore\"");
  ASSERT_TRUE(liste) << liste.error().Text();
  EXPECT_EQ(texte(*liste), (std::vector<std::string>{"*.o", "!x.o", "/nur-hier"}));
  EXPECT_EQ(liste->Basis(), "a/b");
  // "/nur-hier" is anchored at the base "a/b", so it matches "a/b/nur-hier" but not a top-level
  // "nur-hier".
  EXPECT_NE(liste->Letztes("a/b/nur-hier", "nur-hier", false), nullptr);
  EXPECT_EQ(liste->Letztes("nur-hier", "nur-hier", false), nullptr);
}

// A missing file, a link, a folder, a FIFO, an empty file and an oversized file each yield an
// empty list and no error. The FIFO case also needs the reader not to wait for a writer.
TEST(LiesGitignore, FindsNoPatternsWhereGitReadsNone) {
  testhilfe::TempDir t;
  SchreibeDatei(t / "echt", "*\n");
  auto pruefe = [&](const std::string& ordner, const char* was) {
    Fd fd = oeffneOrdner(t / ordner);
    ASSERT_TRUE(fd.Offen()) << ordner;
    auto liste = LiesGitignore(fd.Get(), ordner, "x");
    ASSERT_TRUE(liste) << was << ": " << liste.error().Text();
    EXPECT_TRUE(liste->Leer()) << was;
  };
  fs::create_directories(t / "fehlt");
  pruefe("fehlt", "keine Datei");
  fs::create_directories(t / "link");
  fs::create_symlink("../echt", t / "link/.gitignore");
  pruefe("link", "ein Link");
  fs::create_directories(t / "ordner/.gitignore");
  pruefe("ordner", "ein Ordner");
  fs::create_directories(t / "fifo");
  ASSERT_EQ(::mkfifo((t / "fifo/.gitignore").c_str(), 0600), 0);
  pruefe("fifo", "eine FIFO, ohne auf einen Schreiber zu warten");
  fs::create_directories(t / "leer");
  SchreibeDatei(t / "leer/.gitignore", "");
  pruefe("leer", "eine leere Datei");
  fs::create_directories(t / "gross");
  macheGross(t / "gross/.gitignore", kMusterdateiHoechstens + 1);
  pruefe("gross", "mehr als 100 MiB");
}

TEST(LiesGitignore, AnUnreadableFileIsAnError) {
  testhilfe::TempDir t;
  oeffneFuerAndere(t);
  SchreibeDatei(t / "sub/.gitignore", "*.o\n");
  ::chmod((t / "sub/.gitignore").c_str(), 0);
  const auto text = testhilfe::OhneRootRechte([&] {
    Fd fd = oeffneOrdner(t / "sub");
    auto liste = LiesGitignore(fd.Get(), "sub", "\"projekt/sub/.gitignore\"");
    return liste ? std::string("gelesen")
                 : liste.error().Text() + " " + std::to_string(OsCode(liste.error()));
  });
  ASSERT_TRUE(text.has_value());
  // The message uses the display name passed as the third argument, and OsCode still gives EACCES.
  EXPECT_EQ(*text, "open \"projekt/sub/.gitignore\": permission denied " + std::to_string(EACCES));
}

TEST(LiesInfoExclude, ReadsTheRepositoryFileAndFollowsLinksAsGit) {
  testhilfe::TempDir t;
  fs::create_directories(t / "ohne");
  fs::create_directories(t / "worktree");
  SchreibeDatei(t / "worktree/.git", "gitdir: /anderswo\n");
  SchreibeDatei(t / "repo/.git/info/exclude", "# git's Vorlage\n*.info\n");
  SchreibeDatei(t / "geteilt", "*.geteilt\n");
  fs::create_directories(t / "verlinkt/.git/info");
  fs::create_symlink(t / "geteilt", t / "verlinkt/.git/info/exclude");
  struct Fall {
    std::string ordner;
    std::vector<std::string> muster;
  };
  // "worktree" holds .git as a file, so nothing is read there. In "verlinkt" the exclude file is a
  // link to a file outside, and it is followed.
  for (const Fall& f :
       {Fall{"ohne", {}}, Fall{"worktree", {}}, Fall{"repo", {"*.info"}}, Fall{"verlinkt", {"*.geteilt"}}}) {
    Fd fd = oeffneOrdner(t / f.ordner);
    auto liste = LiesInfoExclude(fd.Get(), "x");
    ASSERT_TRUE(liste) << f.ordner << ": " << liste.error().Text();
    EXPECT_EQ(texte(*liste), f.muster) << f.ordner;
    EXPECT_EQ(liste->Basis(), "");
  }
}

}  // namespace
}  // namespace dervo::packen
