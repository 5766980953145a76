// git decides what an ignore pattern means: these tests ask git itself (with no configuration of the user or
// the system, so no global excludes file) and compare with what the matcher says.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/datei.hpp"
#include "packen/ausschluss.hpp"
#include "packen/musterdatei.hpp"
#include "support/dateien.hpp"
#include "support/git_beispiel.hpp"
#include "support/temp_dir.hpp"
#include "unit/packen/muster_faelle.hpp"

namespace dervo::packen {
namespace {

using testhilfe::BaueBeispiel;
using testhilfe::kWurzelMuster;
using testhilfe::Repo;
using testhilfe::SchreibeDatei;
using testhilfe::ShellWort;
namespace fs = std::filesystem;

// Walks the tree as the packer does: asks about every entry before it goes near it, descends only into the
// folders that are not left out, never into ".git", and reads each folder's .gitignore on the way in. Gives
// every entry that is no folder, sorted by bytes.
class Lauf {
 public:
  Lauf(Ausschluss& ausschluss, bool gitignore) : ausschluss_(ausschluss), gitignore_(gitignore) {}

  std::vector<std::string> laufe(const std::string& wurzel) {
    Fd fd(::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.Offen());
    if (gitignore_) {
      auto info = LiesInfoExclude(fd.Get(), "info/exclude");
      EXPECT_TRUE(info);
      if (info) ausschluss_.SetzeInfoExclude(std::move(*info));
    }
    besuche(fd.Get(), "");
    std::sort(gefunden_.begin(), gefunden_.end());
    return gefunden_;
  }

