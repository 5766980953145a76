// The command line as a user meets it: exit codes, which stream gets what, and the fixed messages.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "e2e/umgebung.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to E2E, so every test here depends on the helpers it inherits: Dervo runs the
// program and returns an Ergebnis with the exit code, stdout in aus and stderr in err.
class Befehlsbaum : public E2E {};

// None of the argument lists names a file, so the run must stop at the root help with exit code 2
// and keep stderr empty.
TEST_F(Befehlsbaum, WithoutFilesTheRootHelpGoesToStdoutWithCodeTwo) {
  // The lists mix a lone global flag with flags that take values, so neither a flag nor its value
  // may be taken for a file to push.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"-q"}, {"-e", "1h"}, {"--burn", "-n", "x"}}) {
    Ergebnis r = Dervo(args);
    // Printing args names the failing list in the message, since all four run through the same
    // assertions.
    EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.aus,
                StartsWith("dervo lädt Dateien auf einen lumivex-Server und gibt einen Link zurück,\n"));
    EXPECT_THAT(r.aus, HasSubstr("dervo [datei|ordner...]"));
    // Each subcommand must appear somewhere in the help text. HasSubstr only checks that it is
    // present, not where it stands or how it is described.
    for (const char* kommando :
         {"login", "logout", "whoami", "list", "rm", "resume", "update", "completion"}) {
      EXPECT_THAT(r.aus, HasSubstr(kommando));
    }
    // __complete is the entry point the completion scripts call (see completion_test), and it must
    // stay out of the help.
    EXPECT_THAT(r.aus, ::testing::Not(HasSubstr("__complete")));
  }
}

// Wrong argument counts give fixed English texts on stderr, exit code 1 and nothing on stdout.
TEST_F(Befehlsbaum, ArgumentRulesGiveTheirFixedMessages) {
  struct Fall {
    std::vector<std::string> args;
    std::string err;
  };
  // login takes exactly one argument. rm takes at least one, and delete gives the same message as
  // rm.
  const Fall faelle[] = {
      {{"login"}, "accepts 1 arg(s), received 0\n"},
      {{"login", "a", "b"}, "accepts 1 arg(s), received 2\n"},
      {{"rm"}, "requires at least 1 arg(s), only received 0\n"},
      {{"delete"}, "requires at least 1 arg(s), only received 0\n"},
  };
  for (const auto& f : faelle) {
    Ergebnis r = Dervo(f.args);
    // Every case has at least one word, so args[0] exists and names the command in the failure
    // message.
    EXPECT_EQ(r.code, 1) << f.args[0];
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.aus, "");
  }
  // list takes no arguments. Only the quoted extra word is pinned here, not the rest of the
  // message.
  Ergebnis extra = Dervo({"list", "extra"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_THAT(extra.err, HasSubstr("\"extra\""));
  EXPECT_EQ(extra.aus, "");
}

TEST_F(Befehlsbaum, PushFlagsAreUnknownToSubCommandsGlobalFlagsAreKnownEverywhere) {
  for (const char* kommando : {"login", "logout", "whoami", "list", "rm", "resume", "update", "completion"}) {
    // Each push flag is given a value, "x", so the error comes from the flag itself and stderr
    // must name it.
    for (const char* flag : {"-e", "-b", "-n"}) {
      Ergebnis r = Dervo({kommando, flag, "x"});
      EXPECT_EQ(r.code, 1) << kommando << " " << flag;
      EXPECT_THAT(r.err, HasSubstr(flag)) << kommando;
    }
    // -s and -q are accepted: whatever happens next, it is not a flag error.
    Ergebnis r = Dervo({kommando, "-q", "-s", "niemand", "--help"});
    // --help ends the run with code 0 before any login check. Exit 0 therefore shows that -q and
    // -s with its value were parsed, while a flag error would have given 1.
    EXPECT_EQ(r.code, 0) << kommando << r.err;
  }
}

TEST_F(Befehlsbaum, HelpAndVersionSucceedOnStdout) {
  Ergebnis v = Dervo({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_THAT(v.aus, StartsWith("dervo version "));
  EXPECT_EQ(v.err, "");
  // ls is accepted like list, and completion without a shell also prints help here, not an error.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"-h"},
                                                                {"help"},
                                                                {"help", "list"},
                                                                {"list", "-h"},
                                                                {"completion"},
                                                                {"ls", "--help"}}) {
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 0) << testing::PrintToString(args);
    EXPECT_FALSE(r.aus.empty());
    EXPECT_EQ(r.err, "");
  }
  // The help for a single command carries its long description, not just the one-line summary.
  EXPECT_THAT(Dervo({"help", "login"}).aus,
              HasSubstr("Zeigt einen Link und einen Code an. Bestätige den Code im Browser;\n"
                        "danach ist dieses Gerät angemeldet."));
}

// Each command that needs a stored profile exits with 3 and the same hint. Naming a server with -s
// does not count as being logged in.
TEST_F(Befehlsbaum, WithoutLoginTheCommandsSayHowToLogIn) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"whoami"}, {"list"}, {"ls"}, {"rm", "x"}, {"logout"}, {"-s", "irgendwo", "list"}}) {
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 3) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n");
    EXPECT_EQ(r.aus, "");
  }
}

TEST_F(Befehlsbaum, DamagedConfigurationIsReported) {
  std::filesystem::create_directories(Pfad(".config/dervo"));
  // Writes a truncated JSON document below the test's HOME. Only the fixed prefix is checked,
  // because the parser's detail after it is not pinned.
  std::ofstream(Pfad(".config/dervo/config.json")) << "{\"profiles\": [";
  Ergebnis r = Dervo({"whoami"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("config.json ist beschädigt: "));
}

}  // namespace
}  // namespace dervo::e2e
