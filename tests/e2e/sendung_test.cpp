// The ways an interrupted push could be lost or block every later resume, each shut: a relative cache
// folder, one reached through a link, a signal around the first state, states that can never complete,
// archives that cannot be reached for now, chunks the server lost, a umask that takes our own rights, a push
// deleted with `dervo rm` while its state is still here, and a disk that is full.
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "e2e/push_hilfen.hpp"

namespace dervo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Json = nlohmann::json;

class SendungE2E : public PushE2E {
 protected:
  std::vector<std::string> stateDateien(const std::string& ordner) {
    std::vector<std::string> namen;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ordner, ec))
      namen.push_back(e.path().string());
    std::ranges::sort(namen);
    return namen;
  }
  Json state(const std::string& pfad) { return Json::parse(Lies(pfad)); }
  int anfragen(Devserver& s, const std::string& schluessel) {
    return Stats(s)["requests"].value(schluessel, 0);
  }
  std::vector<std::string> links(const std::string& aus) {
    std::vector<std::string> l;
    std::istringstream zeilen(aus);
    for (std::string z; std::getline(zeilen, z);)
      l.push_back(z);
    return l;
  }
};

TEST_F(SendungE2E, ARelativeCacheFolderKeepsTheArchiveOfAnInterruptedFolderPush) {
  Devserver server({"--auto-approve"});
  arbeitsordner_ = home_.Pfad();
  extraUmgebung_["XDG_CACHE_HOME"] = "zwischen";
  MeldeAn(server);
  Schreibe("ordner/x.txt", Zufallsbytes(3000));
  UnterbrochenerPush(server, {"ordner"});
  auto states = stateDateien(Pfad("zwischen/dervo/uploads"));
  ASSERT_EQ(states.size(), 1u);
  const std::string archiv = state(states[0])["files"][0]["path"];
  EXPECT_EQ(archiv.rfind(Pfad("zwischen/dervo/archives/dervo-"), 0), 0u) << archiv;
  const std::string bytes = Lies(archiv);

  // Another push from another folder, whose relative cache folder names the same place, sweeps first.
  Schreibe("woanders/b.txt", "b");
  arbeitsordner_ = Pfad("woanders");
  extraUmgebung_["XDG_CACHE_HOME"] = "../zwischen";
  Ergebnis b = Dervo({"-q", "b.txt"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_TRUE(fs::exists(archiv));

  Ergebnis r = Dervo({"resume"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LadeAlleHerunter(links(r.aus).at(0)), std::vector<std::string>{bytes});
  EXPECT_TRUE(stateDateien(Pfad("zwischen/dervo/uploads")).empty());
  EXPECT_TRUE(stateDateien(Pfad("zwischen/dervo/archives")).empty());
}

// The cache folder through a link for the push and directly for the resume, and the other way round: the
// sweep knows the state's archive by what it is, however its path is spelled.
TEST_F(SendungE2E, ACacheFolderReachedThroughALinkKeepsItsArchives) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", Zufallsbytes(3000));
  fs::create_directories(Pfad("echt"));
  fs::create_directory_symlink(Pfad("echt"), Pfad("verweis"));
  for (const auto& [push, resume] : {std::pair{"verweis", "echt"}, std::pair{"echt", "verweis"}}) {
    SCOPED_TRACE(std::string(push) + " → " + resume);
    extraUmgebung_["XDG_CACHE_HOME"] = Pfad(push);
    UnterbrochenerPush(server, {Pfad("ordner")});
    auto archive = stateDateien(Pfad("echt/dervo/archives"));
    ASSERT_EQ(archive.size(), 1u);
    const std::string bytes = Lies(archive[0]);

    extraUmgebung_["XDG_CACHE_HOME"] = Pfad(resume);
    Ergebnis r = Dervo({"resume", "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Setze fort: ordner.tar.gz\n");
    EXPECT_EQ(LadeAlleHerunter(links(r.aus).at(0)), std::vector<std::string>{bytes});
    EXPECT_TRUE(stateDateien(Pfad("echt/dervo/uploads")).empty());
    EXPECT_TRUE(stateDateien(Pfad("echt/dervo/archives")).empty());
  }
  EXPECT_EQ(anfragen(server, "DELETE /api/pushes/*"), 0);
}

// A debugger stops the program at the function named in $HALT, sends SIGTERM and lets only the signal thread
// go on: either it ends the program (the hard end) or it cancels the run (a breakpoint in Context::Abbrechen
// says so), and then every thread goes on. The point is exact, not a race.
const std::string kSignalSkript = R"(set pagination off
set confirm off
set breakpoint pending on
handle SIGTERM nostop noprint pass
python
import gdb, os
gdb.Breakpoint(os.environ["HALT"])
gdb.execute("run")
inf = gdb.selected_inferior()
if inf.pid == 0:
    raise gdb.GdbError("nicht erreicht")
with open(os.environ["ERREICHT"], "w") as f:
    f.write("ja")
)" + std::string(kGdbSigtermAnDenSignalfaden) +
                                  R"(gdb.execute("delete")
gdb.Breakpoint("dervo::Context::Abbrechen")
gdb.execute("set scheduler-locking on")
faden.switch()
try:
    gdb.execute("continue")
    gdb.execute("delete")
    gdb.execute("set scheduler-locking off")
    gdb.execute("continue")
except gdb.error:
    pass  # the signal thread ended the program
end
)";

TEST_F(SendungE2E, ASignalNeverRemovesAnArchiveAStateMayNameAndAlwaysOneNoStateNames) {
  if (!GdbGeht()) GTEST_SKIP() << "gdb fehlt oder darf hier keine Prozesse verfolgen";
  std::ofstream(Pfad("signal.gdb")) << kSignalSkript;
  extraUmgebung_["ERREICHT"] = Pfad("erreicht");
  auto unterGdb = [&](const std::string& halt, const std::vector<std::string>& args) {
    extraUmgebung_["HALT"] = halt;
    fs::remove(Pfad("erreicht"));
    std::vector<std::string> argv = {"/usr/bin/gdb",     "-q",     "-batch", "-nx", "-x",
                                     Pfad("signal.gdb"), "--args", DERVO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = Umgebung();
    // LeakSanitizer cannot work under a debugger; it would change the exit code.
    env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + (env["ASAN_OPTIONS"].empty() ? "" : ":") + "detect_leaks=0";
    Ergebnis r = testhilfe::Fuehre(argv, env);
    EXPECT_TRUE(fs::exists(Pfad("erreicht"))) << halt << " nie erreicht\n" << r.aus << r.err;
    return r;
  };
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", Zufallsbytes(3000));
  Schreibe("datei.bin", Zufallsbytes(1000));

  // While the second argument is hashed, the first one's archive is finished but no state names it.
  Ergebnis vorher = unterGdb("dervo::upload::pruefsummeVon", {Pfad("ordner"), Pfad("datei.bin")});
  EXPECT_TRUE(CacheLeer()) << vorher.aus << vorher.err;
  EXPECT_EQ(anfragen(server, "POST /api/pushes"), 0);

  // While the first state is being put in place, its archive is already the state's.
  Ergebnis dabei = unterGdb("renameat2", {Pfad("ordner"), Pfad("datei.bin")});
  EXPECT_THAT(dabei.aus, HasSubstr("exited with code 0217")) << dabei.aus << dabei.err;
  EXPECT_THAT(dabei.err, HasSubstr("Abgebrochen." + kHinweis));
  ASSERT_EQ(Archive().size(), 1u);
  const std::string archiv = Lies(Archive()[0]);
  Ergebnis r = Dervo({"resume"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LadeAlleHerunter(links(r.aus).at(0)), (std::vector<std::string>{archiv, Lies("datei.bin")}));
  EXPECT_TRUE(CacheLeer());
}

TEST_F(SendungE2E, AChecksumMismatchIsSettledAndTheHealthyStatesAfterItAreResumed) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    Schreibe(name, std::string("Inhalt von ") + name);
    UnterbrochenerPush(server, {Pfad(name)});
  }
  auto states = StateDateien();
  ASSERT_EQ(states.size(), 3u);
  // The push that resumes first gets other bytes of the same size under its file.
  const Json erster = state(states[0]);
  const std::string pfad = erster["files"][0]["path"];
  Schreibe(fs::path(pfad).filename(), std::string(Lies(pfad).size(), 'X'));

  Ergebnis r = Dervo({"resume", "-q"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Die Prüfsumme von \"" + erster["files"][0]["name"].get<std::string>() +
                               "\" stimmt nicht."));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;  // three "Setze fort" and the message
  ASSERT_EQ(links(r.aus).size(), 2u) << r.aus;
  for (const auto& link : links(r.aus)) {
    auto inhalt = LadeAlleHerunter(link);
    ASSERT_EQ(inhalt.size(), 1u);
    EXPECT_THAT(inhalt[0], ::testing::StartsWith("Inhalt von "));
  }
  EXPECT_TRUE(CacheLeer());
  EXPECT_EQ(anfragen(server, "DELETE /api/pushes/*"), 1);
  EXPECT_EQ(Dervo({"resume"}).err, "Es gibt keinen unterbrochenen Upload.\n");
}

TEST_F(SendungE2E, AGoneArchiveIsSettledBeforeAnythingIsSentUnlessTheServerHoldsItAll) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", Zufallsbytes(3000));
  UnterbrochenerPush(server, {Pfad("ordner")});
  ASSERT_EQ(Archive().size(), 1u);
  fs::remove(Archive()[0]);

  Ergebnis r = Dervo({"resume"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      r.err,
      "Setze fort: ordner.tar.gz\nDas Archiv \"ordner.tar.gz\" gibt es nicht mehr; dieser Push lässt sich "
      "nicht fortsetzen. Der Zwischenstand wurde entfernt.\n");
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(anfragen(server, "GET /api/uploads/*"), 1);
  EXPECT_EQ(anfragen(server, "PUT /api/uploads/*/chunks/*"), 0);
  EXPECT_EQ(anfragen(server, "DELETE /api/pushes/*"), 1);
  EXPECT_TRUE(CacheLeer());

  // Every chunk arrived, only the completion failed: the server can finish the file without it.
  (void)server.Post("/__test/fault", R"({"kind":"fail","route":"complete","status":503})");
  ASSERT_EQ(Dervo({Pfad("ordner")}).code, 4);
  ASSERT_EQ(Archive().size(), 1u);
  const std::string bytes = Lies(Archive()[0]);
  fs::remove(Archive()[0]);
  Ergebnis weiter = Dervo({"resume"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  EXPECT_EQ(LadeAlleHerunter(links(weiter.aus).at(0)), std::vector<std::string>{bytes});
  EXPECT_TRUE(CacheLeer());
}

// A folder that holds an archive but cannot be reached now (a disk not mounted, a folder moved away) is no
// proof that the archive is gone: that push is left as it is for a later run, and the others go on.
TEST_F(SendungE2E, AnArchiveThatCannotBeReachedIsLeftForALaterRun) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", Zufallsbytes(3000));
  Schreibe("a.txt", "aaa");
  UnterbrochenerPush(server, {Pfad("ordner")});
  UnterbrochenerPush(server, {Pfad("a.txt")});
  ASSERT_EQ(Archive().size(), 1u);
  const std::string archiv = Archive()[0];
  const std::string bytes = Lies(archiv);
  const std::string ordner = CacheOrdner() + "/archives";
  fs::rename(ordner, Pfad("woanders"));

  Ergebnis r = Dervo({"resume", "-q"});
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, HasSubstr("Setze fort: ordner.tar.gz\nDas Archiv \"ordner.tar.gz\" ist gerade nicht "
                               "erreichbar: open " +
                               ordner + ": no such file or directory" + kHinweis));
  EXPECT_THAT(r.err, HasSubstr("Setze fort: a.txt\n"));
  EXPECT_EQ(links(r.aus).size(), 1u);  // the other push was still tried, and finished
  // Nothing was asked about the unreachable one, let alone removed.
  EXPECT_EQ(anfragen(server, "GET /api/uploads/*"), 1);
  EXPECT_EQ(anfragen(server, "DELETE /api/pushes/*"), 0);
  EXPECT_EQ(StateDateien().size(), 1u);
  EXPECT_TRUE(fs::exists(Pfad("woanders/" + fs::path(archiv).filename().string())));

  fs::rename(Pfad("woanders"), ordner);
  Ergebnis weiter = Dervo({"resume", "-q"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  EXPECT_EQ(weiter.err, "Setze fort: ordner.tar.gz\n");
  EXPECT_EQ(LadeAlleHerunter(links(weiter.aus).at(0)), std::vector<std::string>{bytes});
  EXPECT_TRUE(CacheLeer());
}

// The server lost every chunk of a push whose state says all arrived (its completion failed): the
// completion's refusal names them, they are sent again, and the resume goes on with the next push.
TEST_F(SendungE2E, ChunksTheServerLostAreSentAgainAndThePushesAfterThemAreReached) {
  Devserver server({"--auto-approve", "--chunk-size", "1024"});
  MeldeAn(server);
  const std::vector<std::string> inhalte = {Zufallsbytes(3000), Zufallsbytes(2000)};
  for (std::size_t i = 0; i < inhalte.size(); ++i) {
    const std::string name = "datei" + std::to_string(i) + ".bin";
    Schreibe(name, inhalte[i]);
    (void)server.Post("/__test/fault", R"({"kind":"fail","route":"complete","status":503})");
    ASSERT_EQ(Dervo({Pfad(name)}).code, 4);
  }
  (void)server.Post("/__test/reset", "");
  auto states = StateDateien();
  ASSERT_EQ(states.size(), 2u);
  const Json erster = state(states[0]);
  const std::string upload = erster["files"][0]["uploadId"];
  const std::int64_t teile = erster["files"][0]["total"];
  for (std::int64_t n = 0; n < teile; ++n) {
    EXPECT_EQ(erster["files"][0]["done"][n], n);
    ASSERT_EQ(server.Post("/__test/uploads/" + upload + "/chunks/" + std::to_string(n) + "/drop", "").first,
              204);
  }

  Ergebnis r = Dervo({"resume", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // the two "Setze fort" lines
  ASSERT_EQ(links(r.aus).size(), 2u) << r.aus;
  std::vector<std::string> geholt;
  for (const auto& link : links(r.aus)) {
    auto inhalt = LadeAlleHerunter(link);
    ASSERT_EQ(inhalt.size(), 1u);
    geholt.push_back(inhalt[0]);
  }
  std::ranges::sort(geholt);
  auto erwartet = inhalte;
  std::ranges::sort(erwartet);
  EXPECT_EQ(geholt, erwartet);
  const Json chunks = Stats(server)["chunkRequests"];
  ASSERT_TRUE(chunks.contains(upload));
  for (std::int64_t n = 0; n < teile; ++n)
    EXPECT_EQ(chunks[upload].value(std::to_string(n), 0), 1) << n;
  EXPECT_EQ(anfragen(server, "POST /api/uploads/*/complete"), 3);
  EXPECT_TRUE(CacheLeer());
}

TEST_F(SendungE2E, AFileOfAnotherSizeAtResumeIsSettled) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "vorher");
  UnterbrochenerPush(server, {Pfad("a.txt")});
  Schreibe("a.txt", "nachher länger");
  Ergebnis r = Dervo({"resume"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Setze fort: a.txt\nDie Datei \"" + Pfad("a.txt") +
                       "\" wurde verändert, während sie hochgeladen wurde. Schicke sie neu.\n");
  EXPECT_TRUE(CacheLeer());
  EXPECT_EQ(anfragen(server, "DELETE /api/pushes/*"), 1);
}

TEST_F(SendungE2E, RmSettlesTheLocalStateOfThePushItDeletes) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", "x");
  Schreibe("a.txt", "a");
  UnterbrochenerPush(server, {Pfad("ordner")});
  UnterbrochenerPush(server, {Pfad("a.txt")});
  auto states = StateDateien();
  ASSERT_EQ(states.size(), 2u);
  const Json ordner =
      state(states[0])["files"][0]["name"] == "ordner.tar.gz" ? state(states[0]) : state(states[1]);

  Ergebnis rm = Dervo({"rm", ordner["pushId"].get<std::string>()});
  ASSERT_EQ(rm.code, 0) << rm.err;
  EXPECT_EQ(rm.err, "Gelöscht: " + ordner["pushId"].get<std::string>() + "\n");
  EXPECT_EQ(StateDateien().size(), 1u);
  EXPECT_TRUE(Archive().empty());
  Ergebnis r = Dervo({"resume", "-q"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Setze fort: a.txt\n");
}

TEST_F(SendungE2E, APushWorksForAUserWhoseUmaskTakesEveryRight) {
  struct passwd* niemand = ::getpwnam("nobody");
  if (::geteuid() != 0 || niemand == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "braucht root, setpriv und den Nutzer nobody";
  Devserver server({"--auto-approve"});
  fs::permissions(home_.Pfad(), fs::perms(0711));  // nobody passes through to its own folder
  const std::string heim = Pfad("heim");
  fs::create_directories(heim + "/ordner");
  std::ofstream(heim + "/ordner/x.txt") << Zufallsbytes(3000);
  for (const auto& e : fs::recursive_directory_iterator(heim))
    ASSERT_EQ(::chown(e.path().c_str(), niemand->pw_uid, niemand->pw_gid), 0);
  ASSERT_EQ(::chown(heim.c_str(), niemand->pw_uid, niemand->pw_gid), 0);
  const std::string programm = AlsKopie();
  auto alsNiemand = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     "--reuid=nobody",
                                     "--regid=nogroup",
                                     "--clear-groups",
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     "umask 0777; exec \"$@\"",
                                     "sh",
                                     programm};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = Umgebung();
    env["HOME"] = heim;
    return testhilfe::Fuehre(argv, env);
  };
  Ergebnis login = alsNiemand({"login", server.Url()});
  ASSERT_EQ(login.code, 0) << login.err;
  (void)server.Post("/__test/fault", R"({"kind":"drop","count":3})");
  Ergebnis push = alsNiemand({heim + "/ordner"});
  ASSERT_EQ(push.code, 4) << push.err;
  (void)server.Post("/__test/reset", "");
  auto modus = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  for (const char* ordner : {"/.config", "/.config/dervo", "/.cache", "/.cache/dervo",
                             "/.cache/dervo/uploads", "/.cache/dervo/archives"})
    EXPECT_EQ(modus(heim + ordner), 0700u) << ordner;
  auto states = stateDateien(heim + "/.cache/dervo/uploads");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(modus(states[0]), 0600u);
  EXPECT_EQ(modus(heim + "/.config/dervo/credentials.json"), 0600u);

  Ergebnis resume = alsNiemand({"resume"});
  ASSERT_EQ(resume.code, 0) << resume.err;
  EXPECT_EQ(LadeAlleHerunter(links(resume.aus).at(0)).size(), 1u);
  EXPECT_TRUE(stateDateien(heim + "/.cache/dervo/uploads").empty());
}

// A full disk is the machine's failure, not the user's: exit code 1, and nothing is left behind.
TEST_F(SendungE2E, AFullDiskWhilePackingEndsWithExitCode1) {
  if (!EigenesTmpfsMoeglich()) GTEST_SKIP() << "braucht root und ein eigenes tmpfs (unshare --mount)";
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/zufall.bin", Zufallsbytes(1 << 20));
  fs::create_directories(CacheOrdner());
  auto env = Umgebung();
  Ergebnis r = testhilfe::Fuehre({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                  "mount -t tmpfs -o size=64k dervo-voll \"$1\" && exec \"$2\" \"$3\"", "sh",
                                  CacheOrdner(), DERVO_BIN, Pfad("ordner")},
                                 env);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("no space left on device"));
  EXPECT_EQ(anfragen(server, "POST /api/pushes"), 0);
}

}  // namespace
}  // namespace dervo::e2e
