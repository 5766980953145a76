#include "packen/muster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packen/ausschluss.hpp"
#include "packen/muster_liste.hpp"
#include "packen/platzhalter.hpp"
#include "unit/packen/muster_faelle.hpp"

namespace dervo::packen {
namespace {

std::string_view letztesElement(std::string_view pfad) {
  const auto s = pfad.rfind('/');
  return s == std::string_view::npos ? pfad : pfad.substr(s + 1);
}

TEST(Muster, MatchesPathsAsGitDoes) {
  // The same table is checked against git itself in git_vergleich_test.cpp.
  for (const auto& f : testfaelle::kMusterFaelle) {
    const Muster m = Muster::Lies(f.muster);
    EXPECT_EQ(m.Passt(f.pfad, letztesElement(f.pfad), f.ordner), f.passt)
        << "Muster " << f.muster << ", Pfad " << f.pfad << (f.ordner ? " (Ordner)" : "");
  }
}

TEST(Muster, ReadsItsForm) {
  struct Fall {
    std::string_view text;
    bool lesbar, negiert, nurOrdner, verankert;
  };
  const Fall faelle[] = {
      {"foo", true, false, false, false},
      {"!foo/", true, true, true, false},
      {"/foo", true, false, false, true},
      {"a/b/", true, false, true, true},
      {"\\!foo", true, false, false, false},
      {"**/foo", true, false, false, true},
      {"", false, false, false, false},
      {"!", false, true, false, false},
      {"/", false, false, true, false},
      {"a[", false, false, false, false},
      {"[a", false, false, false, false},
      {"[]", false, false, false, false},  // "]" right after "[" belongs to the set, which stays open
      {"[!]", false, false, false, false},
      {"[\\", false, false, false, false},
      {"[[:alpha:]", false, false, false, false},
      {"[[:foo:]]", false, false, false, false},
      {"[[::]]", false, false, false, false},
      {"foo\\", false, false, false, false},
      {"foo\\/", false, false, true, false},  // the slash goes, the backslash is left at the end
      {"[]]", true, false, false, false},
      {"[a-]", true, false, false, false},
      {"[[:x]", true, false, false, false},  // "[:" without ":]" is a plain "["
      {"[[:alpha:]]", true, false, false, false},
  };
  for (const auto& f : faelle) {
    const Muster m = Muster::Lies(f.text);
    EXPECT_EQ(m.Lesbar(), f.lesbar) << f.text;
    EXPECT_EQ(m.Negiert(), f.negiert) << f.text;
    EXPECT_EQ(m.NurOrdner(), f.nurOrdner) << f.text;
    EXPECT_EQ(m.Verankert(), f.verankert) << f.text;
    EXPECT_EQ(m.Text(), f.text);
    if (!f.lesbar) {
      for (std::string_view p : {"a", "foo", "a[", "[a", "]", "[]"})
        EXPECT_FALSE(m.Passt(p, p, false)) << f.text << " " << p;
    }
  }
}

// git's own steps for one pattern, without the shortcuts Muster takes: a name pattern goes to the matcher
// with the last element, a tied one has its literal start compared and the rest matched on its own.
bool wieGit(std::string_view p, std::string_view pfad, bool ordner) {
  if (p.starts_with('!')) p.remove_prefix(1);
  if (p.ends_with('/')) {
    if (!ordner) return false;
    p.remove_suffix(1);
  }
  if (p.find('/') == std::string_view::npos) return PasstPlatzhalter(p, letztesElement(pfad), false);
  if (p.starts_with('/')) p.remove_prefix(1);
  const std::size_t n = std::min(p.find_first_of("*?[\\"), p.size());
  return pfad.starts_with(p.substr(0, n)) && PasstPlatzhalter(p.substr(n), pfad.substr(n), true);
}

// Every pattern of up to three pieces, and paths that end in, start with or hold what the pieces do.
std::vector<std::string> alleMuster() {
  const std::vector<std::string> teile = {"a", "b", ".o", "*", "**", "?", "/", "[ab]", "[!a]", "\\*", "!"};
  std::vector<std::string> muster = {""};
  for (int laenge = 0; laenge < 3; ++laenge) {
    const std::size_t bisher = muster.size();
    for (std::size_t i = 0; i < bisher; ++i)
      for (const auto& t : teile)
        muster.push_back(muster[i] + t);
  }
  return muster;
}
const std::string_view kPfade[] = {"a",      "b", "ab",  "a.o",   "ba.o", "a/b", "a/a.o", "b/a/b",
                                   "a/ab/b", "*", "a/*", "b.o/a", "!a",   ".o",  "x/a",   "x/b/a.o"};

TEST(Muster, ShortcutsNeverDecideOtherwiseThanTheMatcher) {
  const std::vector<std::string> muster = alleMuster();
  int treffer = 0;
  for (const auto& text : muster) {
    const Muster m = Muster::Lies(text);
    for (std::string_view pfad : kPfade) {
      for (bool ordner : {false, true}) {
        const bool erwartet = wieGit(text, pfad, ordner);
        ASSERT_EQ(m.Passt(pfad, letztesElement(pfad), ordner), erwartet)
            << "Muster " << text << ", Pfad " << pfad << (ordner ? " (Ordner)" : "");
        treffer += erwartet;
      }
    }
  }
  EXPECT_GT(treffer, 1000);                     // the cases match often enough to tell shortcuts apart
  EXPECT_EQ(LiteralesEnde("a/**/b.c"), "b.c");  // "**/" may stand for nothing, its slash included
  EXPECT_EQ(LiteralesEnde("a*/b.c"), "/b.c");
  EXPECT_EQ(LiteralesEnde("x\\*"), "x*");
  EXPECT_EQ(LiteralesEnde("x[ab]"), "");
}

TEST(PasstPlatzhalter, ManyStarsAgainstALongTextEndQuickly) {
  // Plain backtracking tries some 60 over 16 ways to fail here; this test would not end.
  std::string sterne;
  for (int i = 0; i < 16; ++i)
    sterne += "*a";
  const std::string text = std::string(60, 'a') + "b";
  EXPECT_FALSE(PasstPlatzhalter(sterne, text, false));
  EXPECT_FALSE(PasstPlatzhalter(sterne, text, true));
  EXPECT_FALSE(PasstPlatzhalter("**/" + sterne, "x/" + text, true));
  EXPECT_FALSE(PasstPlatzhalter(sterne + "/x", text + "/x", true));
  EXPECT_TRUE(PasstPlatzhalter(sterne + "b", text, true));
}

TEST(MusterListe, ReadsIgnoreFilesLineByLineAsGit) {
  using namespace std::string_literals;
  const std::string inhalt =
      "\xEF\xBB\xBF*.a\n"  // byte order mark
      "#Kommentar\n"
      "\n"
      "   \n"  // blanks only: an empty pattern, which matches nothing
      " #b\n"  // not a comment: the "#" is not first
      "c  \n"
      "d\\ \n"
      "e\\  \n"
      "f\t\n"  // a tab is no blank
      "g\r\n"
      "h \r\n"
      "\\#i\n"
      "!j\n"
      "k[\n"  // cannot be read: left out
      "l\\\n"
      "m\0n\n"
      "\xEF\xBB\xBFo\n"  // a byte order mark counts only at the start of the file
      "p"s;              // no line end
  const MusterListe liste = MusterListe::AusGitignore(inhalt, "x/y");
  std::vector<std::string> texte;
  for (const Muster& m : liste.Alle())
    texte.push_back(m.Text());
  const std::vector<std::string> erwartet = {"*.a", " #b",  "c",  "d\\ ", "e\\ ",          "f\t", "g",
                                             "h",   "\\#i", "!j", "m",    "\xEF\xBB\xBFo", "p"};
  EXPECT_EQ(texte, erwartet);
  EXPECT_EQ(liste.Basis(), "x/y");
}

TEST(MusterListe, FindsTheSameLastPatternAsAPlainScan) {
  // Many patterns, so that the sets of candidates take several words; in a list of the root and of "x".
  const std::vector<std::string> alle = alleMuster();
  for (const std::string basis : {"", "x"}) {
    for (std::size_t anfang : {std::size_t{0}, std::size_t{500}, std::size_t{1000}}) {
      std::string text;
      for (std::size_t i = anfang; i < std::min(alle.size(), anfang + 300); ++i)
        text += alle[i] + "\n";
      const MusterListe liste = MusterListe::AusGitignore(text, basis);
      ASSERT_GT(liste.Alle().size(), 128u);
      for (std::string_view pfad : kPfade) {
        for (bool ordner : {false, true}) {
          const std::string_view name = letztesElement(pfad);
          const Muster* gescannt = nullptr;
          const bool darunter = basis.empty() || pfad.starts_with(basis + "/");
          const std::string_view unten = basis.empty() ? pfad : darunter ? pfad.substr(basis.size() + 1) : "";
          for (auto it = liste.Alle().rbegin(); it != liste.Alle().rend() && gescannt == nullptr; ++it)
            if ((darunter || !it->Verankert()) && it->Passt(unten, name, ordner)) gescannt = &*it;
          EXPECT_EQ(liste.Letztes(pfad, name, ordner), gescannt) << basis << " " << anfang << " " << pfad;
        }
      }
    }
  }
}

TEST(MusterListe, MatchesTiedPatternsBelowItsFolderOnly) {
  const MusterListe liste = MusterListe::AusGitignore("/a\nb/c\nd\n", "x");
  EXPECT_NE(liste.Letztes("x/a", "a", false), nullptr);
  EXPECT_EQ(liste.Letztes("a", "a", false), nullptr);
  EXPECT_EQ(liste.Letztes("x/y/a", "a", false), nullptr);
  EXPECT_EQ(liste.Letztes("xa/a", "a", false), nullptr);
  EXPECT_NE(liste.Letztes("x/b/c", "c", false), nullptr);
  EXPECT_EQ(liste.Letztes("b/c", "c", false), nullptr);
  EXPECT_NE(liste.Letztes("x/q/d", "d", false), nullptr);
}

TEST(MusterListe, TheLastMatchingPatternDecides) {
  const MusterListe liste = MusterListe::AusGitignore("*.log\n!keep.log\nkeep.log/\n", "");
  const Muster* m = liste.Letztes("a/keep.log", "keep.log", false);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Text(), "!keep.log");
  m = liste.Letztes("keep.log", "keep.log", true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Text(), "keep.log/");
  m = liste.Letztes("b.log", "b.log", false);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Text(), "*.log");
  EXPECT_EQ(liste.Letztes("b.txt", "b.txt", false), nullptr);
}

