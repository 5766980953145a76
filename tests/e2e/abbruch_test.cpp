// A push that is stopped: by SIGINT, SIGTERM or SIGHUP, by SIGKILL at chosen points, or by a second dervo
// that wants the same push. Every way ends with the exact bytes on the server and nothing left in the cache.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/datei.hpp"
#include "e2e/push_hilfen.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Helpers shared by the tests below: polling for a condition, reading the dev server's request
// counts and installing its test faults, and one resume-and-verify step.
class AbbruchE2E : public PushE2E {
 protected:
  // Waits until `bedingung` holds; false after a minute.
  static bool warteBis(const std::function<bool()>& bedingung) {
    // Checks every 10 ms until a deadline one minute out; the condition is tested before the first
    // sleep, so one that already holds returns at once.
    for (auto ende = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < ende;) {
      if (bedingung()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // True once a state file of the push can be read, which is the sign that the push has passed its
  // creation.
  bool stateDa() { return LeseState().has_value(); }
  // Each round of a table gets a new dev server: it starts without login, state or leftovers.
  void frischesHome() {
    std::filesystem::remove_all(Pfad(".config"));
    std::filesystem::remove_all(Pfad(".cache"));
  }
  int anfragen(Devserver& s, const std::string& schluessel) {
    return Stats(s)["requests"].value(schluessel, 0);
  }
  void stoerung(Devserver& s, const std::string& json) {
    ASSERT_EQ(s.Post("/__test/fault", json).first, 204);
  }
  void verzoegere(Devserver& s, const std::string& praefix, int ms) {
    // Posts one delay rule for request paths that begin with `praefix`.
    stoerung(s, Json{{"kind", "delay"}, {"prefix", praefix}, {"ms", ms}}.dump());
  }
  // Resumes what is left and checks that the link serves `erwartet`.
  void setzeFortUndPruefe(Devserver& server, const std::vector<std::string>& erwartet) {
    (void)server.Post("/__test/reset", "");
    Ergebnis r = Dervo({"resume"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_THAT(r.aus, ::testing::StartsWith(server.Url() + "/s/"));
    // The output's last character is dropped before it is used as the link.
    EXPECT_EQ(LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1)), erwartet);
    EXPECT_TRUE(CacheLeer()) << "Zustand oder Archiv blieb liegen";
  }
};

// Creating the push is held for 5 s, so the signal lands after the archive is packed but before
// any state exists; nothing may remain and nothing is printed.
TEST_F(AbbruchE2E, ASignalBeforeTheStateRemovesTheArchiveAndSaysNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Devserver server({"--auto-approve"});
    MeldeAn(server);
    Schreibe("ordner/x.txt", "x");
    verzoegere(server, "/api/pushes", 5000);
    auto p = DervoImHintergrund({Pfad("ordner")});
    // The create request has arrived, so packing "ordner" is over and its archive must be the only
    // one.
    ASSERT_TRUE(warteBis([&] { return anfragen(server, "POST /api/pushes") == 1; }));
    ASSERT_EQ(Archive().size(), 1u);
    p->Signal(sig);
    Ergebnis r = p->Warte();
    // Exit code 128 plus the signal number, e.g. 130 for SIGINT.
    EXPECT_EQ(r.code, 128 + sig);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.aus, "");
    EXPECT_TRUE(CacheLeer());
    frischesHome();
  }
}

// 5000 bytes at chunk size 1000 are chunks 0 to 4; the folder adds a second file whose archive
// must survive for the resume.
TEST_F(AbbruchE2E, ASignalAfterTheStateKeepsEveryAcceptedChunkAndPointsToResume) {
  const std::string daten = Zufallsbytes(5000);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Devserver server({"--auto-approve", "--chunk-size", "1000"});
    MeldeAn(server);
    Schreibe("a.bin", daten);
    Schreibe("ordner/x.txt", "x");
    // Chunk 3 hangs; the others are accepted and recorded before the signal comes.
    verzoegere(server, "/api/uploads/", 1500);
    auto p = DervoImHintergrund({Pfad("a.bin"), Pfad("ordner")});
    ASSERT_TRUE(warteBis([&] { return stateDa(); }));
    // The first file's upload id is needed to name chunk 3's path for its own delay.
    const std::string upload = (*LeseState())["files"][0]["uploadId"];
    verzoegere(server, "/api/uploads/" + upload + "/chunks/3", 5000);
    verzoegere(server, "/api/uploads/", 0);
    // Four of the five chunks are recorded; only the held chunk 3 is still in flight when the
    // signal comes.
    ASSERT_TRUE(warteBis([&] { return LeseState() && (*LeseState())["files"][0]["done"].size() == 4; }));
    p->Signal(sig);
    Ergebnis r = p->Warte();
    EXPECT_EQ(r.code, 128 + sig);
    EXPECT_TRUE(r.err.ends_with("Abgebrochen." + kHinweis)) << r.err;
    EXPECT_EQ(r.aus, "");
    // The chunk held back is the only one missing from the recorded Done.
    EXPECT_EQ((*LeseState())["files"][0]["done"], Json::parse("[0,1,2,4]"));
    EXPECT_EQ(Archive().size(), 1u);

    // The archive's bytes are read as an argument, before the resume runs and the cache is
    // emptied.
    setzeFortUndPruefe(server, {daten, Lies(Archive().empty() ? "" : Archive()[0])});
    frischesHome();
  }
}

