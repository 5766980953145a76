// Completion in the real shells: the scripts that `dervo completion` prints and installs, loaded by bash
// (with bash-completion), zsh and fish, and what a Tab offers there. Profile names and file names are data:
// a profile named $(touch x) is offered as it is and runs nothing.
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/shell_sitzung.hpp"
#include "e2e/umgebung.hpp"

namespace dervo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Used to run a copy of the program as nobody. The parts that need it skip unless the test runs as
// root and the tool exists.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// The main script of bash-completion. Only through it does bash load per-user completions, so the
// test that uses it skips that part without it.
constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

std::string lies(const std::string& pfad) {
  // Reads in binary mode so that comparing with the program's printed output sees every byte
  // unchanged.
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream text;
  text << ein.rdbuf();
  return text.str();
}

std::vector<std::string> zeilen(const std::string& text) {
  std::vector<std::string> z;
  std::istringstream ein(text);
  // getline drops each newline and yields no empty last entry, so "a\nb\n" gives {"a", "b"} and an
  // empty text gives no lines.
  for (std::string zeile; std::getline(ein, zeile);)
    z.push_back(zeile);
  return z;
}

// A text in single quotes for the shells' command lines.
std::string sq(const std::string& s) {
  std::string aus = "'";
  for (char c : s)
    aus += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return aus + "'";
}

bool hatShell(const char* pfad) {
  // Checks only that the path is executable. Tests that need a missing shell skip, or leave out
  // the part that needs it.
  return ::access(pfad, X_OK) == 0;
}

class Vervollstaendigung : public E2E {
 protected:
  // Builds what every completion test needs: the program reachable as dervo on PATH, and a work
  // folder holding two files that share the prefix datei-. With them, "datei-e" has one match and
  // "d" has two.
  Vervollstaendigung() {
    // The scripts call the program by the name typed on the line.
    fs::create_directory(Pfad("bin"));
    fs::create_symlink(DERVO_BIN, Pfad("bin/dervo"));
    // Only the test's bin and the system folders are on PATH, so no other dervo installed on the
    // machine can answer the scripts.
    extraUmgebung_["PATH"] = Pfad("bin") + ":/usr/bin:/bin";
    // Shells run in this folder, which is why file candidates are datei-eins.txt and
    // datei-zwei.txt and why NichtsLief looks here for x.
    arbeitsordner_ = Pfad("arbeit");
    fs::create_directory(arbeitsordner_);
    std::ofstream(arbeitsordner_ + "/datei-eins.txt") << "1";
    std::ofstream(arbeitsordner_ + "/datei-zwei.txt") << "2";
  }

  // Profiles in the order the file has them; two whose names cannot travel as one candidate.
  void Profile() {
    fs::create_directories(Pfad(".config/dervo"));
    // The \t and \n in the raw string are JSON escapes, so two keys really contain a tab and a
    // newline.
    std::ofstream(Pfad(".config/dervo/config.json")) << kProfile;
  }

  // The script of `shell` as the program prints it, in a file.
  std::string Skript(const std::string& shell) {
    // A failing code is reported, but the script is still written, so the caller gets a path in
    // any case.
    Ergebnis r = Dervo({"completion", shell});
    EXPECT_EQ(r.code, 0) << r.err;
    fs::create_directories(Pfad("skripte"));
    const std::string pfad = Pfad("skripte/" + shell);
    std::ofstream(pfad) << r.aus;
    return pfad;
  }

  Ergebnis Shell(const std::vector<std::string>& argv, std::map<std::string, std::string> extra = {}) {
    // Starts from the fixture's environment, and entries in extra override it. The command runs in
    // arbeitsordner_, the folder file completion is tested against.
    auto env = Umgebung();
    for (const auto& [k, v] : extra)
      env[k] = v;
    return testhilfe::Fuehre(argv, env, "", arbeitsordner_);
  }

  // What fish offers for `zeile` with the script `skript` sourced (empty: fish finds it by itself).
  std::vector<std::string> Fish(const std::string& zeile, const std::string& skript,
                                std::map<std::string, std::string> extra = {}) {
    // The line goes through sq so fish gets it as one argument. complete -C prints one candidate
    // per line, with a description after a tab.
    std::string befehl = skript.empty() ? "" : "source " + sq(skript) + "; ";
    Ergebnis r = Shell({"/usr/bin/fish", "-c", befehl + "complete -C" + sq(zeile)}, std::move(extra));
    // A sourced script with an error would print to stderr, so an empty stderr is required for
    // every query.
    EXPECT_EQ(r.err, "");
    return zeilen(r.aus);
  }

  [[nodiscard]] bool NichtsLief() const {
    // The profile named $(touch x) would create x in the work folder or below HOME if any shell or
    // the program ran it, so both places are checked.
    return !fs::exists(arbeitsordner_ + "/x") && !fs::exists(Pfad("x"));
  }

  // Candidates are the keys, not the name fields: "$(touch x)" is offered although its name is x.
  // The expected answers hold only the first three keys, sorted, so the names with a tab or a
  // newline are never offered.
  static constexpr const char* kProfile = R"JSON({"defaultProfile": "", "profiles": {
  "b.example": {"name": "b.example", "serverUrl": "https://b.example"},
  "a.example:8080": {"name": "a.example:8080", "serverUrl": "https://a.example:8080"},
  "$(touch x)": {"name": "x", "serverUrl": "https://x.example"},
  "mit\ttab": {"name": "t", "serverUrl": "https://t.example"},
  "mit\nzeile": {"name": "z", "serverUrl": "https://z.example"}}}
)JSON";
};

// One bash query: the line up to the cursor and the words as bash splits them (at blanks and at the
// characters of COMP_WORDBREAKS, such as = and :).
struct BashFrage {
  std::string zeile;
  // Must be split as bash would split the line, because bashAufrufe hands these words over
  // unchanged. For example, "dervo --server=" becomes dervo, --server and =.
  std::vector<std::string> worte;
};