 private:
  void besuche(int ordner, const std::string& rel) {
    MusterListe eigene;
    if (gitignore_) {
      auto gelesen = LiesGitignore(ordner, rel, rel + "/.gitignore");
      EXPECT_TRUE(gelesen) << gelesen.error().Text();
      if (gelesen) eigene = std::move(*gelesen);
    }
    ausschluss_.Betritt(std::move(eigene));
    std::vector<std::string> namen;
    if (DIR* d = ::fdopendir(::dup(ordner))) {
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != ".git") namen.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(namen.begin(), namen.end());
    for (const std::string& n : namen) {
      const std::string pfad = rel.empty() ? n : rel + "/" + n;
      struct stat st {};
      EXPECT_EQ(::fstatat(ordner, n.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << pfad;
      const bool istOrdner = S_ISDIR(st.st_mode);
      if (ausschluss_.Ausgeschlossen(pfad, istOrdner)) continue;
      if (!istOrdner) {
        gefunden_.push_back(pfad);
        continue;
      }
      Fd unter(::openat(ordner, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      EXPECT_TRUE(unter.Offen()) << pfad;
      besuche(unter.Get(), pfad);
    }
    ausschluss_.Verlasse();
  }

  Ausschluss& ausschluss_;
  bool gitignore_;
  std::vector<std::string> gefunden_;
};

bool enthaelt(const std::vector<std::string>& liste, const std::string& pfad) {
  return std::binary_search(liste.begin(), liste.end(), pfad);
}

TEST(GitVergleich, GitignoreLeavesOutWhatGitLeavesOut) {
  Repo r;
  BaueBeispiel(r);
  const auto vonGit = r.nichtVerfolgt("--exclude-standard");
  // The fixture shows what it is meant to show: both sides of every rule.
  for (const char* drin : {"keep.log",
                           "sub/x.tmp",
                           "sub/deeper/y.tmp",
                           "other/build",
                           "sub/root-only.txt",
                           "doc/x/b.txt",
                           "hidden/visible",
                           "linkdir",
                           "dangling",
                           "symsub/file",
                           "unclosed[",
                           "trailing ",
                           "escaped",
                           "hash",
                           "keep.prio",
                           "a/xb",
                           "q/a/b",
                           "sub/logs/l3",
                           "odd/.gitignore/inner",
                           "with blank/inner file",
                           "Gruesse.txt",
                           "\xff-name",
                           "sub/crlf/b",
                           "sub/deeper/local",
                           "sub/deeper/bom/other",
                           ".gitignore"})
    EXPECT_TRUE(enthaelt(vonGit, drin)) << drin;
  for (const char* draussen : {"x.log",
                               "build/important",
                               "sub/build/z",
                               "root-only.txt",
                               "doc/a.txt",
                               "deep/er/cache/c2",
                               "logs/deep/l2",
                               "a/x/y/b",
                               "#hash",
                               "!bang",
                               "trailing",
                               "escaped ",
                               "sub/deeper/x.tmp",
                               "foo/x/bar/f",
                               "fooabc/bar/g",
                               "foo/bar",
                               "1.dat",
                               "hidden/x.secret",
                               "hidden/.gitignore",
                               "Grüße.txt",
                               "\xfe-x",
                               "with blank/skip me",
                               "x.prio",
                               "sub/local",
                               "sub/crlf/a.crlf",
                               "sub/deeper/bom/bommed",
                               "sub/.git"})
    EXPECT_FALSE(enthaelt(vonGit, draussen)) << draussen;

  Ausschluss a;
  EXPECT_EQ(Lauf(a, true).laufe(r.wurzel()), vonGit);
}

TEST(GitVergleich, ExcludeFromLeavesOutWhatGitLeavesOut) {
  Repo r;
  BaueBeispiel(r);
  std::string datei;
  for (const auto& z : kWurzelMuster)
    if (z != "unclosed[") datei += z + "\n";
  SchreibeDatei(r / "../muster", datei);
  const auto vonGit = r.nichtVerfolgt("--exclude-from=" + ShellWort(r / "../muster"));
  // No .gitignore and no info/exclude take part.
  for (const char* drin :
       {"hidden/x.secret", "x.prio", "sub/local", "sub/deeper/bom/bommed", "sub/.gitignore"})
    EXPECT_TRUE(enthaelt(vonGit, drin)) << drin;
  for (const char* draussen : {"build/important", "sub/x.tmp", "hidden/.gitignore", "x.log"})
    EXPECT_FALSE(enthaelt(vonGit, draussen)) << draussen;

  MusterListe befehlszeile;
  ASSERT_TRUE(LiesMusterdatei(r / "../muster", befehlszeile));
  Ausschluss a(std::move(befehlszeile));
  EXPECT_EQ(Lauf(a, false).laufe(r.wurzel()), vonGit);
}

// A pattern that matches exactly `text`.
std::string woertlich(std::string_view text) {
  std::string aus;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c == '!' || c == '#' || c == ' ') aus += '\\';
    aus += c;
  }
  return aus;
}

// Asks git with check-ignore which line of .git/info/exclude decides each path; 0 where none does. git
// answers for a path below a folder left out with the line that leaves out the folder.
std::map<std::string, int> frageGit(const Repo& r, const std::vector<std::string>& pfade) {
  // "./" before each path: one that begins with ":" would be read as pathspec magic.
  std::string eingabe;
  for (const auto& p : pfade)
    eingabe += "./" + p + '\0';
  auto [code, aus] = r.git("check-ignore --stdin -z -v -n --no-index", eingabe);
  EXPECT_TRUE(code == 0 || code == 1) << code;
  std::vector<std::string> felder;
  std::size_t anfang = 0;
  for (std::size_t nul; (nul = aus.find('\0', anfang)) != std::string::npos; anfang = nul + 1)
    felder.push_back(aus.substr(anfang, nul - anfang));
  EXPECT_EQ(felder.size(), 4 * pfade.size());
  std::map<std::string, int> zeile;
  for (std::size_t i = 0; i + 3 < felder.size(); i += 4)
    zeile[felder[i + 3].substr(2)] = felder[i + 1].empty() ? 0 : std::stoi(felder[i + 1]);
  return zeile;
}

TEST(GitVergleich, TheTableOfPatternsIsGits) {
  // Each case alone: the pattern in line 1, then lines that include every folder above the path again, so
  // that git answers for the path itself.
  Repo r;
  for (const auto& f : testfaelle::kMusterFaelle) {
    for (const auto& e : fs::directory_iterator(r.wurzel()))
      if (e.path().filename() != ".git") fs::remove_all(e.path());
    std::string exclude = std::string(f.muster) + "\n";
    const std::string pfad(f.pfad);
    for (std::size_t s = pfad.find('/'); s != std::string::npos; s = pfad.find('/', s + 1))
      exclude += "!/" + woertlich(pfad.substr(0, s)) + "/\n";
    SchreibeDatei(r / ".git/info/exclude", exclude);
    if (f.ordner) {
      fs::create_directories(r / pfad);
    } else {
      SchreibeDatei(r / pfad, "x");
    }
    EXPECT_EQ(frageGit(r, {pfad})[pfad] == 1, f.passt)
        << "git: Muster " << f.muster << ", Pfad " << f.pfad << (f.ordner ? " (Ordner)" : "");
  }
}

TEST(GitVergleich, RandomPatternListsDecideAsInGit) {
  Repo r;
  // 12 folders two levels deep and 5 files in each folder and the root.
  std::vector<std::string> ordner = {""};
  for (const char* a : {"a", "b", "ab"}) {
    ordner.push_back(a);
    for (const char* b : {"a", "b", "ab"})
      ordner.push_back(std::string(a) + "/" + b);
  }
  std::vector<std::string> pfade;
  std::map<std::string, bool> istOrdner;
  for (const auto& o : ordner) {
    if (!o.empty()) {
      fs::create_directories(r / o);
      pfade.push_back(o);
      istOrdner[o] = true;
    }
    for (const char* n : {"a.o", "c", "x b", "[a]", "ab.c"}) {
      const std::string p = o.empty() ? n : o + "/" + n;
      SchreibeDatei(r / p, "x");
      pfade.push_back(p);
      istOrdner[p] = false;
    }
  }
  const std::vector<std::string> teile = {"a",   "b",   "c",           "ab",   ".o",   ".c",    "*",
                                          "**",  "?",   "/",           "[ab]", "[!a]", "[a-c]", "\\*",
                                          "\\[", "x b", "[[:alpha:]]", "[",    "[]a]", "\\ "};
  std::mt19937 zufall(23);
  auto wuerfel = [&](std::size_t n) { return static_cast<std::size_t>(zufall() % n); };
  int entschieden = 0;
  for (int runde = 0; runde < 100; ++runde) {
    std::string text;
    std::vector<int> zeileVon;  // line of each pattern the list keeps
    for (int zeile = 1; zeile <= 5; ++zeile) {
      std::string m;
      if (wuerfel(5) == 0) m += '!';
      if (wuerfel(5) == 0) m += '/';
      for (std::size_t i = 0, n = 1 + wuerfel(4); i < n; ++i)
        m += teile[wuerfel(teile.size())];
      if (wuerfel(5) == 0) m += '/';
      text += m + "\n";
      if (!MusterListe::AusGitignore(m, "").Leer()) zeileVon.push_back(zeile);
    }
    SchreibeDatei(r / ".git/info/exclude", text);
    const MusterListe liste = MusterListe::AusGitignore(text, "");
    ASSERT_EQ(liste.Alle().size(), zeileVon.size());
    auto letztes = [&](const std::string& p, bool o) {
      const auto s = p.rfind('/');
      return liste.Letztes(p, s == std::string::npos ? p : p.substr(s + 1), o);
    };
    const auto vonGit = frageGit(r, pfade);
    for (const auto& p : pfade) {
      // As the walk sees it: a folder above that is left out decides for everything below.
      const Muster* entscheidend = nullptr;
      for (std::size_t s = p.find('/'); s != std::string::npos && entscheidend == nullptr;
           s = p.find('/', s + 1)) {
        const Muster* m = letztes(p.substr(0, s), true);
        if (m != nullptr && !m->Negiert()) entscheidend = m;
      }
      if (entscheidend == nullptr) entscheidend = letztes(p, istOrdner[p]);
      const int erwartet =
          entscheidend ? zeileVon[static_cast<std::size_t>(entscheidend - liste.Alle().data())] : 0;
      entschieden += erwartet != 0;
      const auto it = vonGit.find(p);
      ASSERT_NE(it, vonGit.end()) << p;
      EXPECT_EQ(erwartet, it->second) << "Muster:\n" << text << "Pfad " << p;
    }
  }
  EXPECT_GT(entschieden, 1000);  // the patterns decide often enough to compare
}

}  // namespace
}  // namespace dervo::packen