TEST_F(AbbruchE2E, KilledAtAnyPointThePushEndsExactlyThroughResumeOrANewPush) {
  const std::string daten = Zufallsbytes(5000);
  // One kill point: `vorher` installs faults before dervo starts, `erreicht` is polled until the
  // point is reached, and `danach` changes things after the kill.
  struct Punkt {
    std::string name;
    // Brings the push in the background to the point; returns the test's expectation for what follows.
    std::function<void(Devserver&)> vorher;
    std::function<bool(Devserver&)> erreicht;
    // By default nothing happens between the kill and the resume.
    std::function<void(Devserver&)> danach = [](Devserver&) {};
  };
  // Builds a predicate that holds once the first file's Done has `n` entries.
  auto stateBeiDone = [this](std::size_t n) {
    return [this, n](Devserver&) { return LeseState() && (*LeseState())["files"][0]["done"].size() == n; };
  };
  const std::vector<Punkt> punkte = {
      {"nach dem ersten Speichern des Zustands",
       [this](Devserver& s) { verzoegere(s, "/api/uploads/", 5000); },
       [this](Devserver&) { return stateDa(); }},
      {"nach vier angenommenen Teilen", [this](Devserver& s) { verzoegere(s, "/api/uploads/", 1500); },
       [this, stateBeiDone](Devserver& s) {
         if (!stateDa()) return false;
         const std::string upload = (*LeseState())["files"][0]["uploadId"];
         // After the state appears, chunk 4 is held and the rest are released, then this predicate
         // waits on its own for four accepted chunks.
         verzoegere(s, "/api/uploads/" + upload + "/chunks/4", 5000);
         verzoegere(s, "/api/uploads/", 0);
         return warteBis([&] { return stateBeiDone(4)(s); });
       }},
      {"beim Speichern des Zustands (eine halb geschriebene Datei bleibt)",
       [this](Devserver& s) { verzoegere(s, "/api/uploads/", 5000); },
       [this](Devserver&) { return stateDa(); },
       [this](Devserver&) {
         Schreibe(".cache/dervo/uploads/" + (*LeseState())["pushId"].get<std::string>() + ".json.tmp4711",
                  "{\"pu");
         Schreibe(".config/dervo/credentials.json.tmp815", "{");
       }},
      {"beim Abschließen", [this](Devserver& s) { verzoegere(s, "/api/pushes/", 5000); },
       [this](Devserver& s) { return anfragen(s, "POST /api/pushes/*/finalize") == 1; }},
      {"nach dem Abschließen", [this](Devserver& s) { verzoegere(s, "/api/pushes/", 5000); },
       [this](Devserver& s) { return anfragen(s, "POST /api/pushes/*/finalize") == 1; },
       [this](Devserver& s) {
         // The server finalizes; the dead client never heard of it.
         (void)s.Post("/__test/reset", "");
         const Json cred = Json::parse(Lies(".config/dervo/credentials.json"));
         // The access token is stored per host and port of the server.
         const std::string token = cred[s.HostPort()]["accessToken"];
         // Finalizes the push directly with the stored token, so the resume meets a push the
         // server already finished while the state still exists.
         Ergebnis f = testhilfe::Fuehre(
             {"/usr/bin/curl", "-sS", "--fail", "-X", "POST", "-H", "Authorization: Bearer " + token,
              s.Url() + "/api/pushes/" + (*LeseState())["pushId"].get<std::string>() + "/finalize"},
             Umgebung());
         ASSERT_EQ(f.code, 0) << f.err;
       }},
  };
  for (const auto& punkt : punkte) {
    SCOPED_TRACE(punkt.name);
    Devserver server({"--auto-approve", "--chunk-size", "1000"});
    MeldeAn(server);
    Schreibe("a.bin", daten);
    punkt.vorher(server);
    auto p = DervoImHintergrund({Pfad("a.bin")});
    // Runs the point's own predicate, which may wait further itself.
    ASSERT_TRUE(warteBis([&] { return punkt.erreicht(server); }));
    p->Signal(SIGKILL);
    p->Warte();
    punkt.danach(server);
    setzeFortUndPruefe(server, {daten});
    EXPECT_FALSE(std::filesystem::exists(Pfad(".config/dervo/credentials.json.tmp815")));
    frischesHome();
  }

  // Killed while packing: the archive being written is held by its process and goes with the next run.
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  // 40 MiB (41943040 bytes) of random data, so that packing lasts long enough to kill the process
  // while the archive is being written.
  Schreibe("gross/zufall.bin", Zufallsbytes(40 << 20));
  auto p = DervoImHintergrund({Pfad("gross")});
  ASSERT_TRUE(warteBis([&] { return !Archive().empty() && std::filesystem::file_size(Archive()[0]) > 0; }));
  p->Signal(SIGKILL);
  p->Warte();
  ASSERT_EQ(Archive().size(), 1u);
  Ergebnis r = Dervo({"resume"});
  // No state was written, so the resume has nothing to take up, yet its run sweeps the dead
  // process's archive.
  EXPECT_EQ(r.err, "Es gibt keinen unterbrochenen Upload.\n");
  EXPECT_TRUE(CacheLeer());
  Schreibe("klein/a.txt", "a");
  // A new push after the kill still succeeds and leaves the cache empty.
  Ergebnis neu = Dervo({"-q", Pfad("klein")});
  EXPECT_EQ(neu.code, 0) << neu.err;
  EXPECT_TRUE(CacheLeer());
}