// Calls the completion function as bash's programmable completion would and prints COMPREPLY, one entry per
// line, each query's answer ended by "--".
std::string bashAufrufe(const std::vector<BashFrage>& fragen) {
  // frage puts the cursor at the end of the line and makes the last word the current one. For
  // example, frage 'dervo lo' 'dervo' 'lo' sets COMP_CWORD to 1. COMPREPLY is printed only when it
  // is not empty, so an empty answer is just "--".
  std::string s =
      "frage() { local zeile=$1; shift; COMP_LINE=$zeile; COMP_POINT=${#zeile}; COMP_WORDS=(\"$@\");"
      " COMP_CWORD=$(( $# - 1 )); COMPREPLY=(); __dervo_vervollstaendige;"
      " (( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\";"
      " echo --; }\n";
  for (const auto& f : fragen) {
    // Every text is quoted with sq, so forms such as '$(to or \$ reach the function exactly as
    // written.
    s += "frage " + sq(f.zeile);
    for (const auto& w : f.worte)
      s += " " + sq(w);
    s += "\n";
  }
  return s;
}

std::vector<std::vector<std::string>> antworten(const std::string& aus) {
  // Starts with one open answer. Each "--" closes it and opens the next, and pop_back drops the
  // one opened after the last "--". For example, "a\n--\n--\n" gives {{"a"}, {}}.
  std::vector<std::vector<std::string>> a(1);
  for (const auto& z : zeilen(aus)) {
    if (z == "--") {
      a.emplace_back();
    } else {
      a.back().push_back(z);
    }
  }
  a.pop_back();
  return a;
}

TEST_F(Vervollstaendigung, TheProgramAnswersWithCandidatesAndDirective) {
  // No configuration exists yet, so there are no profiles. The answer is only the directive line,
  // and per the test's comment :4 lets no file names in.
  Ergebnis ohne = Dervo({"__complete", "--server", ""});
  EXPECT_EQ(ohne.aus, ":4\n");  // no profile: still no file names

  Profile();
  struct Fall {
    std::vector<std::string> worte;
    std::string antwort;
  };
  // Profiles come sorted bytewise, and $ sorts before a and b. Values for --expires, -l and
  // --retry-for keep the program's order and carry a description after a tab. After a file
  // operand, only :0 comes back. Under completion install, the global flags --quiet and --server
  // are offered too.
  const Fall faelle[] = {
      {{"--server", ""}, "$(touch x)\na.example:8080\nb.example\n:4\n"},
      {{"list", "-s", "b"}, "$(touch x)\na.example:8080\nb.example\n:4\n"},  // the script filters, not dervo
      {{"--expires", ""}, "30m\teine halbe Stunde\n24h\tein Tag\n7d\teine Woche\nnever\tunbegrenzt\n:4\n"},
      {{"-e", "7"}, "30m\teine halbe Stunde\n24h\tein Tag\n7d\teine Woche\nnever\tunbegrenzt\n:4\n"},
      {{"resume", "-l", ""},
       "500k\t500 KiB pro Sekunde\n2M\t2 MiB pro Sekunde\n1G\t1 GiB pro Sekunde\nnone\tohne Grenze\n:4\n"},
      {{"--retry-for", ""}, "30s\t30 Sekunden\n10m\t10 Minuten\n2h\t2 Stunden\n:4\n"},
      {{"datei-eins.txt", ""}, ":0\n"},
      {{"completion", ""},
       "bash\tSkript für bash ausgeben\nfish\tSkript für fish ausgeben\ninstall\tVervollständigung für die "
       "eigene Shell einrichten\nzsh\tSkript für zsh ausgeben\n:4\n"},
      {{"completion", "install", "--"},
       "--help\tHilfe zu install\n--shell\tShell, für die eingerichtet wird: bash, zsh oder fish (Vorgabe: "
       "die "
       "laufende)\n--quiet\tnur den Link ausgeben, für die Weiterverarbeitung\n--server\tProfil oder "
       "Serveradresse, falls mehrere hinterlegt sind\n:4\n"},
  };
  for (const auto& f : faelle) {
    // The words after __complete are the line as typed. The last one is the word being completed,
    // and "" means the cursor stands after a space.
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), f.worte.begin(), f.worte.end());
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.aus, f.antwort) << testing::PrintToString(f.worte);
    EXPECT_EQ(r.err, "");
  }
  Ergebnis wurzel = Dervo({"__complete", ""});
  EXPECT_THAT(wurzel.aus, HasSubstr("login\tAn einem Server anmelden\n"));
  EXPECT_THAT(wurzel.aus, HasSubstr("update\tdervo vom Server aktualisieren\n"));
  // The root answer lists the subcommands with descriptions, and its directive :0 leaves files to
  // the shell.
  EXPECT_THAT(wurzel.aus, ::testing::EndsWith("\n:0\n"));  // the push takes files: the shell adds its own
  EXPECT_TRUE(NichtsLief());

  // The rest needs another user, so it runs only as root with setpriv.
  if (::geteuid() != 0 || !hatShell(kSetpriv)) GTEST_SKIP() << "braucht root und setpriv";
  // A configuration the program cannot read gives no candidates and no error.
  fs::permissions(home_.Pfad(), fs::perms(0755));
  fs::permissions(Pfad(".config"), fs::perms(0755));
  fs::permissions(Pfad(".config/dervo"), fs::perms(0755));
  fs::permissions(Pfad(".config/dervo/config.json"), fs::perms(0600));
  Ergebnis fremd = testhilfe::Fuehre({kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      AlsKopie(), "__complete", "--server", ""},
                                     Umgebung());
  EXPECT_EQ(fremd.code, 0);
  // An unreadable configuration answers like no configuration at all: exit 0, the bare directive
  // and no error. whoami in the command tree tests instead reports a damaged file.
  EXPECT_EQ(fremd.aus, ":4\n");
  EXPECT_EQ(fremd.err, "");
}

