// Command selection, flag parsing, argument rules and the errors of a run.
#include <gtest/gtest.h>

#include "probe_baum.hpp"

namespace dervo::cli {
namespace {

using probe::alsText;
using probe::Baum;
using Worte = std::vector<std::string>;

// This is the server value the probe tree writes when it registers the flag; cases expect it
// wherever no -s or --server is given.
const std::string kVorgabe = "https://beispiel.de";

TEST(Auswahl, FirstPositionalWordNamesTheCommand) {
  struct Fall {
    Worte args;
    std::string pfad;
    Worte argumente;
    std::string server;
    bool quiet;
  };
  // Only an exact name or alias such as "ls" selects a subcommand; a prefix or another case stays
  // an argument of the root. Once a positional word that names no command appears ("datei.txt"),
  // later words are arguments too. After "--", and for a lone "-", words are positional. A text
  // flag's value is taken before any command lookup, so "-s list" leaves no command.
  const Fall faelle[] = {
      {{}, "dervo", {}, kVorgabe, false},
      {{"datei.txt", "list"}, "dervo", {"datei.txt", "list"}, kVorgabe, false},
      {{"list"}, "dervo list", {}, kVorgabe, false},
      {{"ls"}, "dervo list", {}, kVorgabe, false},
      {{"li"}, "dervo", {"li"}, kVorgabe, false},  // no prefixes
      {{"LIST"}, "dervo", {"LIST"}, kVorgabe, false},
      {{"--", "list"}, "dervo", {"list"}, kVorgabe, false},
      {{"-", "list"}, "dervo", {"-", "list"}, kVorgabe, false},
      {{"-s", "list", "x"}, "dervo", {"x"}, "list", false},  // a flag's value is no command name
      {{"--server", "login", "login", "h"}, "dervo login", {"h"}, "login", false},
      {{"--server=list", "list"}, "dervo list", {}, "list", false},
      {{"-qs", "list", "login", "h"}, "dervo login", {"h"}, "list", true},
      {{"-q", "grp", "alt", "a"}, "dervo grp alt", {"a"}, kVorgabe, true},
      {{"grp", "-s", "alt", "größe"}, "dervo grp größe", {}, "alt", false},
      {{"grp", "--", "alt"}, "", {}, kVorgabe, false},  // grp has no handler: it shows its help
      {{"geheim", "x"}, "dervo geheim", {"x"}, kVorgabe, false},
      {{"list", "-s", "x", "-q"}, "dervo list", {}, "x", true},  // persistent flags reach children
      {{"login", "h", "--quiet", "--server=y"}, "dervo login", {"h"}, "y", true},
  };
  // Each case gets a fresh tree, so no flag value or recorded run leaks from the case before.
  for (const auto& f : faelle) {
    Baum b;
    ASSERT_TRUE(b.Lauf(f.args)) << alsText(f.args);
    EXPECT_EQ(b.gelaufen, f.pfad) << alsText(f.args);
    EXPECT_EQ(b.argumente, f.argumente) << alsText(f.args);
    EXPECT_EQ(b.server, f.server) << alsText(f.args);
    EXPECT_EQ(b.quiet, f.quiet) << alsText(f.args);
    EXPECT_EQ(b.err.str(), "");
  }
}

TEST(Flags, EveryFormWritesItsTarget) {
  struct Fall {
    Worte args;
    std::string server;
    bool quiet;
    bool buendeln;
    std::string expire;
    Worte argumente;
  };
  // Short flags bundle: "-qb" sets two switches. In "-qsh" the text flag takes the rest of the
  // word as its value, and "-qe=1h" takes "1h". Switches accept =true, =1 and =t, and =false, =0
  // and =f. Flags may stand between positionals, which are kept in their order.
  const Fall faelle[] = {
      {{}, kVorgabe, false, false, "", {}},
      {{"--server", "h"}, "h", false, false, "", {}},
      {{"--server=h"}, "h", false, false, "", {}},
      {{"--server=a=b"}, "a=b", false, false, "", {}},
      {{"--server="}, "", false, false, "", {}},
      // A text flag takes the next word, whatever it looks like.
      {{"--server", "--quiet"}, "--quiet", false, false, "", {}},
      {{"-s", "h"}, "h", false, false, "", {}},
      {{"-sh"}, "h", false, false, "", {}},
      {{"-s=h"}, "h", false, false, "", {}},
      {{"--quiet"}, kVorgabe, true, false, "", {}},
      {{"-q"}, kVorgabe, true, false, "", {}},
      {{"-qb"}, kVorgabe, true, true, "", {}},
      {{"-bqs", "h"}, "h", true, true, "", {}},
      {{"-qsh"}, "h", true, false, "", {}},
      {{"-qe=1h"}, kVorgabe, true, false, "1h", {}},
      {{"--quiet=true"}, kVorgabe, true, false, "", {}},
      {{"--quiet=1"}, kVorgabe, true, false, "", {}},
      {{"--quiet=t"}, kVorgabe, true, false, "", {}},
      {{"-q", "--quiet=false"}, kVorgabe, false, false, "", {}},
      {{"-q", "--quiet=0"}, kVorgabe, false, false, "", {}},
      {{"-q", "--quiet=f"}, kVorgabe, false, false, "", {}},
      {{"-q", "-q=false"}, kVorgabe, false, false, "", {}},
      {{"-b", "--bündeln=false", "--bündeln"}, kVorgabe, false, true, "", {}},
      {{"-s", "a", "--server", "b"}, "b", false, false, "", {}},  // the last one wins
      {{"--", "-q", "--server", "x"}, kVorgabe, false, false, "", {"-q", "--server", "x"}},
      {{"-"}, kVorgabe, false, false, "", {"-"}},
      {{"a", "-q", "b", "--expire", "2h", "c", "-s", "h", "d"}, "h", true, false, "2h", {"a", "b", "c", "d"}},
  };
  for (const auto& f : faelle) {
    Baum b;
    ASSERT_TRUE(b.Lauf(f.args)) << alsText(f.args);
    EXPECT_EQ(b.gelaufen, "dervo") << alsText(f.args);
    EXPECT_EQ(b.server, f.server) << alsText(f.args);
    EXPECT_EQ(b.quiet, f.quiet) << alsText(f.args);
    EXPECT_EQ(b.buendeln, f.buendeln) << alsText(f.args);
    EXPECT_EQ(b.expire, f.expire) << alsText(f.args);
    EXPECT_EQ(b.argumente, f.argumente) << alsText(f.args);
  }
}

TEST(Fehler, AreReturnedAsOneLineAndNothingRuns) {
  struct Fall {
    Worte args;
    std::string text;
  };
  // For a bundle the error names the unknown letter and the whole word. An unexpected word under a
  // command is reported as an unknown command, quoted with escapes, as "a\tb" shows. The argument
  // count messages come from the rules tested below.
  const Fall faelle[] = {
      {{"--foo"}, "unbekannte Option: --foo"},
      {{"--foo=1"}, "unbekannte Option: --foo"},
      {{"-x"}, "unbekannte Option: -x"},
      {{"-qx"}, "unbekannte Option: -x in -qx"},
      {{"-ü"}, "unbekannte Option: -ü"},
      {{"--=x"}, "ungültige Option: --=x"},
      {{"--server"}, "Option --server braucht einen Wert"},
      {{"-s"}, "Option -s braucht einen Wert"},
      {{"-qs"}, "Option -s braucht einen Wert"},
      {{"--quiet=ja"}, R"(ungültiger Wert "ja" für --quiet)"},
      {{"-q=2"}, R"(ungültiger Wert "2" für -q)"},
      // A parent's local flags do not reach its children, wherever they are written.
      {{"list", "-e", "1h"}, "unbekannte Option: -e"},
      {{"-e", "1h", "list"}, "unbekannte Option: -e"},
      {{"list", "--bündeln"}, "unbekannte Option: --bündeln"},
      {{"list", "--version"}, "unbekannte Option: --version"},
      {{"list", "extra"}, R"(unbekanntes Kommando "extra" für "dervo list")"},
      {{"ls", "a\tb"}, R"(unbekanntes Kommando "a\tb" für "dervo list")"},
      {{"login"}, "accepts 1 arg(s), received 0"},
      {{"login", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"rm"}, "requires at least 1 arg(s), only received 0"},
      {{"rm", "--", "--help"}, ""},  // after "--" even --help is an argument: rm runs
  };
  for (const auto& f : faelle) {
    Baum b;
    Status s = b.Lauf(f.args);
    // An empty text marks a case that must succeed.
    if (f.text.empty()) {
      EXPECT_TRUE(s) << alsText(f.args);
      continue;
    }
    ASSERT_FALSE(s) << alsText(f.args);
    EXPECT_EQ(s.error().Text(), f.text) << alsText(f.args);
    // On error no handler ran and neither stream got any text: the error is returned, not printed.
    EXPECT_EQ(b.gelaufen, "") << alsText(f.args);
    EXPECT_EQ(b.aus.str() + b.err.str(), "") << alsText(f.args);
  }
}

TEST(ArgumentRegeln, CountAsTheyAreTold) {
  Command c;
  c.usage = "x";
  struct Fall {
    ArgRegel regel;
    std::size_t anzahl;
    bool gut;
  };
  // A rule is called with the command and the words, and its result has a value exactly when the
  // count is accepted.
  const Fall faelle[] = {
      {BeliebigeArgumente(), 0, true},   {BeliebigeArgumente(), 5, true},
      {KeineArgumente(), 0, true},       {KeineArgumente(), 1, false},
      {GenauArgumente(2), 2, true},      {GenauArgumente(2), 1, false},
      {GenauArgumente(2), 3, false},     {MindestensArgumente(2), 2, true},
      {MindestensArgumente(2), 9, true}, {MindestensArgumente(2), 1, false},
  };
  for (const auto& f : faelle) {
    // Only the number of words matters to a rule, so every word is "a".
    EXPECT_EQ(f.regel(c, Worte(f.anzahl, "a")).has_value(), f.gut) << f.anzahl;
  }
  EXPECT_EQ(GenauArgumente(2)(c, {"a"}).error().Text(), "accepts 2 arg(s), received 1");
  EXPECT_EQ(MindestensArgumente(3)(c, {"a"}).error().Text(), "requires at least 3 arg(s), only received 1");
}

// FlagGesetzt reports whether a flag was given in the latest run. An inherited flag answers the
// same on the child and on the root, and the next run clears what the one before set.
TEST(Flags, GesetztRecordsUseInThisRunOnly) {
  Baum b;
  EXPECT_EQ(b.server, "https://beispiel.de");  // written when registered
  Command& list = b.Kommando({"list"});

  ASSERT_TRUE(b.Lauf({"list", "-q"}));
  EXPECT_TRUE(list.FlagGesetzt("quiet"));  // an inherited flag, asked on the child
  EXPECT_FALSE(list.FlagGesetzt("server"));
  EXPECT_TRUE(b.wurzel.FlagGesetzt("quiet"));
  // expire is local to the root, so list does not see it.
  EXPECT_FALSE(list.FlagGesetzt("expire"));  // not visible on list

  ASSERT_TRUE(b.Lauf({"list", "--server", "x"}));
  EXPECT_FALSE(list.FlagGesetzt("quiet"));
  EXPECT_TRUE(list.FlagGesetzt("server"));
}

// Both flags append to one vector, each entry tagged with its own long name, in command-line
// order. "-xb" takes "b", "-x=" gives an empty value, and after "--" the word "-x" is an argument.
TEST(Flags, ListFlagsKeepEveryValueInCommandLineOrderAcrossFlags) {
  Command c;
  std::vector<ListenWert> werte;
  std::vector<std::string> argumente;
  c.usage = "probe";
  c.ausfuehren = [&](Command&, const std::vector<std::string>& a) -> Status {
    argumente = a;
    return {};
  };
  c.ListenFlag("exclude", 'x', &werte, "Muster");
  c.ListenFlag("exclude-from", 0, &werte, "Datei");
  auto lauf = [&](const Worte& worte) {
    EXPECT_TRUE(c.Ausfuehren(Context::Background(), worte));
    std::string text;
    for (const auto& w : werte)
      text += w.flag + "=" + w.wert + ";";
    return text;
  };
  EXPECT_EQ(lauf({"-x", "a", "--exclude-from", "f", "d", "-xb", "--exclude=c", "-x=", "--", "-x"}),
            "exclude=a;exclude-from=f;exclude=b;exclude=c;exclude=;");
  EXPECT_EQ(argumente, (Worte{"d", "-x"}));
  // A new run starts with an empty list.
  EXPECT_EQ(lauf({"d"}), "");
  EXPECT_FALSE(c.FlagGesetzt("exclude"));
}

// Completions can be registered only for a flag visible on the command: the inherited server
// works, the root-local expire does not, and an unknown name is named in the error.
TEST(Flags, ValueCompletionNeedsAVisibleFlag) {
  Baum b;
  Command& list = b.Kommando({"list"});
  auto leer = [](const Command&, const Worte&, std::string_view) { return Vorschlaege{}; };
  EXPECT_TRUE(list.RegistriereFlagVorschlaege("server", leer));
  ASSERT_FALSE(list.RegistriereFlagVorschlaege("expire", leer));
  EXPECT_EQ(list.RegistriereFlagVorschlaege("nix", leer).error().Text(),
            R"(keine Option --nix für "dervo list")");
}

// The handler sees the context passed to the root, cancelled before the run, so Beendet is true.
// Without streams of their own, commands write to the root's streams.
TEST(Ausfuehren, ContextAndStreamsComeFromTheRoot) {
  Baum b;
  Context ctx = Context::Background().MitAbbruch();
  ctx.Abbrechen();
  Command& alt = b.Kommando({"grp", "alt"});
  bool beendet = false;
  alt.ausfuehren = [&](Command& c, const Worte&) -> Status {
    beendet = c.Ctx().Beendet();
    return {};
  };
  ASSERT_TRUE(b.wurzel.Ausfuehren(ctx, {"grp", "alt"}));
  EXPECT_TRUE(beendet);
  EXPECT_EQ(&alt.Aus(), &b.aus);
  EXPECT_EQ(&alt.Err(), &b.err);

  // A stream set on a command serves it and everything below it.
  std::ostringstream eigene;
  // Passing nullptr for the error stream keeps the inherited one, so only the output of grp and
  // its children moves.
  b.Kommando({"grp"}).SetzeAusgabe(&eigene, nullptr);
  EXPECT_EQ(&alt.Aus(), &eigene);
  EXPECT_EQ(&alt.Err(), &b.err);
  // --help writes the help text to the command's own output stream, not to the root's.
  ASSERT_TRUE(b.Lauf({"grp", "alt", "--help"}));
  EXPECT_EQ(eigene.str(), b.Hilfe({"grp", "alt"}));
  EXPECT_EQ(b.aus.str(), "");
}

// Ausfuehren on a child still parses from the root: "rm a" selects the root's rm, not a child of
// list.
TEST(Ausfuehren, RunningAChildRunsTheTree) {
  Baum b;
  ASSERT_TRUE(b.Kommando({"list"}).Ausfuehren(Context::Background(), {"rm", "a"}));
  EXPECT_EQ(b.gelaufen, "dervo rm");
}

}  // namespace
}  // namespace dervo::cli
