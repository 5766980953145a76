#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>

#include "base/quote.hpp"
#include "base/sha256.hpp"
#include "packen/gzip.hpp"
#include "packen/lauf.hpp"
#include "packen/packen.hpp"
#include "packen/tar.hpp"
#include "packen/vorleser.hpp"
#include "support/dateien.hpp"
#include "support/temp_dir.hpp"

namespace dervo::packen {
namespace {

namespace fs = std::filesystem;
using testhilfe::Befehl;
using testhilfe::Inhalt;
using testhilfe::LiesDatei;
using testhilfe::SchreibeDatei;
using testhilfe::ShellWort;
using testhilfe::TempDir;
using testhilfe::Zeilen;
using testhilfe::Zufallsbytes;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

std::string sha(const std::string& daten) {
  Sha256 h;
  h.Fuege(daten);
  return h.HexEnde();
}

// The names that a reader lists, from lines "TYPE NAME ...".
std::vector<std::string> namen(const std::string& liste) {
  std::vector<std::string> n;
  for (const auto& z : Zeilen(liste)) {
    auto a = z.find(' ');
    auto b = z.find(' ', a + 1);
    n.push_back(z.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
  }
  return n;
}

class Packen : public ::testing::Test {
 protected:
  std::string pfad(const std::string& rel) const { return d_ / rel; }
  std::string archivOrdner() const { return d_ / "archive"; }
  std::pair<int, std::string> python(const std::string& archiv) const {
    return testhilfe::PythonListe(archiv, d_.Pfad());
  }
  static std::pair<int, std::string> tar(const std::string& optionen, const std::string& archiv) {
    return Befehl("LC_ALL=C tar " + optionen + " " + ShellWort(archiv) + " 2>&1");
  }

  TempDir d_;
};

TEST_F(Packen, RealReadersListTheEntriesInWalkOrder) {
  struct Fall {
    std::string ordner;
    std::vector<std::string> dateien;  // relative to the folder; a trailing "/" makes a folder
    std::vector<std::string> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"photos", {"a.jpg", "trip/b.jpg"}, {"photos/", "photos/a.jpg", "photos/trip/", "photos/trip/b.jpg"}},
      // Byte order, and every subtree right after its folder: a/ and its z come before b.
      {"sortiert",
       {"b", "A", "a/z"},
       {"sortiert/", "sortiert/A", "sortiert/a/", "sortiert/a/z", "sortiert/b"}},
      {"empty", {}, {"empty/"}},
      {"tief", {"x/y/", "x/w"}, {"tief/", "tief/x/", "tief/x/w", "tief/x/y/"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.ordner);
    fs::create_directories(pfad(f.ordner));
    for (const auto& datei : f.dateien) {
      if (datei.back() == '/') {
        fs::create_directories(pfad(f.ordner + "/" + datei));
      } else {
        SchreibeDatei(pfad(f.ordner + "/" + datei), "inhalt von " + datei);
      }
    }
    auto a = packeVerzeichnis(pfad(f.ordner), archivOrdner());
    ASSERT_TRUE(a) << a.error().Text();

    auto [tcode, tliste] = tar("-tzf", a->Pfad);
    EXPECT_EQ(tcode, 0) << tliste;
    EXPECT_THAT(Zeilen(tliste), ElementsAreArray(f.erwartet));
    auto [pcode, pliste] = python(a->Pfad);
    EXPECT_EQ(pcode, 0) << pliste;
    EXPECT_THAT(namen(pliste), ElementsAreArray(f.erwartet));
    EXPECT_EQ(Befehl("gzip -t " + ShellWort(a->Pfad) + " 2>&1").first, 0);
  }
}

TEST_F(Packen, ContentModeOwnerAndTimeSurviveTheRoundTrip) {
  const std::string gross = Zufallsbytes(3 * (1u << 20) + 17, 1);  // several copy blocks, odd end
  const std::string lang(120, 'n');  // longer than the 100 bytes of a plain name
  SchreibeDatei(pfad("o/gross.bin"), gross);
  SchreibeDatei(pfad("o/leer"), "");
  SchreibeDatei(pfad("o/Grüße.txt"), "hallo");
  SchreibeDatei(pfad("o/" + lang), "lang");
  SchreibeDatei(pfad("o/roh\xff"), "kein UTF-8 im Namen");
  ASSERT_EQ(::chmod(pfad("o/leer").c_str(), 0751), 0);
  struct timespec zeiten[2] = {{1700000000, 0}, {1600000000, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pfad("o/gross.bin").c_str(), zeiten, 0), 0);

  auto a = packeVerzeichnis(pfad("o"), archivOrdner());
  ASSERT_TRUE(a) << a.error().Text();
  auto [code, liste] = python(a->Pfad);
  ASSERT_EQ(code, 0) << liste;
  const std::string ich = getpwuid(getuid())->pw_name;
  const std::string eigner = " " + ich + " ";
  std::vector<std::string> z = Zeilen(liste);
  ASSERT_EQ(z.size(), 6u) << liste;
  EXPECT_EQ(z[0], "d o/");
  // Names sort as bytes: "G" (0x47) < "g" < "l" < "n" < "r". A UTF-8 name is stored as UTF-8 (a plain "path"
  // record), one that is not UTF-8 as its raw bytes.
  EXPECT_THAT(z[1], HasSubstr("f o/Grüße.txt " + sha("hallo")));
  EXPECT_THAT(z[1], ::testing::EndsWith(" path"));
  EXPECT_THAT(z[2], HasSubstr("f o/gross.bin " + sha(gross) + " 644" + eigner + "1600000000 "));
  EXPECT_THAT(z[3], HasSubstr("f o/leer " + sha("") + " 751" + eigner));
  EXPECT_THAT(z[4], HasSubstr("f o/" + lang + " " + sha("lang")));
  EXPECT_THAT(z[5], HasSubstr("f o/roh\xff " + sha("kein UTF-8 im Namen")));
  // Extended headers carry only what does not fit a plain header, never access or change times.
  for (const auto& zeile : z) {
    EXPECT_THAT(zeile, Not(HasSubstr("atime")));
    EXPECT_THAT(zeile, Not(HasSubstr("ctime")));
    EXPECT_THAT(zeile, Not(HasSubstr("mtime")));
  }
  EXPECT_EQ(Befehl("gzip -t " + ShellWort(a->Pfad)).first, 0);
}

TEST_F(Packen, SameFolderGivesTheSameBytesAndTheChecksumOfThem) {
  SchreibeDatei(pfad("o/a.txt"), Zufallsbytes(200000, 2));
  SchreibeDatei(pfad("o/Grüße/" + std::string(150, 'x')), "tief");
  fs::create_symlink("a.txt", pfad("o/verweis"));
  ASSERT_EQ(::mkfifo(pfad("o/rohr").c_str(), 0600), 0);
  struct timespec zeiten[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pfad("o/a.txt").c_str(), zeiten, 0), 0);

  auto eins = packeVerzeichnis(pfad("o"), archivOrdner());
  ASSERT_TRUE(eins) << eins.error().Text();
  auto zwei = packeVerzeichnis(pfad("o"), archivOrdner());
  ASSERT_TRUE(zwei) << zwei.error().Text();
  ASSERT_NE(eins->Pfad, zwei->Pfad);
  const std::string bytes = LiesDatei(eins->Pfad);
  EXPECT_EQ(bytes, LiesDatei(zwei->Pfad));

  EXPECT_EQ(eins->Pruefsumme, sha(bytes));
  EXPECT_EQ(eins->Groesse, static_cast<std::int64_t>(bytes.size()));
  struct stat st {};
  ASSERT_EQ(::stat(eins->Pfad.c_str(), &st), 0);
  EXPECT_EQ(eins->Stand, StandVon(st));
  // gzip header: magic, deflate, no flags (so no name or comment), modification time 0.
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));
}