TEST_F(Vervollstaendigung, CompletionCommandAloneShowsHelpAndAnUnknownWordFails) {
  Ergebnis hilfe = Dervo({"completion"});
  EXPECT_EQ(hilfe.code, 0);
  EXPECT_THAT(hilfe.aus,
              StartsWith("Mit `dervo completion install` bekommt deine Shell die Vervollständigung\n"
                         "für Kommandos, Optionen und Profile. Die einzelnen Unterkommandos geben\n"
                         "das Skript nur aus, etwa um es systemweit abzulegen."));
  EXPECT_EQ(hilfe.err, "");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"completion", "powershell"}, {"completion", "bash", "mehr"}}) {
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.aus, "");
    // The unknown word is the last argument in both cases, so "completion bash mehr" shows that
    // the shell subcommands take no further word.
    EXPECT_THAT(r.err, StartsWith("unbekanntes Kommando \"" + args.back() + "\""));
  }
}

TEST_F(Vervollstaendigung, ScriptsArePrintedWrittenNowhereAndParse) {
  const std::pair<std::string, std::string> shells[] = {
      {"bash", "/usr/bin/bash"}, {"zsh", "/usr/bin/zsh"}, {"fish", "/usr/bin/fish"}};
  for (const auto& [name, shell] : shells) {
    SCOPED_TRACE(name);
    Ergebnis r = Dervo({"completion", name});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // zsh's script must start with its #compdef line so compinit picks it up from fpath. The
    // others start with a comment naming the shell.
    EXPECT_THAT(r.aus,
                StartsWith(name == "zsh" ? "#compdef dervo\n" : "# " + name + " completion for dervo"));
    // Nothing of the program's answers is evaluated.
    EXPECT_THAT(r.aus, ::testing::Not(HasSubstr("eval")));
    // compgen -W expands its word list, so a profile named $(touch x) would run.
    EXPECT_THAT(r.aus, ::testing::Not(HasSubstr("compgen -W")));
    if (!hatShell(shell.c_str())) continue;
    const std::string datei = Skript(name);
    // -n makes each shell parse the file without running it. Shells that are not installed are
    // skipped after the text checks.
    Ergebnis syntax = Shell({shell, "-n", datei});
    EXPECT_EQ(syntax.code, 0) << syntax.err;
  }
  // Printing a script must create nothing in HOME. No profiles were written here, so .config must
  // not exist either.
  EXPECT_FALSE(fs::exists(Pfad(".local")));
  EXPECT_FALSE(fs::exists(Pfad(".config")));
}

TEST_F(Vervollstaendigung, BashOffersWhatTheProgramAnswersQuotedForTheLine) {
  if (!hatShell("/usr/bin/bash")) GTEST_SKIP() << "bash fehlt";
  Profile();
  const std::string skript = Skript("bash");
  const std::vector<BashFrage> fragen = {
      {"dervo lo", {"dervo", "lo"}},
      {"dervo -", {"dervo", "-"}},
      {"dervo --server ", {"dervo", "--server", ""}},
      {"dervo --expires ", {"dervo", "--expires", ""}},
      {"dervo --server=", {"dervo", "--server", "="}},
      {"dervo -s a.example:", {"dervo", "-s", "a.example", ":"}},
      {"dervo -s \\$", {"dervo", "-s", "\\$"}},
      {"dervo -s '$(to", {"dervo", "-s", "'$(to"}},
      {"dervo -s \"$(", {"dervo", "-s", "\"$("}},
      {"dervo datei-eins.txt ", {"dervo", "datei-eins.txt", ""}},
      {"dervo --expires n", {"dervo", "--expires", "n"}},
      {"dervo -x '*.iso' --excl", {"dervo", "-x", "'*.iso'", "--excl"}},
  };
  Ergebnis r = Shell(
      {"/usr/bin/bash", "--norc", "--noprofile", "-c", "source " + sq(skript) + "\n" + bashAufrufe(fragen)},
      {{"COLUMNS", "200"}});
  ASSERT_EQ(r.code, 0) << r.err;
  auto a = antworten(r.aus);
  // ASSERT rather than EXPECT, because the checks below index a up to fragen.size() - 1.
  ASSERT_EQ(a.size(), fragen.size()) << r.aus;
  // A prefix that fits two subcommands offers both, each padded and followed by its description in
  // parentheses.
  EXPECT_THAT(a[0], ElementsAre(MatchesRegex("login +\\(An einem Server anmelden\\)"),
                                MatchesRegex("logout +\\(Dieses Gerät abmelden\\)")));
  EXPECT_THAT(a[1], ::testing::Contains(MatchesRegex("--server +\\(Profil oder Serveradresse, falls mehrere "
                                                     "hinterlegt sind\\)")));
  EXPECT_THAT(a[1],
              ::testing::Contains(MatchesRegex("-e +\\(Gültigkeitsdauer, etwa 30m, 24h, 7d oder never\\)")));
  EXPECT_THAT(a[1],
              ::testing::Contains(MatchesRegex("-l +\\(Bandbreite des ganzen Uploads begrenzen, etwa 500k, "
                                               "2M oder 1G \\(Bytes pro Sekunde\\); none: ohne Grenze\\)")));
  EXPECT_THAT(a[1],
              ::testing::Contains(MatchesRegex("--retry-for +\\(nach einem Verbindungsabbruch oder "
                                               "Serverfehler so lange neu versuchen, etwa 30s, 10m oder "
                                               "2h\\)")));
  // The total number of flag candidates for "-" is pinned, so adding or removing a flag changes
  // this count.
  EXPECT_EQ(a[1].size(), 24u);
  // Sorted profile names only, each quoted so the line takes it literally.
  EXPECT_THAT(a[2], ElementsAre("\\$\\(touch\\ x\\)", "a.example:8080", "b.example"));
  // The program's order is kept and the texts are padded to one width: never plus two blanks is
  // seven characters, and so is 30m plus four.
  EXPECT_THAT(a[3], ElementsAre("30m    (eine halbe Stunde)", "24h    (ein Tag)", "7d     (eine Woche)",
                                "never  (unbegrenzt)"));
  // After = and : bash replaces only what follows them.
  EXPECT_THAT(a[4], ElementsAre("\\$\\(touch\\ x\\)", "a.example:8080", "b.example"));
  // bash split "a.example:" into a.example and :, so the current word starts after the colon and
  // only 8080 is offered.
  EXPECT_THAT(a[5], ElementsAre("8080"));
  // The typed \$ matches only the profile that begins with $, and the candidate comes back escaped
  // in full.
  EXPECT_THAT(a[6], ElementsAre("\\$\\(touch\\ x\\)"));
  // Inside quotes the shell closes them itself; inside double quotes $ is escaped.
  EXPECT_THAT(a[7], ElementsAre("$(touch x)"));
  EXPECT_THAT(a[8], ElementsAre("\\$(touch x)"));
  // Files are the shell's own business (the function asks bash for them, see the terminal test).
  EXPECT_THAT(a[9], ElementsAre());
  // Unlike the program, the script filters by the typed prefix: n leaves only never.
  EXPECT_THAT(a[10], ElementsAre("never"));
  // -x may come again; its long form is offered after it was given.
  EXPECT_THAT(a[11],
              ElementsAre(MatchesRegex("--exclude +\\(in Ordnern auslassen, worauf das Muster passt.*"),
                          MatchesRegex("--exclude-caches +\\(von Ordnern mit einer Datei CACHEDIR.TAG.*"),
                          MatchesRegex("--exclude-from +\\(Muster wie bei --exclude aus einer Datei.*")));
  EXPECT_TRUE(NichtsLief());
}

