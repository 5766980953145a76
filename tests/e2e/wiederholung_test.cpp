// --retry-for: a push goes on through an outage of the server (the dev server's outage fault; the server and
// its pushes stay), gives up with the resume hint when the time is used up, ends at once on a signal while
// it waits, and refuses an unusable time before anything is read.
#include <gmock/gmock.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <thread>

#include "e2e/push_hilfen.hpp"
#include "support/pty.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One wait of a round, as standard error shows it without a terminal.
const std::regex kWarteZeile(
    "Verbindung unterbrochen: .+\\. Neuer Versuch in 0:[0-5][0-9] \\(bis [0-2][0-9]:[0-5][0-9]\\)\\.");

class WiederholungE2E : public PushE2E {
 protected:
  static constexpr std::int64_t kTeil = 64 * 1024;

  void SetUp() override {
    MeldeAn(server_);
    daten_ = Zufallsbytes(16 * kTeil);
    Schreibe("a.bin", daten_);
  }
  // An outage of `ms` from now: every request is refused with `status`, or cut off without an answer.
  void fallAus(int ms, std::optional<int> status = {}) {
    Json j{{"ms", ms}};
    if (status) j["status"] = *status;
    ASSERT_EQ(server_.Post("/__test/outage", j.dump()).first, 204);
  }
  int anfragenImAusfall() { return Json::parse(server_.Get("/__test/outage").second)["requests"]; }
  // Starts the outage once the push has some chunks through: it falls in the middle of the push.
  std::jthread fallAusMittendrin(int ms, std::optional<int> status = {}) {
    return std::jthread([this, ms, status] {
      for (auto ende = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < ende;) {
        auto s = LeseState();
        if (s && (*s)["files"][0]["done"].size() >= 3) break;
        std::this_thread::sleep_for(10ms);
      }
      fallAus(ms, status);
    });
  }
  static std::vector<std::string> zeilen(const std::string& text) {
    std::vector<std::string> z;
    std::istringstream ein(text);
    for (std::string zeile; std::getline(ein, zeile);)
      z.push_back(zeile);
    return z;
  }
  void pruefeLink(const std::string& aus) {
    ASSERT_THAT(aus, ::testing::StartsWith(server_.Url() + "/s/"));
    EXPECT_EQ(LadeAlleHerunter(aus.substr(0, aus.size() - 1)), std::vector<std::string>{daten_});
    EXPECT_TRUE(CacheLeer());
  }

  Devserver server_{{"--auto-approve", "--chunk-size", std::to_string(kTeil)}};
  std::string daten_;
};

// On a terminal of 80 columns: the wait on the status line, counting down, never wider than 79 columns, and
// gone when the push goes on; then the link to exactly the bytes.
TEST_F(WiederholungE2E, AnOutageOf20sInTheMiddleIsSurvivedWith2m) {
  auto ausfall = fallAusMittendrin(20000);
  std::vector<std::string> argv{DERVO_BIN, "--retry-for", "2m", "-l", "256k", Pfad("a.bin")};
  Ergebnis r = testhilfe::FuehreMitPty(argv, Umgebung(), "", "", 120s, 80);
  ausfall.join();
  ASSERT_EQ(r.code, 0) << r.err;
  pruefeLink(r.aus);
  EXPECT_GT(anfragenImAusfall(), 0);

  EXPECT_THAT(r.err, HasSubstr("\rVerbindung unterbrochen: "));
  EXPECT_THAT(r.err, HasSubstr("Neuer Versuch in 0:05 (bis "));
  EXPECT_THAT(r.err, HasSubstr("Neuer Versuch in 0:04 (bis "));  // it counts down
  // Rounds 1 to 3 fail within the outage: the waits double.
  EXPECT_THAT(r.err, HasSubstr("Neuer Versuch in 0:10 (bis "));
  std::string ohneLoeschen = std::regex_replace(r.err, std::regex("\x1b\\[K"), "");
  for (const std::string& stueck : zeilen(std::regex_replace(ohneLoeschen, std::regex("\r"), "\n"))) {
    std::size_t zeichen = 0;
    for (unsigned char c : stueck)
      zeichen += (c & 0xC0) != 0x80;
    EXPECT_LE(zeichen, 79u) << stueck;
  }
  // The last wait's line was erased before the bar of the next round: the validity stands on its own.
  EXPECT_THAT(r.err, HasSubstr("\nGültig:   "));
}

