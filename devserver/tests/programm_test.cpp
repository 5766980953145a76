// The dervo-devserver executable: its ready line, the /__test/ endpoints over HTTP, and its exit codes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "devserver/tests/hilfen.hpp"

namespace dervo::devserver {
namespace {

// The started executable with its standard output (and error) on a pipe; killed if a test ends early.
class Prozess {
 public:
  // Starts the executable at DERVO_DEVSERVER with `argumente` after it, both standard output and
  // standard error going into one pipe that only this object reads.
  explicit Prozess(std::vector<std::string> argumente) {
    int rohr[2];
    EXPECT_EQ(pipe(rohr), 0);
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, rohr[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&aktionen, rohr[1], STDERR_FILENO);
    // The child closes its copy of the read end, so the only reader of the pipe is this process.
    posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
    // The program path goes first as argv[0], as programs expect; posix_spawn also needs the list
    // to end with a null pointer.
    argumente.insert(argumente.begin(), DERVO_DEVSERVER);
    std::vector<char*> argv;
    for (auto& a : argumente)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, DERVO_DEVSERVER, &aktionen, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&aktionen);
    // The parent's write end must be closed here: while it stays open, read() never reports end of
    // output, and zeile() and rest() would block after the child exits.
    close(rohr[1]);
    ausgabe_ = Fd(rohr[0]);
  }
  Prozess(const Prozess&) = delete;
  Prozess& operator=(const Prozess&) = delete;
  // Reaps the child only when ende() has not already done so, since ende() sets pid_ to -1.
  ~Prozess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The next line of output, without its line feed; "" at the end.
  std::string zeile() {
    std::string text;
    char c = 0;
    // Reads one byte at a time, so nothing after the line feed is taken from the pipe; end of
    // output or a read error also ends the line with what was gathered.
    while (read(ausgabe_.Get(), &c, 1) == 1 && c != '\n')
      text += c;
    return text;
  }
  // Everything the process still writes, until it closes its output.
  std::string rest() {
    std::string text;
    // An empty line ends the loop just as end of output does, so rest() also stops at the first
    // blank line the process prints.
    for (std::string z = zeile(); !z.empty(); z = zeile())
      text += z + "\n";
    return text;
  }
  // Sends `signal` (0: none) and returns the exit code, or -1 when the process did not exit normally.
  int ende(int signal = 0) {
    if (signal) kill(pid_, signal);
    int status = 0;
    // std::exchange leaves pid_ at -1, so the destructor sends no SIGKILL to a process that was
    // already reaped.
    waitpid(std::exchange(pid_, -1), &status, 0);
    // A process killed by a signal gives -1; a handled SIGTERM followed by a normal exit gives its
    // exit code, which is 0 in the tests below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  Fd ausgabe_;
};

std::string adresseAus(const std::string& zeile) {
  const std::string anfang = "dervo-devserver läuft auf http://127.0.0.1:";
  EXPECT_EQ(zeile.rfind(anfang, 0), 0u) << zeile;
  return zeile.substr(zeile.find("http://"));
}

TEST(Programm, ServesTestEndpointsAndEndsCleanlyOnSigterm) {
  // Port 0 lets the system pick a free port, which the ready line then reports.
  Prozess p({"--listen", "127.0.0.1:0", "--test", "--email=x@y.de"});
  std::string url = adresseAus(p.zeile());
  auto tokens = nlohmann::json::parse(curl("-X POST " + url + "/__test/login"));
  std::string me =
      "-H 'Authorization: Bearer " + tokens["accessToken"].get<std::string>() + "' " + url + "/api/auth/me";

  // Arms a fault of kind "unauthorized" for one request: the next /api/auth/me gets 401 and the
  // one after it succeeds.
  EXPECT_EQ(
      curl("-w '%{http_code}' -X POST -d '{\"kind\":\"unauthorized\",\"count\":1}' " + url + "/__test/fault"),
      "204");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + me), "401");
  EXPECT_EQ(nlohmann::json::parse(curl(me))["email"], "x@y.de");
  auto stand = nlohmann::json::parse(curl(url + "/__test/stats"));
  // The refused request counts too, so there are two.
  EXPECT_EQ(stand["requests"]["GET /api/auth/me"], 2);
  EXPECT_EQ(stand["connections"], 2);  // one per curl call; /__test/ requests are not counted
  EXPECT_EQ(stand["maxChunksInFlight"], 0);

  // An unknown kind is refused with a JSON body; -w appends the status code after that body, so
  // only its first character is checked.
  EXPECT_EQ(
      curl("-w '%{http_code}' -X POST -d '{\"kind\":\"sonstwas\"}' " + url + "/__test/fault").substr(0, 1),
      "{");
  EXPECT_EQ(curl("-w '%{http_code}' -X POST " + url + "/__test/reset"), "204");
  EXPECT_EQ(nlohmann::json::parse(curl(url + "/__test/stats"))["requests"], nlohmann::json::object());
  EXPECT_EQ(p.ende(SIGTERM), 0);
}

TEST(Programm, OffersNoTestEndpointsWithoutTestSwitch) {
  Prozess p({"--listen=127.0.0.1:0", "--auto-approve"});
  std::string url = adresseAus(p.zeile());
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X POST " + url + "/__test/login"), "404");
  EXPECT_EQ(p.ende(SIGINT), 0);
}

TEST(Programm, RefusesUnusableOptionsWithExitCode2) {
  // Unusable cases: an unknown switch, a chunk size of zero, a listen address without a port, a
  // quota that is not a number, and --email without a value.
  for (std::vector<std::string> argumente : {std::vector<std::string>{"--gibtsnicht"},
                                             {"--chunk-size", "0"},
                                             {"--listen", "127.0.0.1"},
                                             {"--quota", "viel"},
                                             {"--email"}}) {
    Prozess p(argumente);
    std::string meldung = p.rest();
    // argumente[0] names the failing case in the test output.
    EXPECT_EQ(p.ende(), 2) << argumente[0];
    EXPECT_NE(meldung.find("dervo-devserver: "), std::string::npos) << meldung;
  }
  Prozess hilfe({"--help"});
  EXPECT_NE(hilfe.rest().find("Aufruf: dervo-devserver"), std::string::npos);
  EXPECT_EQ(hilfe.ende(), 0);
}

}  // namespace
}  // namespace dervo::devserver