TEST_F(Vervollstaendigung, BashAtTheTerminal) {
  if (!hatShell("/usr/bin/bash")) GTEST_SKIP() << "bash fehlt";
  Profile();
  const std::string skript = Skript("bash");
  // Ctrl-T is bound to print the current readline buffer between ZEILE< and >, so the test can
  // read the line after Tab without parsing the screen.
  std::ofstream(Pfad("bashrc")) << "PS1='$ '\nsource " << sq(skript)
                                << "\nbind -x '\"\\C-t\": printf \"ZEILE<%s>\\n\" \"$READLINE_LINE\"'\n";
  auto env = Umgebung();
  env["TERM"] = "xterm";
  ShellSitzung bash({"/usr/bin/bash", "--noprofile", "--rcfile", Pfad("bashrc"), "-i"}, env, arbeitsordner_);
  auto zeile = [&](const std::string& tasten) {
    // \x14 is Ctrl-T. The typed keys, including any Tab, are handled before it, so the printed
    // buffer is the completed line.
    bash.Tippe(tasten + "\x14");
    auto t = bash.WarteAuf("ZEILE<([^>\n]*)>");
    bash.Tippe("\x15");  // empty the line for the next one
    // Without a match, the whole session output is returned in place of the line, so the failed
    // comparison shows what bash did.
    return t.empty() ? std::string("(keine Antwort) ") + bash.Alles() : t[1];
  };
  // The push takes files: bash completes them itself.
  EXPECT_EQ(zeile("dervo datei-e\t"), "dervo datei-eins.txt ");
  // Where dervo forbids file names none come, although one would fit.
  EXPECT_EQ(zeile("dervo --server d\t"), "dervo --server d");
  // The escaped name replaces \$ in full, and a blank follows because it is the only match.
  EXPECT_EQ(zeile("dervo -s \\$\t"), "dervo -s \\$\\(touch\\ x\\) ");
  // Unique flag prefixes are completed to the whole flag plus a blank.
  EXPECT_EQ(zeile("dervo --exp\t"), "dervo --expires ");
  EXPECT_EQ(zeile("dervo --git\t"), "dervo --gitignore ");
  EXPECT_EQ(zeile("dervo --dry\t"), "dervo --dry-run ");
  EXPECT_TRUE(NichtsLief());
}

TEST_F(Vervollstaendigung, FishOffersWhatTheProgramAnswers) {
  if (!hatShell("/usr/bin/fish")) GTEST_SKIP() << "fish fehlt";
  Profile();
  const std::string skript = Skript("fish");
  // An empty script argument would make fish search its own folders. Here the printed script is
  // sourced directly.
  auto unterkommandos = Fish("dervo ", skript);
  EXPECT_THAT(unterkommandos, ::testing::Contains("login\tAn einem Server anmelden"));
  EXPECT_THAT(unterkommandos, ::testing::Contains("completion\tVervollständigung für die Shell"));
  EXPECT_THAT(Fish("dervo -", skript),
              ::testing::Contains("--expires\tGültigkeitsdauer, etwa 30m, 24h, 7d oder never"));
  // fish gets the names raw and does its own quoting. The names with a tab or a newline are
  // missing here too.
  EXPECT_THAT(Fish("dervo --server ", skript), ElementsAre("$(touch x)", "a.example:8080", "b.example"));
  // d would match both files in the work folder, yet nothing comes because --server forbids file
  // names.
  EXPECT_THAT(Fish("dervo --server d", skript), ElementsAre());  // no file names
  EXPECT_THAT(Fish("dervo --expires ", skript),
              ElementsAre("30m\teine halbe Stunde", "24h\tein Tag", "7d\teine Woche", "never\tunbegrenzt"));
  EXPECT_THAT(Fish("dervo resume --retry-for ", skript),
              ElementsAre("30s\t30 Sekunden", "10m\t10 Minuten", "2h\t2 Stunden"));
  // In fish the flag and its value form one token, so the candidate repeats --server= before the
  // profile name.
  EXPECT_THAT(Fish("dervo --server=a", skript), ElementsAre("--server=a.example:8080"));
  EXPECT_THAT(Fish("dervo datei-e", skript), ElementsAre("datei-eins.txt"));
  EXPECT_THAT(
      Fish("dervo -x a --exclude", skript),
      ElementsAre("--exclude\tin Ordnern auslassen, worauf das Muster passt (wie in .gitignore; mehrfach "
                  "möglich)",
                  "--exclude-caches\tvon Ordnern mit einer Datei CACHEDIR.TAG nur diese Datei packen",
                  "--exclude-from\tMuster wie bei --exclude aus einer Datei, eines je Zeile"));
  // --exclude-from takes a file name, so files come back here, unlike after --server.
  EXPECT_THAT(Fish("dervo --exclude-from datei-e", skript), ElementsAre("datei-eins.txt"));
  // After a file operand, and with -q before it, only files are offered.
  EXPECT_THAT(Fish("dervo -q datei-eins.txt d", skript), ElementsAre("datei-eins.txt", "datei-zwei.txt"));
  EXPECT_TRUE(NichtsLief());
}

