// Leaving parts of a packed folder out: patterns, .gitignore files, caches. What the archive holds is read
// back with GNU tar, the listing without an archive must name the same entries in the same order, and what
// is left out must never be opened, with or without the threads that read ahead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packen/packen.hpp"
#include "support/dateien.hpp"
#include "support/temp_dir.hpp"

namespace dervo::packen {
namespace {

namespace fs = std::filesystem;
using testhilfe::Befehl;
using testhilfe::SchreibeDatei;
using testhilfe::ShellWort;
using testhilfe::Zeilen;
using ::testing::ElementsAreArray;

constexpr const char* kSignatur = "Signature: 8a477f597d28d172789f06886806bc55";

class AuslassenTest : public ::testing::Test {
 protected:
  std::string pfad(const std::string& rel) const { return d_ / rel; }

  // The entries of the archive of `ordner` as GNU tar lists them, and the same from the listing without an
  // archive; an error's text instead when packing fails.
  std::vector<std::string> gepackt(const std::string& ordner, const PackOptionen& optionen) const {
    auto a = packeVerzeichnis(pfad(ordner), d_ / "archive", optionen);
    if (!a) return {"Fehler: " + a.error().Text()};
    auto [code, liste] = Befehl("LC_ALL=C tar -tzf " + ShellWort(a->Pfad) + " 2>&1");
    EXPECT_EQ(code, 0) << liste;
    std::vector<std::string> gelistet;
    auto s = ListeVerzeichnis(pfad(ordner), optionen,
                              [&](const ListenEintrag& e) { gelistet.emplace_back(e.name); });
    EXPECT_TRUE(s) << s.error().Text();
    EXPECT_EQ(gelistet, Zeilen(liste));
    fs::remove(a->Pfad);
    return Zeilen(liste);
  }

  static PackOptionen mit(std::vector<std::string> muster, bool gitignore, bool caches, unsigned vorleser) {
    PackOptionen o;
    for (const auto& m : muster)
      EXPECT_TRUE(o.Auslassen.Muster.NimmArgument(m)) << m;
    o.Auslassen.Gitignore = gitignore;
    o.Auslassen.Caches = caches;
    o.VorleseFaeden = vorleser;
    return o;
  }