TEST_F(Packen, LinksInsideStayLinksAndAreNotFollowed) {
  SchreibeDatei(pfad("draussen/geheim.txt"), "nicht mitnehmen");
  SchreibeDatei(pfad("o/datei.txt"), "x");
  fs::create_directory_symlink("../draussen", pfad("o/zu-draussen"));
  fs::create_symlink("gibt-es-nicht", pfad("o/kaputt"));

  auto a = packeVerzeichnis(pfad("o"), archivOrdner());
  ASSERT_TRUE(a) << a.error().Text();
  auto [code, liste] = python(a->Pfad);
  ASSERT_EQ(code, 0) << liste;
  auto z = Zeilen(liste);
  ASSERT_EQ(z.size(), 4u) << liste;
  EXPECT_EQ(z[0], "d o/");
  EXPECT_THAT(z[1], HasSubstr("f o/datei.txt "));
  EXPECT_EQ(z[2], "l o/kaputt gibt-es-nicht");
  EXPECT_EQ(z[3], "l o/zu-draussen ../draussen");
  auto [tcode, tliste] = tar("-tvzf", a->Pfad);
  EXPECT_EQ(tcode, 0);
  EXPECT_THAT(tliste, HasSubstr("o/zu-draussen -> ../draussen"));
}

TEST_F(Packen, FolderArgumentThatIsALinkIsPackedUnderTheLinksName) {
  SchreibeDatei(pfad("echt/x.txt"), "x");
  fs::create_directory_symlink("echt", pfad("verweis"));
  auto a = packeVerzeichnis(pfad("verweis"), archivOrdner());
  ASSERT_TRUE(a) << a.error().Text();
  auto [code, liste] = tar("-tzf", a->Pfad);
  EXPECT_EQ(code, 0);
  EXPECT_THAT(Zeilen(liste), ElementsAreArray({"verweis/", "verweis/x.txt"}));
}

