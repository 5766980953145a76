// The answers of the hidden completion commands.
#include <gtest/gtest.h>

#include "probe_baum.hpp"

namespace dervo::cli {
namespace {

using probe::alsText;
using probe::Baum;
using Worte = std::vector<std::string>;

std::string frage(Baum& b, std::string kommando, const Worte& worte) {
  Worte args{std::move(kommando)};
  args.insert(args.end(), worte.begin(), worte.end());
  Status s = b.Lauf(args);
  EXPECT_TRUE(s);
  EXPECT_EQ(b.err.str(), "");
  return b.aus.str();
}

const std::string kWurzelKinder =
    "grp\tGruppe von Kommandos\n"
    "help\tHilfe zu einem Kommando\n"
    "list\tListet die Freigaben auf\n"
    "login\tMeldet am Server an\n"
    "rm\tLöscht Freigaben\n";
const std::string kServerWerte = "https://a.example\tErster\nhttps://b.example\n";

TEST(Vervollstaendigung, Answers) {
  struct Fall {
    Worte worte;
    std::string antwort;
  };
  const Fall faelle[] = {
      // Sub-commands, filtered by the word; no file names where commands are expected.
      {{""}, kWurzelKinder + ":4\n"},
      {{}, kWurzelKinder + ":4\n"},
      {{"-s", "list", ""}, kWurzelKinder + ":4\n"},
      {{"l"}, "list\tListet die Freigaben auf\nlogin\tMeldet am Server an\n:4\n"},
      {{"ls"}, ":4\n"},   // aliases are not offered
      {{"geh"}, ":4\n"},  // nor hidden commands
      {{"grp", ""}, "alt\tÄlteres\ngröße\tZeigt Größen\n:4\n"},
      {{"--", "-"}, ":4\n"},  // after "--" a dash starts an argument
      // Once an argument is given, no sub-command fits; an unknown path completes what it found.
      {{"datei", ""}, ":0\n"},
      {{"list", ""}, ":0\n"},
      {{"grp", "alt", ""}, ":0\n"},
      // Flags: long forms filtered by prefix, short forms too for a single dash, given ones left out.
      {{"--se"}, "--server\tAdresse des Servers\n:4\n"},
      {{"-q", "--"},
       "--bündeln\tAlles als ein Archiv senden\n--expire\tAblaufzeit der Freigabe\n--help\tHilfe zu dervo\n"
       "--server\tAdresse des Servers\n--version\tVersion von dervo\n:4\n"},
      {{"list", "-"},
       "--help\tHilfe zu list\n-h\tHilfe zu list\n--quiet\tNur das Ergebnis ausgeben\n-q\tNur das Ergebnis "
       "ausgeben\n--server\tAdresse des Servers\n-s\tAdresse des Servers\n:4\n"},
      {{"list", "--e"}, ":4\n"},  // the root's local flag does not reach list
      {{"--quiet=t"}, ":4\n"},
      // A text flag's value: its callback decides, unfiltered; without one the shell completes files.
      {{"--server", ""}, kServerWerte + ":4\n"},
      {{"-s", "h"}, kServerWerte + ":4\n"},
      {{"-qs", ""}, kServerWerte + ":4\n"},
      {{"rm", "x", "--server", "h"}, kServerWerte + ":4\n"},
      {{"--server=h"}, "--server=https://a.example\tErster\n--server=https://b.example\n:4\n"},
      {{"--expire", ""}, ":0\n"},
      {{"--expire=x"}, ":0\n"},
      // Positional arguments: the command's own candidates with its directive.
      {{"rm", ""}, "abc\tErste\nabd\tZweite\n:6\n"},
      {{"rm", "abc", "-q", "a"}, "abc\tErste\nabd\tZweite\n:6\n"},
      {{"help", ""}, kWurzelKinder + ":4\n"},
      {{"help", "grp", "g"}, "größe\tZeigt Größen\n:4\n"},
      {{"help", "nix", ""}, ":4\n"},
  };
  for (const auto& f : faelle) {
    Baum b;
    EXPECT_EQ(frage(b, "__complete", f.worte), f.antwort) << alsText(f.worte);
    EXPECT_EQ(b.gelaufen, "") << alsText(f.worte);
  }
}

TEST(Vervollstaendigung, CallbacksSeeTheCommandItsArgumentsAndTheWord) {
  struct Fall {
    Worte worte;
    Baum::Aufruf aufruf;
  };
  const Fall faelle[] = {
      {{"rm", "a", "-q", "b", ""}, {"dervo rm", {"a", "b"}, ""}},
      {{"-s", "x", "rm", "--", "-a", "-b"}, {"dervo rm", {"-a"}, "-b"}},
      {{"rm", "a", "--server", "pre"}, {"dervo rm", {"a"}, "pre"}},
      {{"list", "--server=x"}, {"dervo list", {}, "x"}},
      {{"unbekannt", "-s", ""}, {"dervo", {"unbekannt"}, ""}},
      {{"--foo", "rm", "--bar", "a", ""}, {"dervo rm", {"a"}, ""}},  // unknown flags are passed over
  };
  for (const auto& f : faelle) {
    Baum b;
    (void)frage(b, "__complete", f.worte);
    ASSERT_EQ(b.vorschlagAufrufe.size(), 1u) << alsText(f.worte);
    EXPECT_EQ(b.vorschlagAufrufe[0].kommando, f.aufruf.kommando) << alsText(f.worte);
    EXPECT_EQ(b.vorschlagAufrufe[0].argumente, f.aufruf.argumente) << alsText(f.worte);
    EXPECT_EQ(b.vorschlagAufrufe[0].wort, f.aufruf.wort) << alsText(f.worte);
  }
}

TEST(Vervollstaendigung, NoDescStripsDescriptions) {
  struct Fall {
    Worte worte;
    std::string antwort;
  };
  const Fall faelle[] = {
      {{"l"}, "list\nlogin\n:4\n"},
      {{"--server", ""}, "https://a.example\nhttps://b.example\n:4\n"},
      {{"--server="}, "--server=https://a.example\n--server=https://b.example\n:4\n"},
      {{"rm", ""}, "abc\nabd\n:6\n"},
  };
  for (const auto& f : faelle) {
    Baum b;
    EXPECT_EQ(frage(b, "__completeNoDesc", f.worte), f.antwort) << alsText(f.worte);
  }
}

TEST(Vervollstaendigung, OneLinePerCandidate) {
  Baum b;
  b.Kommando({"grp"}).kurz = "Gruppe\nmit zweiter Zeile";
  b.Kommando({"rm"}).argumentVorschlaege = [](const Command&, const Worte&, std::string_view) {
    return Vorschlaege{{"a\tmehr\nzeilen", "b"}, direktive::kReihenfolge};
  };
  EXPECT_EQ(frage(b, "__complete", {"gr"}), "grp\tGruppe\n:4\n");
  Baum c;
  c.Kommando({"rm"}).argumentVorschlaege = b.Kommando({"rm"}).argumentVorschlaege;
  EXPECT_EQ(frage(c, "__complete", {"rm", ""}), "a\tmehr\nb\n:32\n");
}

TEST(Vervollstaendigung, AValueWithALineFeedIsNotOffered) {
  // A line feed would make two candidates of one; the shells could only offer a part of it.
  Baum b;
  b.Kommando({"rm"}).argumentVorschlaege = [](const Command&, const Worte&, std::string_view) {
    return Vorschlaege{{"ein\nwert", "gut\tBeschreibung\nzweite Zeile", "auch gut"},
                       direktive::kKeineDateien};
  };
  EXPECT_EQ(frage(b, "__complete", {"rm", ""}), "gut\tBeschreibung\nauch gut\n:4\n");
  Baum c;
  c.Kommando({"rm"}).argumentVorschlaege = b.Kommando({"rm"}).argumentVorschlaege;
  EXPECT_EQ(frage(c, "__completeNoDesc", {"rm", ""}), "gut\nauch gut\n:4\n");
}

}  // namespace
}  // namespace dervo::cli