// zsh completes only inside its line editor: a terminal, Tab, and what the listing shows.
TEST_F(Vervollstaendigung, ZshAtTheTerminalWithTheInstalledScript) {
  if (!hatShell("/usr/bin/zsh")) GTEST_SKIP() << "zsh fehlt";
  Profile();
  // Without --shell, install chooses the shell from SHELL.
  extraUmgebung_["SHELL"] = "/usr/bin/zsh";
  Ergebnis install = Dervo({"completion", "install"});
  ASSERT_EQ(install.code, 0) << install.err;
  const std::string ordner = Pfad(".local/share/zsh/site-functions");
  const std::string fpath = "fpath=(" + ordner + " $fpath)";
  // The hint's fpath line, indented by two blanks, is reused verbatim below as the user would
  // paste it.
  ASSERT_THAT(install.err, HasSubstr("\n  " + fpath + "\n"));

  auto env = Umgebung();
  env["TERM"] = "xterm";
  // -f starts zsh without any startup files, so only the lines typed below set it up.
  ShellSitzung zsh({"/usr/bin/zsh", "-f", "-i"}, env, arbeitsordner_);
  // A fresh shell with the line the hint names, then compinit.
  zsh.Tippe("PS1='$ '; " + fpath + "; autoload -U compinit && compinit -u -D; LISTMAX=0\n");
  zsh.Tippe(
      "zeige() { print -r -- $'\\nZEILE<'$BUFFER'>' }; zle -N zeige; bindkey '^T' zeige; print BEREIT\n");
  // The echoed command contains BEREIT after a blank, not between newlines. Only the output of
  // print matches, which shows the setup has run.
  ASSERT_FALSE(zsh.WarteAuf("\nBEREIT\n").empty()) << zsh.Alles();
  auto zeile = [&](const std::string& tasten) {
    zsh.Tippe(tasten + "\x14");
    auto t = zsh.WarteAuf("ZEILE<([^>\n]*)>");
    zsh.Tippe("\x15");
    return t.empty() ? std::string("(keine Antwort) ") + zsh.Alles() : t[1];
  };
  // Listings: each shows below the line, ended here by the line printed with ^T.
  auto liste = [&](const std::string& tasten) {
    // Tab lists the candidates below the line, and Ctrl-T then prints the buffer. That marker is
    // where the listing ends.
    zsh.Tippe(tasten + "\t\x14");
    auto t = zsh.WarteAuf("ZEILE<[^>\n]*>");
    zsh.Tippe("\x15");
    return t.empty() ? std::vector<std::string>{"(keine Antwort) " + zsh.Alles()} : zeilen(zsh.Davor());
  };

  auto kommandos = liste("dervo ");
  EXPECT_THAT(kommandos, ::testing::Contains(MatchesRegex("login +-- An einem Server anmelden.*")));
  EXPECT_THAT(kommandos, ::testing::Contains(MatchesRegex("update +-- dervo vom Server aktualisieren.*")));
  auto flags = liste("dervo -");
  EXPECT_THAT(flags, ::testing::Contains(MatchesRegex("--server +-- Profil oder Serveradresse, falls mehrere "
                                                      "hinterlegt sind.*")));
  auto fristen = liste("dervo --expires ");
  EXPECT_THAT(fristen, ::testing::IsSupersetOf({MatchesRegex("30m +-- eine halbe Stunde.*"),
                                                MatchesRegex("never +-- unbegrenzt.*")}));
  // Keeps the first word of each listing line that has a description. The expected order is the
  // program's, not the alphabetical 24h, 30m, 7d, never.
  std::vector<std::string> reihe;
  for (const auto& z : fristen) {
    if (z.find(" -- ") != std::string::npos) reihe.push_back(z.substr(0, z.find(' ')));
  }
  EXPECT_THAT(reihe, ElementsAre("30m", "24h", "7d", "never"));
  auto profile = liste("dervo --server ");
  // zsh lists the names escaped, as they would go on the line, and side by side in sorted order.
  EXPECT_THAT(
      profile,
      ::testing::Contains(MatchesRegex("\\\\\\$\\\\\\(touch\\\\ x\\\\\\) +a\\.example:8080 +b\\.example.*")));

  EXPECT_EQ(zeile("dervo datei-e\t"), "dervo datei-eins.txt ");
  EXPECT_EQ(zeile("dervo --server d\t"), "dervo --server d");
  EXPECT_EQ(zeile("dervo -s \\$\t"), "dervo -s \\$\\(touch\\ x\\) ");
  // For zsh the colon does not split the word, so the whole name is completed and followed by a
  // blank.
  EXPECT_EQ(zeile("dervo -s a.ex\t"), "dervo -s a.example:8080 ");
  EXPECT_EQ(zeile("dervo --gitig\t"), "dervo --gitignore ");
  // A quoted pattern earlier on the line does not disturb completing a later flag.
  EXPECT_EQ(zeile("dervo --dry-run -x '*.iso' --exclude-f\t"), "dervo --dry-run -x '*.iso' --exclude-from ");
  EXPECT_TRUE(NichtsLief());
}