TEST_F(Packen, DotDotDotAndRootArePrefixedWithRealNames) {
  SchreibeDatei(pfad("eltern/kind/k.txt"), "k");
  {
    testhilfe::Arbeitsordner wd(pfad("eltern/kind"));
    auto punkt = packeVerzeichnis(".", archivOrdner());
    ASSERT_TRUE(punkt) << punkt.error().Text();
    EXPECT_THAT(Zeilen(tar("-tzf", punkt->Pfad).second), ElementsAreArray({"kind/", "kind/k.txt"}));
    auto hoch = packeVerzeichnis("..", archivOrdner());
    ASSERT_TRUE(hoch) << hoch.error().Text();
    EXPECT_THAT(Zeilen(tar("-tzf", hoch->Pfad).second),
                ElementsAreArray({"eltern/", "eltern/kind/", "eltern/kind/k.txt"}));
    EXPECT_EQ(ArchivPraefix("./"), "kind");
    EXPECT_EQ(ArchivPraefix("../kind/../.."), Basisname(d_.Pfad()));
  }
  for (const char* wurzel : {"/", "//", "/.", "/..", "/./"})
    EXPECT_EQ(ArchivPraefix(wurzel), "root") << wurzel;
  EXPECT_EQ(ArchivPraefix("/usr/lib/"), "lib");
  testhilfe::Arbeitsordner wd("/");
  EXPECT_EQ(ArchivPraefix("."), "root");
}

TEST_F(Packen, NamedPipeIsAHeaderOnlyAndNeverOpened) {
  fs::create_directories(pfad("o"));
  ASSERT_EQ(::mkfifo(pfad("o/rohr").c_str(), 0640), 0);
  // Nobody writes to the pipe: opening or reading it would wait for ever.
  auto a = packeVerzeichnis(pfad("o"), archivOrdner());
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(python(a->Pfad).second, "d o/\np o/rohr\n");
  auto [code, liste] = tar("-tvzf", a->Pfad);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(liste.substr(0, 1), "d");
  EXPECT_EQ(Zeilen(liste).at(1).substr(0, 10), "prw-r-----");
}

TEST_F(Packen, SocketEndsPackingAndLeavesNoArchive) {
  SchreibeDatei(pfad("o/a.txt"), "a");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un adr{};
  adr.sun_family = AF_UNIX;
  const std::string sockPfad = pfad("o/b.sock");
  ASSERT_LT(sockPfad.size(), sizeof adr.sun_path);
  std::memcpy(adr.sun_path, sockPfad.c_str(), sockPfad.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&adr), sizeof adr), 0);

  auto a = packeVerzeichnis(pfad("o"), archivOrdner());
  ::close(s);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "Das Verzeichnis \"" + pfad("o") + "\" ließ sich nicht packen: \"" + sockPfad +
                                  "\" ist ein Socket und lässt sich nicht packen");
  EXPECT_TRUE(Inhalt(archivOrdner()).empty());
}