TEST(MusterListe, RefusesCommandLinePatternsThatCannotBeRead) {
  MusterListe liste;
  for (std::string_view schlecht : {"a[", "", "   ", "!", "/", "[[:foo:]]", "x\\"}) {
    const Status s = liste.NimmArgument(schlecht);
    ASSERT_FALSE(s) << schlecht;
    const auto* nutzlast = s.error().As<UnbrauchbaresMuster>();
    ASSERT_NE(nutzlast, nullptr);
    EXPECT_EQ(nutzlast->muster, schlecht);
  }
  const Status s = liste.NimmArgument("a[\x1b");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Mit dem Muster \"a[\\x1b\" kann ich nichts anfangen.");
  EXPECT_TRUE(liste.Leer());

  // A "#" is no comment on the command line, and trailing blanks go unless escaped.
  ASSERT_TRUE(liste.NimmArgument("#x"));
  ASSERT_TRUE(liste.NimmArgument("y  "));
  ASSERT_TRUE(liste.NimmArgument("z\\ "));
  EXPECT_NE(liste.Letztes("#x", "#x", false), nullptr);
  EXPECT_NE(liste.Letztes("y", "y", false), nullptr);
  EXPECT_EQ(liste.Letztes("y ", "y ", false), nullptr);
  EXPECT_NE(liste.Letztes("z ", "z ", false), nullptr);
}