TEST_F(Vervollstaendigung, InstallPutsEachScriptWhereItsShellLooks) {
  struct Fall {
    std::string name;
    std::string shell;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string ziel;  // below HOME
    std::string err;   // with @ for HOME
  };
  // The cases show: --shell wins over SHELL; bash and zsh follow XDG_DATA_HOME while fish follows
  // XDG_CONFIG_HOME; a trailing slash gives no double slash; and a folder with a blank and a quote
  // gets a single-quoted fpath line.
  const Fall faelle[] = {
      {"bash über --shell, SHELL bleibt ungelesen",
       "bash",
       {"--shell", "bash"},
       {{"SHELL", "/usr/bin/zsh"}},
       ".local/share/bash-completion/completions/dervo",
       "Vervollständigung für bash liegt in @/.local/share/bash-completion/completions/dervo.\n"
       "Sie greift in einer neu gestarteten Shell.\n"},
      {"bash mit XDG_DATA_HOME",
       "bash",
       {},
       {{"SHELL", "/bin/bash"}, {"XDG_DATA_HOME", "@/daten"}, {"XDG_CONFIG_HOME", "@/konfig"}},
       "daten/bash-completion/completions/dervo",
       "Vervollständigung für bash liegt in @/daten/bash-completion/completions/dervo.\n"
       "Sie greift in einer neu gestarteten Shell.\n"},
      {"zsh aus SHELL",
       "zsh",
       {},
       {{"SHELL", "/usr/bin/zsh"}},
       ".local/share/zsh/site-functions/_dervo",
       "Vervollständigung für zsh liegt in @/.local/share/zsh/site-functions/_dervo.\n"
       "Falls die Vervollständigung nicht greift, ergänze in ~/.zshrc vor `compinit`:\n"
       "  fpath=(@/.local/share/zsh/site-functions $fpath)\n"
       "Sie greift in einer neu gestarteten Shell.\n"},
      {"zsh mit XDG_DATA_HOME",
       "zsh",
       {"--shell=zsh"},
       {{"XDG_DATA_HOME", "@/daten/"}},
       "daten/zsh/site-functions/_dervo",
       "Vervollständigung für zsh liegt in @/daten/zsh/site-functions/_dervo.\n"
       "Falls die Vervollständigung nicht greift, ergänze in ~/.zshrc vor `compinit`:\n"
       "  fpath=(@/daten/zsh/site-functions $fpath)\n"
       "Sie greift in einer neu gestarteten Shell.\n"},
      {"zsh in einem Ordner, den die Shell nur in Anführungszeichen liest",
       "zsh",
       {"--shell", "zsh"},
       {{"XDG_DATA_HOME", "@/Eigene Dateien/it's"}},
       "Eigene Dateien/it's/zsh/site-functions/_dervo",
       "Vervollständigung für zsh liegt in @/Eigene Dateien/it's/zsh/site-functions/_dervo.\n"
       "Falls die Vervollständigung nicht greift, ergänze in ~/.zshrc vor `compinit`:\n"
       "  fpath=('@/Eigene Dateien/it'\\''s/zsh/site-functions' $fpath)\n"
       "Sie greift in einer neu gestarteten Shell.\n"},
      {"fish folgt XDG_CONFIG_HOME",
       "fish",
       {"--shell", "fish"},
       {{"XDG_DATA_HOME", "@/daten"}, {"XDG_CONFIG_HOME", "@/konfig"}},
       "konfig/fish/completions/dervo.fish",
       "Vervollständigung für fish liegt in @/konfig/fish/completions/dervo.fish.\n"
       "Sie greift in einer neu gestarteten Shell.\n"},
      {"fish ohne XDG",
       "fish",
       {},
       {{"SHELL", "/usr/local/bin/fish"}},
       ".config/fish/completions/dervo.fish",
       "Vervollständigung für fish liegt in @/.config/fish/completions/dervo.fish.\n"
       "Sie greift in einer neu gestarteten Shell.\n"},
  };
  auto mitHome = [&](std::string s) {
    // Every @ is replaced by the home path, and the search goes on from the start of the inserted
    // text.
    for (auto p = s.find('@'); p != std::string::npos; p = s.find('@', p))
      s.replace(p, 1, home_.Pfad());
    return s;
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Cleared for every case so no variable from the one before carries over, and PATH is then set
    // again to reach the program.
    extraUmgebung_.clear();
    extraUmgebung_["PATH"] = Pfad("bin") + ":/usr/bin:/bin";
    for (const auto& [k, v] : f.env)
      extraUmgebung_[k] = mitHome(v);
    std::vector<std::string> args{"completion", "install"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.aus, "");
    EXPECT_EQ(r.err, mitHome(f.err));
    const std::string ziel = Pfad(f.ziel);
    ASSERT_TRUE(fs::is_regular_file(ziel));
    // The installed file must match, byte for byte, what the program prints for that shell.
    EXPECT_EQ(lies(ziel), Dervo({"completion", f.shell}).aus);
    // Nothing else lies beside it: no temporary file.
    std::vector<std::string> daneben;
    // Lists the target's folder. Any leftover temporary file from writing would show up next to
    // the script.
    for (const auto& e : fs::directory_iterator(fs::path(ziel).parent_path()))
      daneben.push_back(e.path().filename().string());
    EXPECT_EQ(daneben, std::vector<std::string>{fs::path(ziel).filename().string()});
    // Removes every place a case may write to, so the next case's file and folder checks start
    // from nothing.
    fs::remove_all(Pfad(".local"));
    fs::remove_all(Pfad(".config"));
    fs::remove_all(Pfad("daten"));
    fs::remove_all(Pfad("konfig"));
    fs::remove_all(Pfad("Eigene Dateien"));
  }
}

// The fpath line of the hint, run by zsh as the user would paste it, puts exactly the script's folder first.
TEST_F(Vervollstaendigung, TheFpathLineOfTheHintReadsBackInZsh) {
  if (!hatShell("/usr/bin/zsh")) GTEST_SKIP() << "zsh fehlt";
  // The bases range from a path needing no quotes, to one with a blank and a quote, to shell
  // syntax that would run a command, to a tab with a non-ASCII letter.
  for (const std::string basis :
       {"daten/ganz-schlicht_1.0+x", "Eigene Dateien/it's", "$HOME/`touch x`/\\\"q\";*", "tab\tund ümlaut"}) {
    SCOPED_TRACE(basis);
    extraUmgebung_["XDG_DATA_HOME"] = Pfad(basis);
    Ergebnis install = Dervo({"completion", "install", "--shell", "zsh"});
    ASSERT_EQ(install.code, 0) << install.err;
    const auto anfang = install.err.find("\n  fpath=(");
    ASSERT_NE(anfang, std::string::npos) << install.err;
    // Starts three characters after the newline, past "\n" and the two indent blanks, and ends
    // before the next newline. For example, "\n  fpath=(X $fpath)\n" gives "fpath=(X $fpath)".
    const std::string zeile = install.err.substr(anfang + 3, install.err.find('\n', anfang + 1) - anfang - 3);
    // Quotes only where the shell needs them.
    if (basis.starts_with("daten/")) {
      // A path made only of plain characters appears without quotes.
      EXPECT_EQ(zeile, "fpath=(" + Pfad(basis) + "/zsh/site-functions $fpath)");
    }
    // zsh runs the line itself and prints the first fpath entry, which must be the folder exactly.
    // That shows the quoting reads back in full.
    Ergebnis zsh = Shell({"/usr/bin/zsh", "-f", "-c", zeile + "; print -r -- $fpath[1]"});
    EXPECT_EQ(zsh.err, "");
    EXPECT_EQ(zsh.aus, Pfad(basis) + "/zsh/site-functions\n") << zeile;
  }
  // The base holding `touch x` would create x in the work folder if the line ran it.
  EXPECT_TRUE(NichtsLief());
}