TEST_F(Packen, UnreadableFileOrFolderEndsPackingAndLeavesNoArchive) {
  // The tree is root's (or ours); the packing runs without the power to read past permission bits.
  ASSERT_EQ(::chmod(d_.Pfad().c_str(), 0755), 0);
  SchreibeDatei(pfad("o/a.txt"), "a");
  SchreibeDatei(pfad("o/geheim"), "nur für root");
  ASSERT_EQ(::chmod(pfad("o/geheim").c_str(), 0), 0);
  fs::create_directories(pfad("p/zu"));
  SchreibeDatei(pfad("p/zu/x"), "x");
  ASSERT_EQ(::chmod(pfad("p/zu").c_str(), 0), 0);
  fs::create_directories(archivOrdner());
  if (auto nobody = testhilfe::NobodyWennRoot()) {
    ASSERT_EQ(::chown(archivOrdner().c_str(), nobody->uid, nobody->gid), 0);
  } else if (::geteuid() == 0) {
    GTEST_SKIP() << "kein Benutzer nobody";
  }

  auto ergebnis = testhilfe::OhneRootRechte([&] {
    std::string aus;
    for (const char* o : {"o", "p"}) {
      auto a = packeVerzeichnis(pfad(o), archivOrdner());
      // The system's error stays reachable under the message, for the exit code.
      aus += a ? "gepackt" : a.error().Text() + " (" + std::to_string(OsCode(a.error())) + ")";
      aus += "\n" + std::to_string(Inhalt(archivOrdner()).size()) + "\n";
    }
    return aus;
  });
  ASSERT_TRUE(ergebnis);
  EXPECT_EQ(*ergebnis, "Das Verzeichnis \"" + pfad("o") + "\" ließ sich nicht packen: open \"" +
                           pfad("o/geheim") + "\": permission denied (" + std::to_string(EACCES) +
                           ")\n0\n"
                           "Das Verzeichnis \"" +
                           pfad("p") + "\" ließ sich nicht packen: open \"" + pfad("p/zu") +
                           "\": permission denied (" + std::to_string(EACCES) + ")\n0\n");
}