TEST(MusterListe, APatternFileWithAnUnreadablePatternAddsNothing) {
  MusterListe liste;
  ASSERT_TRUE(liste.NimmArgument("erstes"));
  const Status s = liste.NimmZeilen("# gut\n*.o\n  \nbuild/[\n*.tmp\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Mit dem Muster \"build/[\" kann ich nichts anfangen.");
  ASSERT_EQ(liste.Alle().size(), 1u);
  ASSERT_FALSE(liste.NimmZeilen("!\n"));

  ASSERT_TRUE(liste.NimmZeilen("# gut\n*.o\n  \n\n!x.o\n"));
  ASSERT_EQ(liste.Alle().size(), 3u);
  EXPECT_EQ(liste.Alle()[2].Text(), "!x.o");
}

// A folder's .gitignore as the walk hands it over.
MusterListe gitignore(std::string_view inhalt, std::string basis) {
  return MusterListe::AusGitignore(inhalt, std::move(basis));
}

TEST(Ausschluss, SourcesTakePrecedenceAsInGit) {
  MusterListe befehlszeile;
  ASSERT_TRUE(befehlszeile.NimmArgument("*.iso"));
  ASSERT_TRUE(befehlszeile.NimmArgument("!behalten.iso"));
  ASSERT_TRUE(befehlszeile.NimmArgument("!*.tmp"));
  Ausschluss a(std::move(befehlszeile));
  a.SetzeInfoExclude(gitignore("*.info\n*.tief\n!*.oben\n", ""));
  a.Betritt(gitignore("*.oben\n*.tmp\n/wurzel.txt\n", ""));
  EXPECT_TRUE(a.Ausgeschlossen("x.iso", false));
  EXPECT_FALSE(a.Ausgeschlossen("behalten.iso", false));
  EXPECT_FALSE(a.Ausgeschlossen("x.tmp", false));  // the command line re-includes over every .gitignore
  EXPECT_TRUE(a.Ausgeschlossen("x.oben", false));  // .gitignore over info/exclude
  EXPECT_TRUE(a.Ausgeschlossen("x.info", false));
  EXPECT_TRUE(a.Ausgeschlossen("wurzel.txt", false));

  a.Betritt(gitignore("!*.oben\n*.tief\nwurzel.txt\n!*.info\n", "sub"));
  EXPECT_FALSE(a.Ausgeschlossen("sub/x.oben", false));  // the deeper file wins
  EXPECT_TRUE(a.Ausgeschlossen("sub/x.tief", false));
  EXPECT_TRUE(a.Ausgeschlossen("sub/wurzel.txt", false));
  EXPECT_FALSE(a.Ausgeschlossen("sub/x.info", false));
  EXPECT_TRUE(a.Ausgeschlossen("sub/x.iso", false));

  a.Betritt(MusterListe());  // a folder without .gitignore
  EXPECT_FALSE(a.Ausgeschlossen("sub/leer/x.oben", false));
  a.Verlasse();
  EXPECT_FALSE(a.Ausgeschlossen("sub/x.oben", false));
  a.Verlasse();
  EXPECT_TRUE(a.Ausgeschlossen("x.oben", false));

  // A sibling entered after leaving "sub" sees only its own and the root's patterns.
  a.Betritt(MusterListe());
  EXPECT_TRUE(a.Ausgeschlossen("nachbar/x.oben", false));
  EXPECT_FALSE(a.Ausgeschlossen("nachbar/x.txt", false));
  a.Verlasse();
}

TEST(Ausschluss, LeavesNothingOutWithoutPatterns) {
  Ausschluss a;
  EXPECT_TRUE(a.Leer());
  a.Betritt(MusterListe());
  a.Betritt(gitignore("# nur ein Kommentar\n\nkaputt[\n", "x"));
  EXPECT_TRUE(a.Leer());
  EXPECT_FALSE(a.Ausgeschlossen("x/kaputt[", false));
  a.Verlasse();
  a.Verlasse();
  a.Verlasse();  // one too many does no harm
  a.Betritt(gitignore("*", ""));
  EXPECT_FALSE(a.Leer());
  EXPECT_TRUE(a.Ausgeschlossen("y", true));
}

}  // namespace
}  // namespace dervo::packen