// A resume started while the first dervo sends the same push must step aside with exit 0, and the
// first push still sends each of the five chunks once.
TEST_F(AbbruchE2E, AResumeLeavesAPushAloneThatAnotherDervoIsSending) {
  Devserver server({"--auto-approve", "--chunk-size", "1000"});
  MeldeAn(server);
  const std::string daten = Zufallsbytes(5000);
  Schreibe("a.bin", daten);
  verzoegere(server, "/api/uploads/", 1500);
  auto p = DervoImHintergrund({Pfad("a.bin")});
  ASSERT_TRUE(warteBis([&] { return stateDa(); }));
  const std::string id = (*LeseState())["pushId"];
  Ergebnis r = Dervo({"resume"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Push " + id + " wird gerade von einem anderen dervo hochgeladen.\n");
  EXPECT_EQ(r.aus, "");
  Ergebnis push = p->Warte();
  ASSERT_EQ(push.code, 0) << push.err;
  EXPECT_EQ(anfragen(server, "PUT /api/uploads/*/chunks/*"), 5);  // every chunk exactly once
  EXPECT_EQ(LadeAlleHerunter(push.aus.substr(0, push.aus.size() - 1)), std::vector<std::string>{daten});
  EXPECT_TRUE(CacheLeer());
}

TEST_F(AbbruchE2E, TheSweepRemovesOnlyLeftoversOfDeadProcesses) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "a");
  const std::string archive = CacheOrdner() + "/archives/";
  // An unheld archive, one held by a lock, a file of another name, and temporary files of a state
  // and of the config.
  Schreibe(".cache/dervo/archives/dervo-1.tar.gz", "verwaist");
  Schreibe(".cache/dervo/archives/dervo-2.tar.gz", "gehalten");
  Schreibe(".cache/dervo/archives/notizen.txt", "nicht unseres");
  Schreibe(".cache/dervo/uploads/x.json.tmp77", "halb");
  Schreibe(".config/dervo/config.json.tmp12", "halb");
  // An exclusive flock on dervo-2 stands for a live process still writing it.
  dervo::Fd halter(::open((archive + "dervo-2.tar.gz").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(halter.Get(), LOCK_EX), 0);  // as a living dervo holds the archive it writes

  // While a state file cannot be read, nothing is swept.
  Schreibe(".cache/dervo/uploads/kaputt.json", "{");
  // With an unreadable state present, neither the orphaned archive nor the temporary config file
  // is touched.
  ASSERT_EQ(Dervo({"-q", Pfad("a.txt")}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(archive + "dervo-1.tar.gz"));
  EXPECT_TRUE(std::filesystem::exists(Pfad(".config/dervo/config.json.tmp12")));

  std::filesystem::remove(Pfad(".cache/dervo/uploads/kaputt.json"));
  ASSERT_EQ(Dervo({"-q", Pfad("a.txt")}).code, 0);
  // Once every state can be read, unheld archives and temporary files go, while the locked archive
  // and the foreign name remain.
  EXPECT_FALSE(std::filesystem::exists(archive + "dervo-1.tar.gz"));
  EXPECT_TRUE(std::filesystem::exists(archive + "dervo-2.tar.gz"));
  EXPECT_TRUE(std::filesystem::exists(archive + "notizen.txt"));
  EXPECT_FALSE(std::filesystem::exists(Pfad(".cache/dervo/uploads/x.json.tmp77")));
  EXPECT_FALSE(std::filesystem::exists(Pfad(".config/dervo/config.json.tmp12")));
}

TEST_F(AbbruchE2E, AGeneratedEntryOutsideTheArchiveFolderIsNeverDeleted) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", "x");
  (void)server.Post("/__test/fault", R"({"kind":"drop","count":3})");
  ASSERT_EQ(Dervo({Pfad("ordner")}).code, 4);
  // A state that claims a file of the user's as its archive.
  Schreibe("wertvoll.txt", "nicht löschen");
  const std::string statePfad = StateDateien().at(0);
  Json j = Json::parse(Lies(statePfad));
  j["files"][0]["path"] = Pfad("wertvoll.txt");
  // Schreibe takes a path below the test home, so the home prefix is stripped.
  Schreibe(statePfad.substr(Pfad("").size()), j.dump(2));
  // The push is removed on the server, so the resume finds it unknown and discards the state.
  LoescheVonAnderswo(j["pushId"].get<std::string>());
  Ergebnis r = Dervo({"resume"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Der Server kennt diesen Push nicht mehr."));
  // The file the state claimed as its generated archive is left as it was.
  EXPECT_EQ(Lies("wertvoll.txt"), "nicht löschen");
}

}  // namespace
}  // namespace dervo::e2e