// Without a terminal: one line per round. When the time is used up, the last cause with the resume hint
// and exit code 4; the state stays, and `dervo resume` finishes the push once the server is back.
TEST_F(WiederholungE2E, WhenTheTimeIsUsedUpThePushEndsAsInterruptedAndCanBeResumed) {
  auto ausfall = fallAusMittendrin(20000, 503);
  Ergebnis r = Dervo({"--retry-for", "10s", "-l", "256k", Pfad("a.bin")});
  ausfall.join();
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.aus, "");
  EXPECT_TRUE(r.err.ends_with("Der Server ist gerade nicht erreichbar (Test)." + kHinweis)) << r.err;
  const auto z = zeilen(r.err);
  ASSERT_GE(z.size(), 4u) << r.err;
  std::size_t runden = 0;
  while (runden < z.size() && std::regex_match(z[runden], kWarteZeile))
    ++runden;
  EXPECT_GE(runden, 1u) << r.err;
  EXPECT_THAT(z[0], HasSubstr("Neuer Versuch in 0:05 (bis "));
  // After the waits only the final message: the cause, an empty line and the hint.
  EXPECT_EQ(z.size(), runden + 3) << r.err;
  ASSERT_TRUE(LeseState().has_value());
  EXPECT_GE((*LeseState())["files"][0]["done"].size(), 3u);

  fallAus(0);
  Ergebnis weiter = Dervo({"resume", "-q"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  pruefeLink(weiter.aus);
}

// A signal while it waits ends the run at once with the signal's code: no further round reaches the
// server, and the state stays for `dervo resume`.
TEST_F(WiederholungE2E, ASignalWhileWaitingEndsTheRunAtOnce) {
  auto ausfall = fallAusMittendrin(600000);
  auto push = DervoImHintergrund({"--retry-for", "2m", "-l", "256k", Pfad("a.bin")});
  ausfall.join();
  ASSERT_TRUE(push->WarteAufFehlerText("Neuer Versuch in 0:05")) << push->Err();
  int anfragen = anfragenImAusfall();
  push->Signal(SIGTERM);
  Ergebnis r = push->Warte();
  EXPECT_EQ(r.code, 128 + SIGTERM);
  EXPECT_TRUE(r.err.ends_with("Abgebrochen." + kHinweis)) << r.err;
  EXPECT_EQ(anfragenImAusfall(), anfragen);
  ASSERT_TRUE(LeseState().has_value());

  // The third wait of a resume is 20 s: it ends far sooner than that.
  auto resume = DervoImHintergrund({"resume", "--retry-for", "2m"});
  ASSERT_TRUE(resume->WarteAufFehlerText("Neuer Versuch in 0:20", 60s)) << resume->Err();
  anfragen = anfragenImAusfall();
  resume->Signal(SIGINT);
  r = resume->Warte(10s);
  EXPECT_EQ(r.code, 128 + SIGINT);
  EXPECT_TRUE(r.err.ends_with("Abgebrochen." + kHinweis)) << r.err;
  EXPECT_EQ(anfragenImAusfall(), anfragen);
  EXPECT_TRUE(LeseState().has_value());

  fallAus(0);
  Ergebnis weiter = Dervo({"resume", "-q"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  pruefeLink(weiter.aus);
}

// A completion and a finalize answered with 503 are tried again too; the second wait is twice the first,
// since no chunk was accepted in between.
TEST_F(WiederholungE2E, TheCompletionAndTheFinalizeAreTriedAgainToo) {
  for (const char* route : {"complete", "finalize"}) {
    ASSERT_EQ(server_
                  .Post("/__test/fault",
                        Json{{"kind", "fail"}, {"count", 1}, {"status", 503}, {"route", route}}.dump())
                  .first,
              204);
  }
  Ergebnis r = Dervo({"--retry-for", "1m", Pfad("a.bin")});
  ASSERT_EQ(r.code, 0) << r.err;
  pruefeLink(r.aus);
  const auto z = zeilen(r.err);
  ASSERT_EQ(z.size(), 4u) << r.err;
  EXPECT_TRUE(std::regex_match(z[0], kWarteZeile)) << z[0];
  EXPECT_THAT(z[0], HasSubstr("Neuer Versuch in 0:05 (bis "));
  EXPECT_TRUE(std::regex_match(z[1], kWarteZeile)) << z[1];
  EXPECT_THAT(z[1], HasSubstr("Neuer Versuch in 0:10 (bis "));
  EXPECT_EQ(z[2], "");
  EXPECT_THAT(z[3], ::testing::StartsWith("Gültig:   "));
  const Json anfragen = Stats(server_)["requests"];
  EXPECT_EQ(anfragen.value("POST /api/uploads/*/complete", 0), 2);
  EXPECT_EQ(anfragen.value("POST /api/pushes/*/finalize", 0), 2);
  EXPECT_EQ(anfragen.value("PUT /api/uploads/*/chunks/*", 0), 16);  // no chunk twice
}

// Not retried: a refusal below 500 ends the push at once, as without --retry-for.
TEST_F(WiederholungE2E, ARefusalBelow500IsNotRetried) {
  auto ausfall = fallAusMittendrin(600000, 409);
  Ergebnis r = Dervo({"--retry-for", "2m", "-l", "256k", Pfad("a.bin")});
  ausfall.join();
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Verbindung unterbrochen")));
  EXPECT_TRUE(r.err.ends_with("Der Server ist gerade nicht erreichbar (Test)." + kHinweis)) << r.err;
  fallAus(0);
  Ergebnis weiter = Dervo({"resume", "-q"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  pruefeLink(weiter.aus);
}

class DauerE2E : public PushE2E {};

TEST_F(DauerE2E, AnUnusableTimeIsRefusedBeforeAnything) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  (void)server.Post("/__test/reset", "");
  struct Fall {
    std::vector<std::string> args;
    std::string wert;
  };
  const Fall faelle[] = {
      {{"--retry-for", "0s", "-"}, "0s"},        {{"--retry-for=30", "-"}, "30"},
      {{"--retry-for", "1d", "-"}, "1d"},        {{"--retry-for", "25h", "-"}, "25h"},
      {{"--retry-for", "1441m", "-"}, "1441m"},  {{"--retry-for=", "-"}, ""},
      {{"--retry-for", "1.5h", "-"}, "1.5h"},    {{"resume", "--retry-for", "10M"}, "10M"},
      {{"resume", "--retry-for", " 5m"}, " 5m"},
  };
  for (const Fall& f : faelle) {
    Ergebnis r = Dervo(f.args, "nicht gelesen");
    EXPECT_EQ(r.code, 2) << f.wert;
    EXPECT_EQ(r.err, "Mit der Dauer \"" + f.wert +
                         "\" kann ich nichts anfangen. Erwartet werden Werte wie 30s, 10m oder 2h (höchstens "
                         "24h).\n");
    EXPECT_EQ(r.aus, "");
  }
  EXPECT_TRUE(Stats(server)["requests"].empty());
  EXPECT_TRUE(CacheLeer());
}

}  // namespace
}  // namespace dervo::e2e
