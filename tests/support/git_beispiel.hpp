// A repository for comparisons with git: git run in it as if for a user without any configuration (no
// global excludes file), and a rich example tree with .gitignore files at several levels whose every rule
// shows both of its sides.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/dateien.hpp"
#include "support/temp_dir.hpp"

namespace dervo::testhilfe {

// A repository without any commit, and git run in it as if for a user without configuration.
class Repo {
 public:
  // Creates the empty home folder before any git call, since git() points HOME and XDG_CONFIG_HOME
  // at it; then runs git init in wurzel. A failing init is recorded as a test failure with git's
  // output, but construction goes on.
  Repo() {
    std::filesystem::create_directories(leer());
    std::filesystem::create_directories(wurzel());
    auto [code, aus] = git("init -q");
    EXPECT_EQ(code, 0) << aus;
  }
  // The work tree lies in the temp folder's "repo", beside "home" and the "eingabe" file, so those
  // helpers never appear in git's lists.
  [[nodiscard]] std::string wurzel() const { return t_ / "repo"; }
  // Joins as given, without normalising: r / "sub/x" is wurzel() + "/sub/x".
  [[nodiscard]] std::string operator/(const std::string& teil) const { return wurzel() + "/" + teil; }

  // Runs git with `argumente` (already quoted for the shell), standard input from `eingabe`.
  std::pair<int, std::string> git(const std::string& argumente, const std::string& eingabe = "") const {
    // Standard input goes through a file that is rewritten on each call; an empty `eingabe` gives
    // git an immediate end of input.
    SchreibeDatei(t_ / "eingabe", eingabe);
    // PATH is the only variable kept from the caller's environment, with a fixed fallback when it
    // is unset.
    const char* pfad = std::getenv("PATH");
    // env -i drops every other variable, GIT_CONFIG_NOSYSTEM skips the system config, and HOME
    // plus XDG_CONFIG_HOME at the empty folder leave no global config. The empty core.excludesFile
    // turns off the global excludes file. LC_ALL=C fixes messages and ordering. `argumente` is
    // pasted in unquoted.
    const std::string befehl = "cd " + ShellWort(wurzel()) +
                               " && env -i PATH=" + ShellWort(pfad ? pfad : "/usr/bin:/bin") +
                               " HOME=" + ShellWort(leer()) + " XDG_CONFIG_HOME=" + ShellWort(leer()) +
                               " GIT_CONFIG_NOSYSTEM=1 LC_ALL=C git -c core.excludesFile= " + argumente +
                               " < " + ShellWort(t_ / "eingabe");
    // Only standard output is captured; git's error output goes to the test's own standard error.
    return Befehl(befehl);
  }

  // The untracked files and links git lists, sorted by bytes.
  std::vector<std::string> nichtVerfolgt(const std::string& argumente) const {
    // -z ends each name with NUL instead of quoting, so names with blanks or bytes such as \xff
    // arrive unchanged.
    auto [code, aus] = git("ls-files -z --others " + argumente);
    EXPECT_EQ(code, 0);
    return nulGetrennt(aus);
  }

  // Keeps only pieces that end in a NUL: "a\0b\0" gives {a, b}, "" gives none, and text after the
  // last NUL is dropped.
  static std::vector<std::string> nulGetrennt(const std::string& text) {
    std::vector<std::string> teile;
    std::size_t anfang = 0;
    for (std::size_t nul; (nul = text.find('\0', anfang)) != std::string::npos; anfang = nul + 1)
      teile.push_back(text.substr(anfang, nul - anfang));
    std::sort(teile.begin(), teile.end());
    return teile;
  }