TEST_F(Vervollstaendigung, InstalledScriptsWorkInAFreshShell) {
  Profile();
  if (hatShell("/usr/bin/bash") && fs::exists(kBashCompletion)) {
    // bash reads per-user completions only through bash-completion, which loads them on first use.
    Ergebnis i = Dervo({"completion", "install", "--shell", "bash"});
    ASSERT_EQ(i.code, 0) << i.err;
    // _completion_loader makes bash-completion load the per-user file now, and complete -p shows
    // that the function got registered for dervo.
    const std::string befehl = std::string("source ") + kBashCompletion +
                               "; _completion_loader dervo; complete -p dervo\n" +
                               bashAufrufe({{"dervo --server ", {"dervo", "--server", ""}}});
    Ergebnis r = Shell({"/usr/bin/bash", "--norc", "--noprofile", "-c", befehl});
    EXPECT_EQ(
        r.aus,
        "complete -F __dervo_vervollstaendige dervo\n\\$\\(touch\\ x\\)\na.example:8080\nb.example\n--\n")
        << r.err;
  }
  if (hatShell("/usr/bin/fish")) {
    // The fish script is installed below konfig, and Fish with an empty script argument relies on
    // fish finding it there.
    extraUmgebung_["XDG_CONFIG_HOME"] = Pfad("konfig");
    Ergebnis i = Dervo({"completion", "install", "--shell", "fish"});
    ASSERT_EQ(i.code, 0) << i.err;
    // fish finds it in its completions folder without being told.
    EXPECT_THAT(Fish("dervo --expires ", ""),
                ElementsAre("30m\teine halbe Stunde", "24h\tein Tag", "7d\teine Woche", "never\tunbegrenzt"));
  }
  EXPECT_TRUE(NichtsLief());
}