TEST_F(Packen, ArchiveIsPrivateLockedAndNamedAfterThePattern) {
  SchreibeDatei(pfad("o/a.txt"), "a");
  const std::string ordner = pfad("cache/dervo/archives");  // missing: created on the way
  auto a = packeVerzeichnis(pfad("o"), ordner);
  ASSERT_TRUE(a) << a.error().Text();

  struct stat st {};
  ASSERT_EQ(::stat(ordner.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(a->Pfad.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Verzeichnis(a->Pfad), ordner);
  EXPECT_TRUE(std::regex_match(Basisname(a->Pfad), std::regex("dervo-[0-9]+\\.tar\\.gz"))) << a->Pfad;
  EXPECT_THAT(Inhalt(ordner), ElementsAreArray({Basisname(a->Pfad)}));

  // Another process sweeping the folder sees the archive in use as long as its lock lives.
  Fd fremd(::open(a->Pfad.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fremd.Offen());
  ASSERT_TRUE(a->Griff && a->Griff->sperre.Offen());
  EXPECT_NE(::flock(fremd.Get(), LOCK_EX | LOCK_NB), 0);
  a->Griff.reset();
  EXPECT_EQ(::flock(fremd.Get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(Packen, ArchiveFolderInsideThePackedFolderNeverHoldsTheArchiveBeingWritten) {
  const std::string ordner = pfad("home/.cache/dervo/archives");
  SchreibeDatei(pfad("home/notiz.txt"), "n");
  SchreibeDatei(ordner + "/dervo-1.tar.gz", "ein älteres Archiv");
  auto a = packeVerzeichnis(pfad("home"), ordner);
  ASSERT_TRUE(a) << a.error().Text();
  auto [code, liste] = tar("-tzf", a->Pfad);
  EXPECT_EQ(code, 0) << liste;
  EXPECT_THAT(Zeilen(liste),
              ElementsAreArray({"home/", "home/.cache/", "home/.cache/dervo/", "home/.cache/dervo/archives/",
                                "home/.cache/dervo/archives/dervo-1.tar.gz", "home/notiz.txt"}));

  // Also through another path to the same folder: the archive is known by its device and inode.
  fs::create_directory_symlink(pfad("home/.cache"), pfad("c"));
  auto b = packeVerzeichnis(pfad("home"), pfad("c/dervo/archives"));
  ASSERT_TRUE(b) << b.error().Text();
  auto [bcode, bliste] = tar("-tzf", b->Pfad);
  EXPECT_EQ(bcode, 0) << bliste;
  EXPECT_THAT(bliste, HasSubstr("home/.cache/dervo/archives/" + Basisname(a->Pfad)));
  EXPECT_THAT(bliste, Not(HasSubstr(Basisname(b->Pfad))));
}

TEST_F(Packen, FailuresNameTheFolderAsGivenAndLeaveNothing) {
  SchreibeDatei(pfad("datei"), "keine Ordner");
  fs::create_directories(pfad("o"));
  auto fehlt = packeVerzeichnis(pfad("fehlt"), archivOrdner());
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().Text(), "Das Verzeichnis \"" + pfad("fehlt") +
                                      "\" ließ sich nicht auflösen: realpath \"" + pfad("fehlt") +
                                      "\": no such file or directory");
  EXPECT_EQ(OsCode(fehlt.error()), ENOENT);
  EXPECT_TRUE(Inhalt(archivOrdner()).empty());

  auto anlegen = packeVerzeichnis(pfad("o"), pfad("datei/archive"));
  ASSERT_FALSE(anlegen);
  EXPECT_EQ(anlegen.error().Text(), "Das Archiv für \"" + pfad("o") + "\" ließ sich nicht anlegen: mkdir " +
                                        pfad("datei") + ": not a directory");
}

// A chain of `tiefe` folders named `name` below `wurzel`, made through descriptors so that neither depth nor
// path length is bounded. Every level holds "a-datei" before the next folder and "z-datei" after it, so the
// walk has to come back up through each level to finish it; the deepest one also holds a link. Returns the
// entry names GNU tar lists, in walk order, and keeps the deepest folder open in `tiefster`.
std::vector<std::string> baueKette(const std::string& wurzel, const std::string& praefix, int tiefe,
                                   const std::string& name, Fd& tiefster) {
  fs::create_directories(wurzel);
  Fd fd(::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> vorn = {praefix + "/"}, hinten;
  std::string rel = praefix + "/";
  auto datei = [](int ordner, const char* n) {
    Fd f(::openat(ordner, n, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    EXPECT_TRUE(f.Offen());
    EXPECT_EQ(::write(f.Get(), n, std::strlen(n)), static_cast<ssize_t>(std::strlen(n)));
  };
  for (int i = 0; i < tiefe && fd.Offen(); ++i) {
    datei(fd.Get(), "a-datei");
    datei(fd.Get(), "z-datei");
    EXPECT_EQ(::mkdirat(fd.Get(), name.c_str(), 0755), 0);
    vorn.push_back(rel + "a-datei");
    hinten.push_back(rel + "z-datei");
    rel += name + "/";
    vorn.push_back(rel);
    fd = Fd(::openat(fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  datei(fd.Get(), "a-datei");
  EXPECT_EQ(::symlinkat("../a-datei", fd.Get(), "verweis"), 0);
  datei(fd.Get(), "z-datei");
  for (const char* n : {"a-datei", "verweis", "z-datei"})
    vorn.push_back(rel + n);
  vorn.insert(vorn.end(), hinten.rbegin(), hinten.rend());
  tiefster = std::move(fd);
  return vorn;
}

// Removes a tree that may be deeper than std::filesystem can follow; GNU rm can.
struct TiefWeg {
  std::string pfad;
  ~TiefWeg() { Befehl("rm -rf " + ShellWort(pfad)); }
};

TEST_F(Packen, DeepFolderPacksWithFewDescriptorsAndReadersListEveryEntry) {
  // 200 levels of 22 characters: paths of 4600 bytes, beyond PATH_MAX, and more levels than descriptors.
  const TiefWeg weg{pfad("tief")};
  Fd tiefster;
  const std::vector<std::string> erwartet =
      baueKette(pfad("tief"), "tief", 200, "ebene-mit-langem-namen", tiefster);
  ASSERT_TRUE(tiefster.Offen());
  tiefster.Reset();
  // More descriptors than the walk keeps by itself but fewer than the depth, then fewer than it keeps: the
  // walk gives up different descriptors, and the archive comes out the same. Both run in one child, the
  // tight one second: the sanitizers' runtime needs a pipe of its own the first time it checks a type,
  // which a walk that uses every descriptor would deny it.
  auto ergebnis = testhilfe::ImKindprozess(
      [] { return true; },
      [&] {
        std::string pfade;
        for (int frei : {64, 6}) {
          if (!testhilfe::BegrenzeDeskriptoren(frei)) return std::string("Fehler: setrlimit");
          auto a = packeVerzeichnis(pfad("tief"), archivOrdner());
          pfade += (a ? a->Pfad : std::to_string(frei) + " Fehler: " + a.error().Text()) + "\n";
        }
        return pfade;
      });
  ASSERT_TRUE(ergebnis);
  const std::vector<std::string> archive = Zeilen(*ergebnis);
  ASSERT_EQ(archive.size(), 2u) << *ergebnis;
  for (const std::string& a : archive)
    ASSERT_EQ(a.rfind(archivOrdner(), 0), 0u) << a.substr(0, 300);
  EXPECT_EQ(LiesDatei(archive[0]) == LiesDatei(archive[1]), true);

  auto [tcode, tliste] = tar("-tzf", archive[0]);
  EXPECT_EQ(tcode, 0) << tliste.substr(0, 300);
  EXPECT_EQ(Zeilen(tliste) == erwartet, true)
      << Zeilen(tliste).size() << " Einträge statt " << erwartet.size();
  for (const std::string modus : {"r:gz", "r|gz"}) {
    auto [pcode, pliste] = testhilfe::PythonListe(archive[0], d_.Pfad(), modus);
    EXPECT_EQ(pcode, 0) << modus;
    const std::vector<std::string> gelesen = namen(pliste);
    EXPECT_EQ(gelesen == erwartet, true) << modus << ": " << gelesen.size() << " Einträge";
    EXPECT_THAT(pliste, HasSubstr("verweis ../a-datei\n"));
  }
}

std::string kurzAscii(const std::string& s) {
  return s.substr(0, 100) + "…" + s.substr(s.size() - 99);
}

TEST_F(Packen, MessagesShortenLongPathsToTheirFirstAndLastCharacters) {
  // The folder as given is 250 characters long, and the socket that ends packing lies 40 levels below it.
  const std::string ordner = pfad(std::string(120, 'a') + "/" + std::string(100, 'b') + "/tief");
  ASSERT_GT(ordner.size(), 200u);
  const TiefWeg weg{ordner};
  Fd tiefster;
  baueKette(ordner, "tief", 40, "ebene", tiefster);
  ASSERT_TRUE(tiefster.Offen());
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  {
    // A socket's path must be short: it is bound from inside the deepest folder.
    Fd hier(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::fchdir(tiefster.Get()), 0);
    sockaddr_un adr{};
    adr.sun_family = AF_UNIX;
    std::strcpy(adr.sun_path, "b.sock");
    const int gebunden = ::bind(s, reinterpret_cast<sockaddr*>(&adr), sizeof adr);
    ASSERT_EQ(::fchdir(hier.Get()), 0);
    ASSERT_EQ(gebunden, 0);
  }
  std::string socketPfad = ordner;
  for (int i = 0; i < 40; ++i)
    socketPfad += "/ebene";
  socketPfad += "/b.sock";

  auto a = packeVerzeichnis(ordner, archivOrdner());
  ::close(s);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "Das Verzeichnis \"" + kurzAscii(ordner) + "\" ließ sich nicht packen: \"" +
                                  kurzAscii(socketPfad) + "\" ist ein Socket und lässt sich nicht packen");
  EXPECT_TRUE(Inhalt(archivOrdner()).empty());
}

TEST_F(Packen, WriteErrorNamesALongArchivePathShortAndKeepsTheSystemsError) {
  // The archive may grow to 64 KiB only; the folder's noise fills more than the four blocks the compressor
  // holds in flight, so the write fails while the folder is walked.
  SchreibeDatei(pfad("o/rauschen.bin"), Zufallsbytes(8 * kGzipBlock, 9));
  const std::string ordner = pfad(std::string(120, 'c') + "/" + std::string(100, 'd'));
  auto ergebnis = testhilfe::ImKindprozess(
      [] {
        const rlimit grenze{64 * 1024, 64 * 1024};
        return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &grenze) == 0;
      },
      [&] {
        auto a = packeVerzeichnis(pfad("o"), ordner);
        return a ? "gepackt" : a.error().Text() + "\n" + std::to_string(OsCode(a.error()));
      });
  ASSERT_TRUE(ergebnis);
  const std::string anfang =
      "Das Verzeichnis \"" + pfad("o") + "\" ließ sich nicht packen: write " + ordner.substr(0, 100) + "…";
  EXPECT_EQ(ergebnis->rfind(anfang, 0), 0u) << *ergebnis;
  EXPECT_TRUE(std::regex_match(
      ergebnis->substr(std::min(anfang.size(), ergebnis->size())),
      std::regex("[cd/]+/dervo-[0-9]+\\.tar\\.gz: file too large\n" + std::to_string(EFBIG))))
      << *ergebnis;
  // The shortened path is 100 + 1 + 99 characters long.
  const std::size_t ende = ergebnis->find(": file too large");
  ASSERT_NE(ende, std::string::npos);
  EXPECT_EQ(ZeichenAnzahl(ergebnis->substr(anfang.size() - 100 - std::strlen("…"),
                                           ende - anfang.size() + 100 + std::strlen("…"))),
            200u);
  EXPECT_TRUE(Inhalt(ordner).empty());
}

// The tar stream as it is, without compression.
struct RoherTar final : Kompressor {
  std::string bytes;
  Status Schreibe(std::string_view d) override {
    bytes.append(d);
    return {};
  }
  Status Schliesse() override { return {}; }
};

// Packs `wurzel` under the prefix "o" with `vorleser` threads reading ahead; the tar bytes or the error.
std::string packeRoh(const std::string& wurzel, const EigenesArchiv& eigenes, unsigned vorleser) {
  RoherTar roh;
  auto tar = TarSchreiber::Neu(roh);
  if (!tar) return "Fehler: " + tar.error().Text();
  if (auto s = PackeBaum(wurzel, "o", eigenes, wurzel, **tar, vorleser); !s)
    return "Fehler: " + s.error().Text();
  if (auto s = (*tar)->Schliesse(); !s) return "Fehler: " + s.error().Text();
  return roh.bytes;
}

TEST_F(Packen, ReadingAheadChangesNeitherTheArchiveNorWhichErrorComesFirst) {
  // Files on both sides of the size that is read ahead, more files in a row than are read ahead at once, and
  // folders, a link and a pipe between them; one file carries the archive's own name.
  ASSERT_EQ(::chmod(d_.Pfad().c_str(), 0755), 0);
  const std::string w = pfad("o");
  std::vector<std::string> erwartet = {"o/"};
  const std::size_t h = Vorleser::kHoechstens;
  const std::vector<std::size_t> groessen = {0, 1, 100, h - 1, h, h + 1, 3 * h};
  for (std::size_t i = 0; i < groessen.size(); ++i) {
    SchreibeDatei(w + "/a" + std::to_string(i), Zufallsbytes(groessen[i], static_cast<unsigned>(i)));
    erwartet.push_back("o/a" + std::to_string(i));
  }
  SchreibeDatei(w + "/b/innen", "innen");
  erwartet.insert(erwartet.end(), {"o/b/", "o/b/innen"});
  fs::create_symlink("a1", w + "/c-verweis");
  ASSERT_EQ(::mkfifo((w + "/d-rohr").c_str(), 0644), 0);
  erwartet.insert(erwartet.end(), {"o/c-verweis", "o/d-rohr"});
  SchreibeDatei(w + "/e-eigenes.tar.gz", "das Archiv selbst");
  for (int i = 0; i < 300; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%03d", i);
    SchreibeDatei(w + "/" + n, Zufallsbytes(static_cast<std::size_t>(i) * 13, static_cast<unsigned>(i)));
    erwartet.push_back(std::string("o/") + n);
  }
  SchreibeDatei(w + "/g/h/i", "tief");
  erwartet.insert(erwartet.end(), {"o/g/", "o/g/h/", "o/g/h/i"});
  EigenesArchiv eigenes;
  eigenes.pfad = w + "/e-eigenes.tar.gz";

  const std::string ohne = packeRoh(w, eigenes, 0);
  ASSERT_EQ(ohne.rfind("Fehler", 0), std::string::npos) << ohne;
  for (unsigned vorleser : {1u, 3u})
    EXPECT_EQ(packeRoh(w, eigenes, vorleser) == ohne, true) << vorleser << " Fäden";
  SchreibeDatei(pfad("roh.tar"), ohne);
  auto [code, liste] = tar("-tf", pfad("roh.tar"));
  EXPECT_EQ(code, 0) << liste;
  EXPECT_THAT(Zeilen(liste), ElementsAreArray(erwartet));

  // A file that cannot be read in the middle of the row: the threads have read on past it, but its error is
  // the one that ends packing, as without them.
  ASSERT_EQ(::chmod((w + "/f175").c_str(), 0), 0);
  if (::geteuid() == 0 && !testhilfe::NobodyWennRoot()) GTEST_SKIP() << "kein Benutzer nobody";
  auto fehler = testhilfe::OhneRootRechte([&] {
    std::string aus;
    for (unsigned vorleser : {0u, 3u}) {
      const std::string r = packeRoh(w, eigenes, vorleser);
      aus += r.rfind("Fehler", 0) == 0 ? r : "gepackt";
      aus += "\n";
    }
    return aus;
  });
  ASSERT_TRUE(fehler);
  const std::string text = "Fehler: open \"" + w + "/f175\": permission denied\n";
  EXPECT_EQ(*fehler, text + text);
}

TEST(KurzerPfad, KeepsUpTo200CharactersAndCutsTheMiddleOfLongerOnes) {
  auto mal = [](const std::string& s, int n) {
    std::string aus;
    for (int i = 0; i < n; ++i)
      aus += s;
    return aus;
  };
  struct Fall {
    std::string pfad, erwartet;
  };
  const std::vector<Fall> faelle = {
      {"", ""},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(100, 'x') + "…" + std::string(99, 'x')},
      // Characters, not bytes: 200 umlauts are 400 bytes and stay whole.
      {mal("ä", 200), mal("ä", 200)},
      {mal("ä", 100) + "/" + mal("€", 150), mal("ä", 100) + "…" + mal("€", 99)},
      {"a" + mal("€", 300), "a" + mal("€", 99) + "…" + mal("€", 99)},
      // A byte that is not UTF-8 counts as one character and is never split from its neighbours.
      {std::string(150, '\xff') + std::string(150, 'y'),
       std::string(100, '\xff') + "…" + std::string(99, 'y')},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.pfad.size());
    EXPECT_EQ(KurzerPfad(f.pfad), f.erwartet);
  }
}

// A compressor whose sink fails after `grenze` bytes, or a sink that collects.
struct Sammler {
  std::string bytes;
  std::size_t grenze = SIZE_MAX;
  Error fehler{"kein Platz mehr"};
  KomprimatSenke Senke() {
    return [this](std::string_view d) -> Status {
      if (bytes.size() + d.size() > grenze) return Fehlschlag(fehler);
      bytes.append(d);
      return {};
    };
  }
};

TEST(GzipKompressor, GzipReadsBackWhatWasWrittenInPieces) {
  TempDir d;
  Sammler s;
  auto k = NeuerGzipKompressor(s.Senke());
  ASSERT_TRUE(k);
  const std::string daten = Zufallsbytes(700000, 3) + std::string(500000, 'a');
  for (std::size_t i = 0; i < daten.size(); i += 65537)
    ASSERT_TRUE((*k)->Schreibe(std::string_view(daten).substr(i, 65537)));
  ASSERT_TRUE((*k)->Schliesse());
  EXPECT_FALSE((*k)->Schreibe("zu spät"));
  SchreibeDatei(d / "x.gz", s.bytes);
  auto [code, aus] = Befehl("gzip -dc " + ShellWort(d / "x.gz"));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(aus == daten, true) << "gzip gab " << aus.size() << " Bytes statt " << daten.size();
}

TEST(GzipKompressor, TheSinksErrorComesBackThroughTarAndGzip) {
  Sammler s;
  s.grenze = 1000;
  // Two threads keep four blocks in flight: the sink hears of the first block while the data still flows
  // in, on any machine.
  auto k = NeuerGzipKompressor(s.Senke(), {.faeden = 2});
  ASSERT_TRUE(k);
  auto t = TarSchreiber::Neu(**k);
  ASSERT_TRUE(t);
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  const std::string inhalt = Zufallsbytes(1 << 20, 4);
  st.st_size = static_cast<off_t>(inhalt.size());
  const Anzeige x = [] { return std::string("x"); };
  ASSERT_TRUE((*t)->Kopf("o/x", st, "", x));
  auto r = (*t)->Daten(inhalt, x);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(s.fehler)) << r.error().Text();
}

TEST(GzipKompressor, FileThatEndsBeforeItsHeaderSizeFails) {
  TempDir d;
  SchreibeDatei(d / "kurz", "zehn Bytes");
  Sammler s;
  auto k = NeuerGzipKompressor(s.Senke());
  ASSERT_TRUE(k);
  auto t = TarSchreiber::Neu(**k);
  ASSERT_TRUE(t);
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = 20;
  const Anzeige kurz = [] { return quote("o/kurz"); };
  ASSERT_TRUE((*t)->Kopf("o/kurz", st, "", kurz));
  Fd fd(::open((d / "kurz").c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<char> puffer;
  auto r = KopiereInhalt(fd.Get(), 20, **t, puffer, kurz);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "\"o/kurz\" wurde während des Packens kürzer");
}

}  // namespace
}  // namespace dervo::packen