 private:
  [[nodiscard]] std::string leer() const { return t_ / "home"; }
  testhilfe::TempDir t_;
};

// The root .gitignore of the fixture; every pattern but the unreadable one also serves as a pattern file.
inline const std::vector<std::string> kWurzelMuster = {
    "# Kommentar",
    "",
    "*.log",
    "!keep.log",
    "build/",
    "!build/important",  // build/ is left out: nothing below it comes back
    "/root-only.txt",
    "doc/*.txt",
    "**/cache",
    "logs/**",
    "a/**/b",
    "\\#hash",
    "\\!bang",
    "trailing   ",
    "escaped\\ ",
    "*.tmp",
    "foo**/bar",
    "unclosed[",
    "[[:digit:]]*.dat",
    "/hidden/.gitignore",
    "linkdir/",
    "Grüße*",
    "\xfe*",
    "with blank/skip me",
    "!keep.prio",
};

inline void BaueBeispiel(const Repo& r) {
  std::string wurzel;
  for (const auto& z : kWurzelMuster)
    wurzel += z + "\n";
  SchreibeDatei(r / ".gitignore", wurzel);
  // Ignores *.prio from outside any .gitignore, so the root's "!keep.prio" is checked against a
  // rule from another source.
  SchreibeDatei(r / ".git/info/exclude", "# aus der Vorlage\n*.prio\n");
  // "!*.tmp" re-includes below sub what the root's *.tmp ignores; "/local" is anchored to sub, so
  // sub/local matches it and sub/deeper/local does not.
  SchreibeDatei(r / "sub/.gitignore", "!*.tmp\n/local\n");
  // Ignores x.tmp once more one level down, after sub's negation; y.tmp there is the counterpart.
  SchreibeDatei(r / "sub/deeper/.gitignore", "x.tmp\n");
  SchreibeDatei(r / "sub/crlf/.gitignore", "a.crlf\r\n#c\r\n");
  SchreibeDatei(r / "sub/deeper/bom/.gitignore",
                "\xEF\xBB\xBF"
                "bommed\n");
  SchreibeDatei(r / "build/.gitignore", "!important\n");
  SchreibeDatei(r / "hidden/.gitignore", "*.secret\n");
  // symsub/.gitignore is a symlink to this file holding "*", and symsub/file shows whether that
  // linked list is applied.
  SchreibeDatei(r / "ignore-source.txt", "*\n");
  std::filesystem::create_directories(r / "symsub");
  std::filesystem::create_symlink("../ignore-source.txt", r / "symsub/.gitignore");
  // A plain file named .git inside the tree, with text that is no repository.
  SchreibeDatei(r / "sub/.git", "kein Repository\n");
  // Each file holds "x"; SchreibeDatei creates missing parent folders. Names come in pairs such as
  // "trailing" and "trailing ", or "escaped " and "escaped", so each pattern has a match and a
  // near miss.
  for (const char* datei : {"keep.log",
                            "x.log",
                            "sub/y.log",
                            "sub/keep.log",
                            "build/out.o",
                            "build/important",
                            "sub/build/z",
                            "other/build",
                            "root-only.txt",
                            "sub/root-only.txt",
                            "doc/a.txt",
                            "doc/x/b.txt",
                            "doc/readme.md",
                            "cache/c1",
                            "deep/er/cache/c2",
                            "cachex/c3",
                            "logs/l1",
                            "logs/deep/l2",
                            "sub/logs/l3",
                            "a/b",
                            "a/x/y/b",
                            "a/xb",
                            "q/a/b",
                            "#hash",
                            "!bang",
                            "hash",
                            "trailing",
                            "trailing ",
                            "escaped ",
                            "escaped",
                            "x.tmp",
                            "sub/x.tmp",
                            "sub/deeper/x.tmp",
                            "sub/deeper/y.tmp",
                            "foo/x/bar/f",
                            "fooabc/bar/g",
                            "foo/bar",
                            "unclosed[",
                            "unclosed",
                            "1.dat",
                            "a1.dat",
                            "hidden/x.secret",
                            "hidden/visible",
                            "symsub/file",
                            "Grüße.txt",
                            "Gruesse.txt",
                            "\xff-name",
                            "\xfe-x",
                            "with blank/inner file",
                            "with blank/skip me",
                            "keep.prio",
                            "x.prio",
                            "sub/local",
                            "sub/deeper/local",
                            "sub/crlf/a.crlf",
                            "sub/crlf/b",
                            "odd/.gitignore/inner",
                            "sub/deeper/bom/bommed",
                            "sub/deeper/bom/other"})
    SchreibeDatei(r / datei, "x");
  // Symlinks created after the files: linkdir points to the real folder doc for the pattern
  // "linkdir/", and dangling points to nothing.
  std::filesystem::create_symlink("doc", r / "linkdir");
  std::filesystem::create_symlink("nowhere", r / "dangling");
}

}  // namespace dervo::testhilfe
