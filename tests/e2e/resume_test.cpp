// `dervo resume` end to end, and the ways a push can end between its state file and its link.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/push_hilfen.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Adds to the push helpers a way to read a state file's push id and a wait for a state file to
// appear.
class ResumeE2E : public PushE2E {
 protected:
  // Reads the pushId field of a state file; nlohmann::json::parse throws if the text is not JSON.
  std::string pushIdAus(const std::string& statePfad) {
    return nlohmann::json::parse(Lies(statePfad))["pushId"].get<std::string>();
  }
  // Waits until the push has saved its state (it then talks to the server, which the test delays).
  bool warteAufState(std::chrono::seconds grenze = 60s) {
    // A steady clock, so changes of the wall clock neither shorten nor stretch the wait.
    auto ende = std::chrono::steady_clock::now() + grenze;
    while (std::chrono::steady_clock::now() < ende) {
      // Only names ending in .json count, so temporary files such as x.json.tmp123 are not taken
      // for a saved state.
      for (const auto& f : StateDateien()) {
        if (f.ends_with(".json")) return true;
      }
      // Polls every 10 ms and returns false once grenze (60 seconds by default) has passed.
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(ResumeE2E, TwoPushesAreContinuedInTheOrderOfTheirStateFiles) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "aaa");
  Schreibe("b.txt", "bbb");
  Schreibe("c.txt", "ccc");
  // Each interrupted push drops three chunk requests, ends with 4 and leaves one state file.
  UnterbrochenerPush(server, {"-n", "Bericht", Pfad("a.txt")});
  UnterbrochenerPush(server, {Pfad("b.txt"), Pfad("c.txt")});
  auto states = StateDateien();
  ASSERT_EQ(states.size(), 2u);

  // The test does not fix which state sorts first, so it looks for the one with a name field,
  // Bericht, to know the expected order.
  const std::string erster =
      nlohmann::json::parse(Lies(states[0])).contains("name") ? "Bericht" : "2 Dateien";
  const std::string zweiter = erster == "Bericht" ? "2 Dateien" : "Bericht";

  Ergebnis r = Dervo({"resume", "-q", "-s", "gibt-es-nicht"});
  ASSERT_EQ(r.code, 0) << r.err;
  // One line per push, in the byte order of the state files; --quiet keeps these lines, --server is unused.
  EXPECT_EQ(r.err, "Setze fort: " + erster + "\nSetze fort: " + zweiter + "\n");
  // Two links on standard output, one per line.
  EXPECT_EQ(std::count(r.aus.begin(), r.aus.end(), '\n'), 2);
  EXPECT_TRUE(CacheLeer());
}

TEST_F(ResumeE2E, APushTheServerForgotIsDroppedWithItsArchive) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/x.txt", "x");
  // A folder push leaves an archive next to its state.
  UnterbrochenerPush(server, {Pfad("ordner")});
  ASSERT_EQ(Archive().size(), 1u);
  // The delete runs with a different cache folder: the server forgets the push, while this cache's
  // state and archive stay.
  LoescheVonAnderswo(pushIdAus(StateDateien()[0]));

  Ergebnis r = Dervo({"resume"});
  // Exit code 0, because a push the server no longer knows is no failure; its state and archive
  // are removed.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Setze fort: ordner.tar.gz\nDer Server kennt diesen Push nicht mehr. Der Zwischenstand wurde "
            "entfernt.\n");
  EXPECT_EQ(r.aus, "");
  EXPECT_TRUE(CacheLeer());
}

TEST_F(ResumeE2E, AProfileThatNowPointsElsewhereIsSkippedWithoutAnyRequest) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "a");
  UnterbrochenerPush(server, {Pfad("a.txt")});
  // The profile keyed by host and port gets a server URL different from the one the push started
  // at.
  const std::string config = Pfad(".config/dervo/config.json");
  auto j = nlohmann::json::parse(Lies(config));
  const std::string profil = server.HostPort();
  j["profiles"][profil]["serverUrl"] = "https://" + profil;
  Schreibe(".config/dervo/config.json", j.dump(2));

  Ergebnis r = Dervo({"resume"});
  // Exit code 1 with a message naming both URLs; no request is sent and the state file stays.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Push " + pushIdAus(StateDateien()[0]) + " übersprungen: er wurde an " + server.Url() +
                       " begonnen, das Profil " + profil + " zeigt jetzt auf https://" + profil + ".\n");
  EXPECT_TRUE(Stats(server)["requests"].empty());
  EXPECT_EQ(StateDateien().size(), 1u);
}

