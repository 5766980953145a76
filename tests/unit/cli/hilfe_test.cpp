// Help and version output, the help command and the layout of the help text.
#include <gtest/gtest.h>

#include "base/quote.hpp"
#include "probe_baum.hpp"

namespace dervo::cli {
namespace {

using probe::Baum;
using Worte = std::vector<std::string>;

// Root help shows the short text first, then both usage lines, then the visible sub-commands
// sorted by name. The built-in help command is listed among them. Local and persistent root flags
// are listed together, sorted by long name, and the server's default is shown quoted.
TEST(Hilfe, RootLayout) {
  Baum b;
  ASSERT_TRUE(b.Lauf({"--help"}));
  EXPECT_EQ(b.aus.str(),
            "Teilt Dateien über den Server.\n"
            "\n"
            "Aufruf:\n"
            "  dervo <datei>... [Optionen]\n"
            "  dervo [Kommando]\n"
            "\n"
            "Kommandos:\n"
            "  grp     Gruppe von Kommandos\n"
            "  help    Hilfe zu einem Kommando\n"
            "  list    Listet die Freigaben auf\n"
            "  login   Meldet am Server an\n"
            "  rm      Löscht Freigaben\n"
            "\n"
            "Optionen:\n"
            "  -b, --bündeln         Alles als ein Archiv senden\n"
            "  -e, --expire string   Ablaufzeit der Freigabe\n"
            "  -h, --help            Hilfe zu dervo\n"
            "  -q, --quiet           Nur das Ergebnis ausgeben\n"
            "  -s, --server string   Adresse des Servers (Vorgabe: \"https://beispiel.de\")\n"
            "  -v, --version         Version von dervo\n"
            "\n"
            "Mehr zu einem Kommando: \"dervo [Kommando] --help\".\n");
}

// The alias "ls" leads to list's help, whose usage line uses the real name, and the aliases row
// lists the name first. The root's persistent flags -q and -s appear under global options, while
// its local flags -e and -b do not reach the child.
TEST(Hilfe, ChildLayoutWithAliasesAndGlobalFlags) {
  Baum b;
  ASSERT_TRUE(b.Lauf({"ls", "-h"}));
  EXPECT_EQ(b.aus.str(),
            "Listet die Freigaben auf\n"
            "\n"
            "Aufruf:\n"
            "  dervo list [Optionen]\n"
            "\n"
            "Aliase:\n"
            "  list, ls\n"
            "\n"
            "Optionen:\n"
            "  -h, --help            Hilfe zu list\n"
            "\n"
            "Globale Optionen:\n"
            "  -q, --quiet           Nur das Ergebnis ausgeben\n"
            "  -s, --server string   Adresse des Servers (Vorgabe: \"https://beispiel.de\")\n");
}

// The long text replaces the short text at the top. Running the group "grp" alone, which has no
// handler, writes its help, and its sub-commands come sorted, "alt" before "größe".
TEST(Hilfe, LongTextFlagsWithoutShortFormAndGroups) {
  Baum b;
  Command& grp = b.Kommando({"grp"});
  grp.lang = "Kommandos rund um Gruppen.\nZweite Zeile.\n";
  std::string ziel;
  // Short letter 0 gives a row indented past the "-x, " slot; the empty default adds no "(Vorgabe:
  // ...)", and the description's second line is indented to the description column.
  grp.TextFlag("shell", 0, &ziel, "", "Erste Zeile\nzweite Zeile");
  ASSERT_TRUE(b.Lauf({"grp"}));
  EXPECT_EQ(b.aus.str(),
            "Kommandos rund um Gruppen.\n"
            "Zweite Zeile.\n"
            "\n"
            "Aufruf:\n"
            "  dervo grp [Kommando]\n"
            "\n"
            "Kommandos:\n"
            "  alt     Älteres\n"
            "  größe   Zeigt Größen\n"
            "\n"
            "Optionen:\n"
            "  -h, --help            Hilfe zu grp\n"
            "      --shell string    Erste Zeile\n"
            "                        zweite Zeile\n"
            "\n"
            "Globale Optionen:\n"
            "  -q, --quiet           Nur das Ergebnis ausgeben\n"
            "  -s, --server string   Adresse des Servers (Vorgabe: \"https://beispiel.de\")\n"
            "\n"
            "Mehr zu einem Kommando: \"dervo grp [Kommando] --help\".\n");
}

// The text column must start at the same character in every row, whatever the bytes of the names.
TEST(Hilfe, ColumnsCountCharactersNotBytes) {
  Baum b;
  auto k = std::make_unique<Command>();
  k->usage = "ä";
  k->kurz = "Ein Zeichen";
  // The usage "ä" is one character but two bytes, so padding by bytes would shift its description
  // against the "grp" row.
  b.wurzel.Hinzufuegen(std::move(k));
  bool x = false;
  b.wurzel.SchalterFlag("xy", 'x', &x, "Zwei Zeichen");
  // Five characters that take ten bytes in UTF-8, against "xy" with two characters and two bytes.
  b.wurzel.SchalterFlag("ßüöäé", 0, &x, "Fünf Zeichen");
  std::ostringstream o;
  b.wurzel.SchreibeHilfe(o);

  // Finds the text, skips the indent, and takes the first double space after the name as the gap,
  // since "-x, --xy" contains single spaces. It returns the character count up to the first
  // non-space after that gap, or 0 when the text is missing, which the EXPECT_NE checks catch.
  auto spalte = [&](std::string_view anfang) -> std::size_t {
    std::string text = o.str();
    std::size_t zeile = text.find(anfang);
    if (zeile == std::string::npos) return 0;
    std::size_t ende = text.find('\n', zeile);
    std::string_view z = std::string_view(text).substr(zeile, ende - zeile);
    std::size_t luecke = z.find("  ", z.find_first_not_of(' '));
    std::size_t beschreibung = z.find_first_not_of(' ', luecke);
    return ZeichenAnzahl(z.substr(0, beschreibung));
  };
  EXPECT_NE(spalte("  ä "), 0u);
  EXPECT_EQ(spalte("  ä "), spalte("  grp "));
  EXPECT_NE(spalte("      --ßüöäé"), 0u);
  EXPECT_EQ(spalte("      --ßüöäé"), spalte("  -x, --xy"));
  EXPECT_EQ(spalte("      --ßüöäé"), spalte("  -s, --server"));
}

// Each case must succeed, write exactly the help of the command in thema (empty means the root),
// run no handler and leave err empty. The cases cover -h after arguments, a valued root flag
// before the command, an alias reached through help, help on help, and an unknown word after a
// group; in "--help=false -h" the later -h still asks for help.
TEST(Hilfe, HelpFlagHelpCommandAndMissingHandlerWriteHelpAndSkipTheHandler) {
  struct Fall {
    Worte args;
    Worte thema;
  };
  const Fall faelle[] = {
      {{"--help"}, {}},
      {{"-h", "datei"}, {}},
      {{"list", "-h", "extra"}, {"list"}},  // the argument rule is not checked
      {{"login", "--help"}, {"login"}},     // nor here
      {{"login", "--help=false", "-h"}, {"login"}},
      {{"-s", "x", "rm", "--help"}, {"rm"}},
      {{"grp", "alt", "--help"}, {"grp", "alt"}},
      {{"help"}, {}},
      {{"help", "list"}, {"list"}},
      {{"help", "ls"}, {"list"}},
      {{"help", "grp", "größe"}, {"grp", "größe"}},
      {{"help", "help"}, {"help"}},
      {{"help", "-h"}, {"help"}},
      {{"grp"}, {"grp"}},
      {{"grp", "unbekannt"}, {"grp"}},
  };
  for (const auto& f : faelle) {
    Baum b;
    ASSERT_TRUE(b.Lauf(f.args)) << f.args.front();
    EXPECT_EQ(b.aus.str(), b.Hilfe(f.thema)) << f.args.front() << " " << f.args.size();
    EXPECT_EQ(b.gelaufen, "");
    EXPECT_EQ(b.err.str(), "");
  }
}

// The topic path is joined with a space and quoted, and the root usage follows on standard output
// rather than err, while the run still succeeds.
TEST(Hilfe, UnknownTopicNotesItAndShowsTheRootUsage) {
  Baum b;
  ASSERT_TRUE(b.Lauf({"help", "grp", "nix"}));
  std::ostringstream usage;
  b.wurzel.SchreibeUsage(usage);
  EXPECT_EQ(b.aus.str(), "Unbekanntes Hilfethema \"grp nix\".\n" + usage.str());
  EXPECT_EQ(b.err.str(), "");
}

// Both the hidden command and the built-in completion command are left out of the listing.
TEST(Hilfe, HiddenCommandsStayOutOfTheHelp) {
  Baum b;
  ASSERT_TRUE(b.Lauf({"help"}));
  for (std::string_view versteckt : {"geheim", "__complete"}) {
    EXPECT_EQ(b.aus.str().find(versteckt), std::string::npos) << versteckt;
  }
}

// "-qv datei" shows that the version flag works inside a combined short group, and that the file
// does not reach the handler.
TEST(Version, RootFlagWritesNameAndVersion) {
  for (const Worte& args : {Worte{"--version"}, Worte{"-v"}, Worte{"-qv", "datei"}}) {
    Baum b;
    ASSERT_TRUE(b.Lauf(args)) << args.front();
    EXPECT_EQ(b.aus.str(), "dervo version 1.2.3\n");
    EXPECT_EQ(b.gelaufen, "");
  }
  // With an empty version string, --version makes the run fail.
  Baum ohne;
  ohne.wurzel.version = "";
  ASSERT_FALSE(ohne.Lauf({"--version"}));
}

// Running twice must not add the built-in commands again, so each is counted exactly once among
// the root's children.
TEST(Standardkommandos, AreAddedOnceAndGiveWayToTheProgramsOwn) {
  Baum b;
  ASSERT_TRUE(b.Lauf({}));
  ASSERT_TRUE(b.Lauf({}));
  std::size_t hilfen = 0, vervollstaendigungen = 0;
  for (const auto& k : b.wurzel.Kinder()) {
    hilfen += k->Name() == "help";
    vervollstaendigungen += k->Name() == "__complete";
  }
  EXPECT_EQ(hilfen, 1u);
  EXPECT_EQ(vervollstaendigungen, 1u);

  // A program's own "help" command takes precedence over the built-in one, and its handler sees
  // the path "dervo help".
  Baum eigen;
  auto h = std::make_unique<Command>();
  h->usage = "help";
  h->ausfuehren = [&](Command& c, const Worte&) -> Status {
    eigen.gelaufen = "eigene " + c.Pfad();
    return {};
  };
  eigen.wurzel.Hinzufuegen(std::move(h));
  ASSERT_TRUE(eigen.Lauf({"help"}));
  EXPECT_EQ(eigen.gelaufen, "eigene dervo help");
}

// A persistent flag with the short letter 'h' takes -h, so "list -h x" sets host and runs list's
// handler. The help flag keeps only its long form, shown in the row indented for no short letter.
TEST(Standardkommandos, ShortHelpLetterGivesWayToAProgramsFlag) {
  Baum b;
  std::string host;
  b.wurzel.VererbterTextFlag("host", 'h', &host, "", "Rechner");
  ASSERT_TRUE(b.Lauf({"list", "-h", "x"}));
  EXPECT_EQ(host, "x");
  EXPECT_EQ(b.gelaufen, "dervo list");
  ASSERT_TRUE(b.Lauf({"list", "--help"}));
  EXPECT_NE(b.aus.str().find("      --help   "), std::string::npos);
}

}  // namespace
}  // namespace dervo::cli