TEST_F(Vervollstaendigung, InstallRefusesShellsItDoesNotKnow) {
  struct Fall {
    std::vector<std::string> args;
    std::optional<std::string> shell;
    std::string err;
  };
  const Fall faelle[] = {
      {{"--shell", "Bash"},
       "/bin/bash",
       "dervo richtet die Vervollständigung nur für bash, zsh und fish ein (gewählt: Bash).\n"},
      {{"--shell", "powershell"},
       std::nullopt,
       "dervo richtet die Vervollständigung nur für bash, zsh und fish ein (gewählt: powershell).\n"},
      {{},
       "/bin/tcsh",
       "dervo konnte deine Shell nicht erkennen. Wähle sie mit --shell: bash, zsh und fish.\n"},
      {{}, "", "dervo konnte deine Shell nicht erkennen. Wähle sie mit --shell: bash, zsh und fish.\n"},
      {{},
       std::nullopt,
       "dervo konnte deine Shell nicht erkennen. Wähle sie mit --shell: bash, zsh und fish.\n"},
  };
  for (const auto& f : faelle) {
    extraUmgebung_.erase("SHELL");
    // The old entry is removed first, so a case without a shell really runs with SHELL absent from
    // extraUmgebung_.
    if (f.shell) extraUmgebung_["SHELL"] = *f.shell;
    std::vector<std::string> args{"completion", "install"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    Ergebnis r = Dervo(args);
    // Every refusal exits with 2, and the folder checks below show that nothing was created.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.aus, "");
  }
  EXPECT_FALSE(fs::exists(Pfad(".local")));
  EXPECT_FALSE(fs::exists(Pfad(".config")));
}

TEST_F(Vervollstaendigung, InstallReplacesTheScriptWholeOrNotAtAll) {
  const std::string ordner = Pfad(".local/share/bash-completion/completions");
  const std::string ziel = ordner + "/dervo";
  const std::string skript = Dervo({"completion", "bash"}).aus;
  auto daneben = [&](const std::string& o) {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(o))
      namen.push_back(e.path().filename().string());
    std::sort(namen.begin(), namen.end());
    return namen;
  };

  // A new file: 0644 less the umask, folders 0755 less the umask.
  const mode_t alt = ::umask(027);
  Ergebnis neu = Dervo({"completion", "install", "--shell", "bash"});
  ::umask(alt);
  ASSERT_EQ(neu.code, 0) << neu.err;
  EXPECT_EQ(fs::status(ziel).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(fs::status(ordner).permissions() & fs::perms::all, fs::perms(0750));

  // An existing file keeps its permission bits.
  std::ofstream(ziel) << "alt\n";
  // The replaced file must keep 0600, not get the mode that would be used for a new file.
  fs::permissions(ziel, fs::perms(0600));
  ASSERT_EQ(Dervo({"completion", "install", "--shell", "bash"}).code, 0);
  EXPECT_EQ(lies(ziel), skript);
  EXPECT_EQ(fs::status(ziel).permissions() & fs::perms::all, fs::perms(0600));

  // A link stays a link; the file it points to gets the script.
  fs::create_directories(Pfad("dotfiles"));
  std::ofstream(Pfad("dotfiles/dervo-bash")) << "alt\n";
  fs::remove(ziel);
  // The link is relative to the completions folder. Four levels up lead to HOME, so it points to
  // dotfiles/dervo-bash.
  fs::create_symlink("../../../../dotfiles/dervo-bash", ziel);
  ASSERT_EQ(Dervo({"completion", "install", "--shell", "bash"}).code, 0);
  EXPECT_TRUE(fs::is_symlink(ziel));
  EXPECT_EQ(lies(Pfad("dotfiles/dervo-bash")), skript);
  EXPECT_EQ(daneben(ordner), std::vector<std::string>{"dervo"});
  // No temporary file remains beside the link or beside its target.
  EXPECT_EQ(daneben(Pfad("dotfiles")), std::vector<std::string>{"dervo-bash"});

  // A write that fails half-way (here: the file size limit) leaves the old script as it was.
  fs::remove(ziel);
  std::ofstream(ziel) << "alt\n";
  Ergebnis voll =
      Shell({"/usr/bin/bash", "-c", "trap '' XFSZ; ulimit -f 1; exec dervo completion install --shell bash"});
  EXPECT_EQ(voll.code, 1);
  EXPECT_THAT(voll.err, MatchesRegex("write .*/\\.dervo\\.[0-9]+: file too large\n"));
  EXPECT_EQ(lies(ziel), "alt\n");
  EXPECT_EQ(daneben(ordner), std::vector<std::string>{"dervo"});

  if (::geteuid() != 0 || !hatShell(kSetpriv)) GTEST_SKIP() << "braucht root und setpriv";
  // A folder the program may not write: the system's error, nothing written.
  for (const std::string& o :
       {home_.Pfad(), Pfad(".local"), Pfad(".local/share"), Pfad(".local/share/bash-completion"), ordner})
    fs::permissions(o, fs::perms(0755));
  Ergebnis fremd = testhilfe::Fuehre({kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      AlsKopie(), "completion", "install", "--shell", "bash"},
                                     Umgebung());
  EXPECT_EQ(fremd.code, 1);
  EXPECT_THAT(fremd.err, MatchesRegex("open " + ordner + "/\\.dervo\\.[0-9]+: permission denied\n"));
  EXPECT_EQ(lies(ziel), "alt\n");
}

// A umask that takes the owner's rights (0377) leaves no folder of the installation unusable, and folders an
// earlier run left without them get them back; folders of another user are not touched.
TEST_F(Vervollstaendigung, InstallKeepsItsFoldersUsableWhateverTheUmask) {
  auto modus = [](const std::string& p) {
    struct stat st {};
    // lstat reports the link itself, not its target, and a failure gives 0.
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  // With umask 0377, 0755 would leave a folder at 0400 and 0644 a file at 0400. The checks below
  // expect folders at 0700, so owner rights are added back, and the file at 0400.
  const mode_t alt = ::umask(0377);
  for (const char* shell : {"bash", "zsh", "fish"}) {
    Ergebnis r = Dervo({"completion", "install", "--shell", shell});
    EXPECT_EQ(r.code, 0) << shell << ": " << r.err;
  }
  ::umask(alt);
  const std::vector<std::string> ordner = {".local",
                                           ".local/share",
                                           ".local/share/bash-completion",
                                           ".local/share/bash-completion/completions",
                                           ".local/share/zsh",
                                           ".local/share/zsh/site-functions",
                                           ".config",
                                           ".config/fish",
                                           ".config/fish/completions"};
  for (const std::string& o : ordner)
    EXPECT_EQ(modus(Pfad(o)), 0700u) << o;  // 0755 less the umask, and the owner's rights
  EXPECT_EQ(modus(Pfad(".local/share/bash-completion/completions/dervo")), 0400u);

  // As an earlier run under that umask left them: read only for the owner, others as the umask let them.
  fs::permissions(Pfad(".local/share/bash-completion"), fs::perms(0455));
  fs::permissions(Pfad(".local/share/bash-completion/completions"), fs::perms(0400));
  ASSERT_EQ(Dervo({"completion", "install", "--shell", "bash"}).code, 0);
  EXPECT_EQ(modus(Pfad(".local/share/bash-completion")), 0755u);
  EXPECT_EQ(modus(Pfad(".local/share/bash-completion/completions")), 0700u);

  if (::geteuid() != 0 || !hatShell(kSetpriv)) GTEST_SKIP() << "braucht root und setpriv";
  struct passwd* niemand = ::getpwnam("nobody");
  ASSERT_NE(niemand, nullptr);
  // Another user's folder keeps its bits, even where it lacks its owner's rights.
  ASSERT_EQ(::chown(Pfad(".local/share/zsh").c_str(), niemand->pw_uid, niemand->pw_gid), 0);
  fs::permissions(Pfad(".local/share/zsh"), fs::perms(0500));
  ASSERT_EQ(Dervo({"completion", "install", "--shell", "zsh"}).code, 0);
  EXPECT_EQ(modus(Pfad(".local/share/zsh")), 0500u);

  // Where permission bits count: a user whose umask is 0377 installs into a home with nothing in it yet.
  const std::string heim = Pfad("heim");
  fs::create_directories(heim);
  ASSERT_EQ(::chown(heim.c_str(), niemand->pw_uid, niemand->pw_gid), 0);
  // 0711 lets nobody pass through the test's home to heim without reading it.
  fs::permissions(home_.Pfad(), fs::perms(0711));
  auto env = Umgebung();
  env["HOME"] = heim;
  const std::string programm = AlsKopie();
  for (const char* shell : {"bash", "zsh", "fish"}) {
    Ergebnis r = testhilfe::Fuehre(
        {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "/bin/sh", "-c",
         "umask 0377; exec \"$@\"", "sh", programm, "completion", "install", "--shell", shell},
        env);
    EXPECT_EQ(r.code, 0) << shell << ": " << r.err;
  }
  // All three installs from an empty home must give files identical to the printed scripts.
  EXPECT_EQ(lies(heim + "/.local/share/bash-completion/completions/dervo"),
            Dervo({"completion", "bash"}).aus);
  EXPECT_EQ(lies(heim + "/.local/share/zsh/site-functions/_dervo"), Dervo({"completion", "zsh"}).aus);
  EXPECT_EQ(lies(heim + "/.config/fish/completions/dervo.fish"), Dervo({"completion", "fish"}).aus);
}

}  // namespace
}  // namespace dervo::e2e