TEST_F(ResumeE2E, ServerNamesAreShownWithoutControlCharacters) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  // The dev server keeps C1 controls in names: here CSI (U+009B), NEL (U+0085) and "ß" (whose bytes are
  // C3 9F).
  const std::string name =
      "a\xc2\x9b"
      "31m\xc2\x85\xc3\x9f.txt";
  // The file name itself carries the control characters.
  Schreibe(name, "a");
  UnterbrochenerPush(server, {Pfad(name)});
  Ergebnis r = Dervo({"resume"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Each C1 control becomes ?, while ß stays intact even though its second byte, 0x9F, lies in the
  // C1 byte range.
  EXPECT_THAT(r.err, StartsWith("Setze fort: a?31m?ß.txt\n"));
}

TEST_F(ResumeE2E, AFileChangedDuringThePushEndsItForGood) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "Anfang");
  (void)server.Post("/__test/fault", R"({"kind":"delay","prefix":"/api/uploads/","ms":1500})");
  arbeitsordner_ = home_.Pfad();
  // Runs in the background; the 1.5 s delay on upload requests leaves time to change the file
  // after the state is written and before its bytes are sent.
  auto p = DervoImHintergrund({"a.txt"});
  ASSERT_TRUE(warteAufState());
  // The longer content changes the file's size.
  Schreibe("a.txt", "Anfang und mehr");
  Ergebnis r = p->Warte();
  // Exit code 1 without the hint and an empty cache: this push cannot be resumed.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Die Datei \"a.txt\" wurde verändert, während sie hochgeladen wurde. Schicke sie neu.\n");
  EXPECT_TRUE(CacheLeer());
}

// A new modification time with the same size is judged by the bytes, hashed again: a `touch` changes
// nothing, one byte more or less of the same length ends the push for good.
TEST_F(ResumeE2E, ATouchedFileGoesOnAndAFileWithOtherBytesOfTheSameSizeEndsThePush) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  arbeitsordner_ = home_.Pfad();
  const std::string inhalt = Zufallsbytes(5000);
  // The first pass keeps the bytes and moves only the modification time; the second pass changes
  // one byte and keeps the size of 5000.
  for (bool gleicheBytes : {true, false}) {
    SCOPED_TRACE(gleicheBytes ? "touch" : "ein Byte anders");
    Schreibe("a.bin", inhalt);
    (void)server.Post("/__test/reset", "");
    (void)server.Post("/__test/fault", R"({"kind":"delay","prefix":"/api/uploads/","ms":1500})");
    auto p = DervoImHintergrund({"a.bin"});
    ASSERT_TRUE(warteAufState());
    if (!gleicheBytes) {
      std::string anders = inhalt;
      // XOR with 1 flips the lowest bit of the byte at offset 2500, so the byte changes but the
      // length does not.
      anders[2500] = static_cast<char>(anders[2500] ^ 1);
      Schreibe("a.bin", anders);
    }
    const auto jetzt = std::filesystem::last_write_time(Pfad("a.bin"));
    // Both passes move the modification time 2 s forward, so only the content can tell the cases
    // apart.
    std::filesystem::last_write_time(Pfad("a.bin"), jetzt + 2s);
    Ergebnis r = p->Warte();
    if (gleicheBytes) {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1)), std::vector<std::string>{inhalt});
      // The touched file finishes, and no push is deleted on the server.
      EXPECT_EQ(Stats(server)["requests"].value("DELETE /api/pushes/*", 0), 0);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err,
                "Die Datei \"a.bin\" wurde verändert, während sie hochgeladen wurde. Schicke sie neu.\n");
      // With other bytes, the push on the server is deleted exactly once.
      EXPECT_EQ(Stats(server)["requests"].value("DELETE /api/pushes/*", 0), 1);
    }
    // In both passes nothing is left in the cache.
    EXPECT_TRUE(CacheLeer());
  }
}