  testhilfe::TempDir d_;
};

TEST_F(AuslassenTest, PatternsGitignoreAndCachesLeaveOutWhatTheySay) {
  for (const char* datei :
       {"a.txt", "b.iso", "build/x.o", "build/keep.iso", ".git/HEAD", "sub/.git", "sub/c.iso", "sub/d.txt",
        "cache/CACHEDIR.TAG", "cache/gross", "cache/tief/z", "falsch/CACHEDIR.TAG", "falsch/y"})
    SchreibeDatei(pfad(std::string("o/") + datei), "x");
  SchreibeDatei(pfad("o/.gitignore"), "build/\n*.iso\n");
  SchreibeDatei(pfad("o/sub/.gitignore"), "!c.iso\n");
  SchreibeDatei(pfad("o/cache/CACHEDIR.TAG"), std::string(kSignatur) + "\n# von einem Werkzeug\n");
  SchreibeDatei(pfad("o/falsch/CACHEDIR.TAG"), "Signature: 8a477f597d28d172789f06886806bc5");

  struct Fall {
    std::string name;
    PackOptionen optionen;
    std::vector<std::string> erwartet;
  };
  const std::vector<std::string> alles = {"o/",
                                          "o/.git/",
                                          "o/.git/HEAD",
                                          "o/.gitignore",
                                          "o/a.txt",
                                          "o/b.iso",
                                          "o/build/",
                                          "o/build/keep.iso",
                                          "o/build/x.o",
                                          "o/cache/",
                                          "o/cache/CACHEDIR.TAG",
                                          "o/cache/gross",
                                          "o/cache/tief/",
                                          "o/cache/tief/z",
                                          "o/falsch/",
                                          "o/falsch/CACHEDIR.TAG",
                                          "o/falsch/y",
                                          "o/sub/",
                                          "o/sub/.git",
                                          "o/sub/.gitignore",
                                          "o/sub/c.iso",
                                          "o/sub/d.txt"};
  for (unsigned vorleser : {0u, 2u}) {
    const std::vector<Fall> faelle = {
        {"nichts", mit({}, false, false, vorleser), alles},
        {"-x *.iso -x /build",
         mit({"*.iso", "/build"}, false, false, vorleser),
         {"o/", "o/.git/", "o/.git/HEAD", "o/.gitignore", "o/a.txt", "o/cache/", "o/cache/CACHEDIR.TAG",
          "o/cache/gross", "o/cache/tief/", "o/cache/tief/z", "o/falsch/", "o/falsch/CACHEDIR.TAG",
          "o/falsch/y", "o/sub/", "o/sub/.git", "o/sub/.gitignore", "o/sub/d.txt"}},
        // A later pattern wins; what is left out of the root is not descended into.
        {"-x * -x !sub -x !*.txt -x .git/",
         mit({"*", "!sub", "!*.txt", ".git/"}, false, false, vorleser),
         {"o/", "o/a.txt", "o/sub/", "o/sub/d.txt"}},
        // .gitignore files as git reads them, deeper ones first; .git stays out as a folder or a file.
        {"--gitignore",
         mit({}, true, false, vorleser),
         {"o/", "o/.gitignore", "o/a.txt", "o/cache/", "o/cache/CACHEDIR.TAG", "o/cache/gross",
          "o/cache/tief/", "o/cache/tief/z", "o/falsch/", "o/falsch/CACHEDIR.TAG", "o/falsch/y", "o/sub/",
          "o/sub/.gitignore", "o/sub/c.iso", "o/sub/d.txt"}},
        // The command line goes over every .gitignore.
        {"--gitignore -x !b.iso -x sub/c.iso",
         mit({"!b.iso", "sub/c.iso"}, true, false, vorleser),
         {"o/", "o/.gitignore", "o/a.txt", "o/b.iso", "o/cache/", "o/cache/CACHEDIR.TAG", "o/cache/gross",
          "o/cache/tief/", "o/cache/tief/z", "o/falsch/", "o/falsch/CACHEDIR.TAG", "o/falsch/y", "o/sub/",
          "o/sub/.gitignore", "o/sub/d.txt"}},
        // A cache keeps its own entry and its tag; a tag without the whole signature marks nothing.
        {"--exclude-caches -x *.iso",
         mit({"*.iso"}, false, true, vorleser),
         {"o/", "o/.git/", "o/.git/HEAD", "o/.gitignore", "o/a.txt", "o/build/", "o/build/x.o", "o/cache/",
          "o/cache/CACHEDIR.TAG", "o/falsch/", "o/falsch/CACHEDIR.TAG", "o/falsch/y", "o/sub/", "o/sub/.git",
          "o/sub/.gitignore", "o/sub/d.txt"}},
    };
    for (const Fall& f : faelle) {
      SCOPED_TRACE(f.name + ", Vorleser: " + std::to_string(vorleser));
      EXPECT_THAT(gepackt("o", f.optionen), ElementsAreArray(f.erwartet));
    }
  }
}

TEST_F(AuslassenTest, WithoutRulesTheArchiveKeepsItsBytes) {
  for (const char* datei : {"a", "b/c", ".gitignore", "CACHEDIR.TAG"})
    SchreibeDatei(pfad(std::string("o/") + datei), "*\n");
  SchreibeDatei(pfad("o/CACHEDIR.TAG"), kSignatur);
  // Rules that leave nothing out give the bytes of no rules at all.
  auto ohne = packeVerzeichnis(pfad("o"), d_ / "archive", PackOptionen{});
  auto mitRegeln = packeVerzeichnis(pfad("o"), d_ / "archive", mit({"*.nichts", "!a"}, false, false, 2));
  ASSERT_TRUE(ohne && mitRegeln);
  EXPECT_EQ(ohne->Pruefsumme, mitRegeln->Pruefsumme);
  EXPECT_EQ(ohne->Groesse, mitRegeln->Groesse);
  // The CACHEDIR.TAG of the root makes it a cache; "*" in .gitignore leaves out everything, itself too.
  EXPECT_THAT(gepackt("o", mit({}, false, true, 0)), ElementsAreArray({"o/", "o/CACHEDIR.TAG"}));
  EXPECT_THAT(gepackt("o", mit({}, true, false, 0)), ElementsAreArray({"o/"}));
}

TEST_F(AuslassenTest, WhatIsLeftOutIsNeverOpened) {
  // The tree is root's (or ours); packing runs without the power to read past permission bits.
  ASSERT_EQ(::chmod(d_.Pfad().c_str(), 0755), 0);
  SchreibeDatei(pfad("o/a.txt"), "a");
  for (int i = 0; i < 40; ++i)
    SchreibeDatei(pfad("o/f" + std::to_string(100 + i)), "klein");
  SchreibeDatei(pfad("o/f120.geheim"), "nur für root");
  SchreibeDatei(pfad("o/zu/x"), "x");
  SchreibeDatei(pfad("o/node_modules/y"), "y");
  SchreibeDatei(pfad("o/.gitignore"), "node_modules/\n");
  SchreibeDatei(pfad("o/cache/CACHEDIR.TAG"), kSignatur);
  SchreibeDatei(pfad("o/cache/geheim"), "g");
  fs::create_directories(pfad("o/cache/zu"));
  for (const char* zu : {"o/f120.geheim", "o/zu", "o/node_modules", "o/cache/geheim", "o/cache/zu"})
    ASSERT_EQ(::chmod(pfad(zu).c_str(), 0), 0);
  fs::create_directories(d_ / "archive");
  if (auto nobody = testhilfe::NobodyWennRoot()) {
    ASSERT_EQ(::chown((d_ / "archive").c_str(), nobody->uid, nobody->gid), 0);
  } else if (::geteuid() == 0) {
    GTEST_SKIP() << "kein Benutzer nobody";
  }
  auto ergebnis = testhilfe::OhneRootRechte([&] {
    std::string aus;
    for (unsigned vorleser : {0u, 3u}) {
      const PackOptionen o = mit({"*.geheim", "zu"}, true, true, vorleser);
      auto a = packeVerzeichnis(pfad("o"), d_ / "archive", o);
      aus += a ? "gepackt\n" : a.error().Text() + "\n";
      std::size_t n = 0;
      auto s = ListeVerzeichnis(pfad("o"), o, [&](const ListenEintrag&) { ++n; });
      aus += s ? std::to_string(n) + " Einträge\n" : s.error().Text() + "\n";
    }
    // Without the patterns the same tree cannot be packed: the test shows what it is meant to show.
    auto a = packeVerzeichnis(pfad("o"), d_ / "archive", mit({}, true, true, 0));
    aus += a ? "gepackt\n" : "Fehler\n";
    return aus;
  });
  ASSERT_TRUE(ergebnis);
  // o/, .gitignore, a.txt, the 40 files f1xx, cache/, cache/CACHEDIR.TAG
  const std::string gut = "gepackt\n45 Einträge\n";
  EXPECT_EQ(*ergebnis, gut + gut + "Fehler\n");
}

TEST_F(AuslassenTest, AnUnreadableGitignoreFailsPackingAndAnIgnoreLinkIsNotRead) {
  ASSERT_EQ(::chmod(d_.Pfad().c_str(), 0755), 0);
  SchreibeDatei(pfad("o/a.txt"), "a");
  SchreibeDatei(pfad("o/quelle"), "a.txt\n");
  fs::create_directories(pfad("o/link"));
  SchreibeDatei(pfad("o/link/a.txt"), "a");
  fs::create_symlink("../quelle", pfad("o/link/.gitignore"));
  EXPECT_THAT(
      gepackt("o", mit({}, true, false, 0)),
      ElementsAreArray({"o/", "o/a.txt", "o/link/", "o/link/.gitignore", "o/link/a.txt", "o/quelle"}));

  SchreibeDatei(pfad("o/sub/.gitignore"), "*\n");
  ASSERT_EQ(::chmod(pfad("o/sub/.gitignore").c_str(), 0), 0);
  if (::geteuid() == 0 && !testhilfe::NobodyWennRoot()) GTEST_SKIP() << "kein Benutzer nobody";
  auto ergebnis = testhilfe::OhneRootRechte([&] {
    auto s = ListeVerzeichnis(pfad("o"), mit({}, true, false, 0), [](const ListenEintrag&) {});
    return s ? std::string("gelistet") : s.error().Text();
  });
  ASSERT_TRUE(ergebnis);
  EXPECT_EQ(*ergebnis, "Das Verzeichnis \"" + pfad("o") + "\" ließ sich nicht packen: open \"" +
                           pfad("o/sub/.gitignore") + "\": permission denied");
}

}  // namespace
}  // namespace dervo::packen
