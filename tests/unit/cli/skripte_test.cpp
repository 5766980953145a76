// The three script generators: the program's name in the right places, the completion command with or
// without descriptions, scripts the shells can parse, and a stream that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli/skripte.hpp"
#include "probe_baum.hpp"
#include "support/temp_dir.hpp"

namespace dervo::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Schreiber = Status (*)(const Command&, std::ostream&, bool);

struct Shell {
  const char* name;
  const char* programm;
  Schreiber schreibe;
};
const Shell kShells[] = {
    {"bash", "/usr/bin/bash", SchreibeBashSkript},
    {"zsh", "/usr/bin/zsh", SchreibeZshSkript},
    {"fish", "/usr/bin/fish", SchreibeFishSkript},
};

std::string skript(const Shell& s, const Command& wurzel, bool mitBeschreibung) {
  std::ostringstream o;
  Status st = s.schreibe(wurzel, o, mitBeschreibung);
  EXPECT_TRUE(st) << st.error().Text();
  return o.str();
}

TEST(Skripte, AskTheProgramAndCarryNothingOfTheTree) {
  probe::Baum b;
  for (const Shell& s : kShells) {
    SCOPED_TRACE(s.name);
    const std::string mit = skript(s, b.wurzel, true);
    const std::string ohne = skript(s, b.wurzel, false);
    EXPECT_THAT(mit, HasSubstr(" __complete "));
    EXPECT_THAT(mit, Not(HasSubstr("__completeNoDesc")));
    EXPECT_THAT(ohne, HasSubstr(" __completeNoDesc "));
    // Neither the commands nor the flags of the tree are written into the script.
    for (const char* teil : {"login", "grp", "--server", "bündeln"})
      EXPECT_THAT(mit, Not(HasSubstr(teil)));
    // Nothing the program answers is run as code or made into a word list.
    EXPECT_THAT(mit, Not(HasSubstr("eval")));
    EXPECT_THAT(mit, Not(HasSubstr("compgen -W")));
    EXPECT_THAT(mit, Not(::testing::ContainsRegex("@[A-Z]+@")));  // every mark was filled
  }
  EXPECT_THAT(skript(kShells[0], b.wurzel, true),
              HasSubstr("\ncomplete -F __dervo_vervollstaendige 'dervo'\n"));
  EXPECT_THAT(skript(kShells[1], b.wurzel, true), ::testing::StartsWith("#compdef dervo\n"));
  EXPECT_THAT(skript(kShells[2], b.wurzel, true),
              HasSubstr("\ncomplete -c 'dervo' -k -a '(__dervo_vorschlaege)'\n"));
}

// A name with characters that functions cannot carry: functions get "_", the command keeps its name, and
// every shell still parses the script.
TEST(Skripte, AnyProgramNameGivesAScriptTheShellParses) {
  probe::Baum b;
  b.wurzel.usage = "mein-werk.2 <datei>";
  testhilfe::TempDir d;
  for (const Shell& s : kShells) {
    SCOPED_TRACE(s.name);
    const std::string text = skript(s, b.wurzel, true);
    EXPECT_THAT(text, HasSubstr("mein_werk_2"));
    EXPECT_THAT(text, Not(HasSubstr("dervo")));
    if (std::string(s.name) != "zsh") {
      EXPECT_THAT(text, HasSubstr("'mein-werk.2'"));
    }
    if (::access(s.programm, X_OK) != 0) continue;
    const std::string datei = d / s.name;
    std::ofstream(datei) << text;
    const std::string befehl = std::string(s.programm) + " -n " + datei;
    EXPECT_EQ(std::system(befehl.c_str()), 0) << befehl;
  }
}

TEST(Skripte, AStreamThatFailsIsAnError) {
  probe::Baum b;
  for (const Shell& s : kShells) {
    std::ostringstream o;
    o.setstate(std::ios::badbit);
    EXPECT_FALSE(s.schreibe(b.wurzel, o, true)) << s.name;
  }
}

}  // namespace
}  // namespace dervo::cli