// A state file that cannot be read is named, in the order of the file names and before anything else, and
// stays for the user to look at; while it is there, no archive is swept.
TEST_F(ResumeE2E, DamagedStateFilesAreNamedAndKept) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "aaa");
  UnterbrochenerPush(server, {Pfad("a.txt")});
  // The valid state's text supplies the truncated copy below.
  const std::string text = Lies(StateDateien().at(0));
  const std::string ordner = CacheOrdner() + "/uploads/";
  // The prefixes a to e fix the sorted order that the expected messages follow.
  const std::vector<std::pair<std::string, std::string>> beschaedigt = {
      {"a-abgeschnitten.json", text.substr(0, text.size() / 2)},
      {"b-kein-json.json", "{nicht json"},
      {"c-falsche-typen.json", R"({"pushId":"x","files":"keine Liste"})"},
      {"d-ohne-kennung.json", R"({"server":"http://x","files":[]})"},
      {"e-leere-kennung.json", R"({"pushId":"","files":[]})"},
  };
  for (const auto& [name, inhalt] : beschaedigt)
    Schreibe(".cache/dervo/uploads/" + name, inhalt);
  // Names that are no state's stay silent.
  Schreibe(".cache/dervo/uploads/f.JSON", "{");
  Schreibe(".cache/dervo/uploads/g.json.tmp123", "{");
  // A folder named like a state is ignored as well.
  std::filesystem::create_directories(ordner + "h.json");
  // An archive that no state names; it must survive, because damaged states are present.
  Schreibe(".cache/dervo/archives/dervo-123.tar.gz", "von keinem Zwischenstand genannt");

  std::string zeilen;
  for (const auto& [name, inhalt] : beschaedigt)
    zeilen += "Der Zwischenstand \"" + ordner + name + "\" ist beschädigt und wird übergangen.\n";
  Ergebnis r = Dervo({"resume", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The damaged states are named first, then the valid one resumes.
  EXPECT_EQ(r.err, zeilen + "Setze fort: a.txt\n");
  EXPECT_EQ(LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1)), std::vector<std::string>{"aaa"});

  // A second run names them again, since each damaged file is left untouched.
  Ergebnis nochmal = Dervo({"resume"});
  EXPECT_EQ(nochmal.code, 0);
  EXPECT_EQ(nochmal.err, zeilen + "Es gibt keinen unterbrochenen Upload.\n");
  for (const auto& [name, inhalt] : beschaedigt)
    EXPECT_EQ(Lies(ordner + name), inhalt) << name;
  EXPECT_TRUE(std::filesystem::exists(CacheOrdner() + "/archives/dervo-123.tar.gz"));
}

TEST_F(ResumeE2E, AFileMissingAtSendTimeInterruptsAndResumesOnceItIsBack) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "Inhalt");
  (void)server.Post("/__test/fault", R"({"kind":"delay","prefix":"/api/uploads/","ms":1500})");
  arbeitsordner_ = home_.Pfad();
  auto p = DervoImHintergrund({"a.txt"});
  ASSERT_TRUE(warteAufState());
  // Renaming the file while the uploads are delayed makes opening it at send time fail.
  std::filesystem::rename(Pfad("a.txt"), Pfad("weg.txt"));
  Ergebnis r = p->Warte();
  // Exit code 4 with the hint: a missing file only interrupts the push, unlike a changed one.
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "Die Datei \"a.txt\" ließ sich nicht öffnen: open " + Pfad("a.txt") +
                       ": no such file or directory" + kHinweis);
  // No chunk request was sent.
  EXPECT_EQ(Stats(server)["requests"].value("PUT /api/uploads/*/chunks/*", 0), 0);

  // Once the file is back under its name, resume finishes with the original bytes.
  std::filesystem::rename(Pfad("weg.txt"), Pfad("a.txt"));
  (void)server.Post("/__test/reset", "");
  Ergebnis weiter = Dervo({"resume"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  EXPECT_EQ(LadeAlleHerunter(weiter.aus.substr(0, weiter.aus.size() - 1)),
            std::vector<std::string>{"Inhalt"});
}

}  // namespace
}  // namespace dervo::e2e
