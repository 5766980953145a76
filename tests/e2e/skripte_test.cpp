// What scripts use on a push and a resume: a bandwidth limit for all chunks together, measured where the
// bytes arrive, and the push's summary as one JSON line.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

#include "e2e/push_hilfen.hpp"

namespace dervo::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kRate = 256 * 1024;
constexpr std::int64_t kStueck = 64 * 1024;

class SkripteE2E : public PushE2E {
 protected:
  // The most bytes of chunk bodies that arrived within any 2 seconds (20 tenths in a row).
  static std::int64_t meisteIn2Sekunden(Devserver& server) {
    std::map<std::int64_t, std::int64_t> zehntel;
    const Json stats = Stats(server);
    for (const auto& [k, v] : stats["chunkBytesPer100ms"].items())
      zehntel[std::stoll(k)] = v.get<std::int64_t>();
    std::int64_t meiste = 0;
    for (const auto& [start, _] : zehntel) {
      std::int64_t summe = 0;
      for (auto it = zehntel.lower_bound(start); it != zehntel.end() && it->first < start + 20; ++it)
        summe += it->second;
      meiste = std::max(meiste, summe);
    }
    return meiste;
  }
  static std::int64_t gesamt(Devserver& server) {
    std::int64_t summe = 0;
    const Json stats = Stats(server);
    for (const auto& [k, v] : stats["chunkBytesPer100ms"].items())
      summe += v.get<std::int64_t>();
    return summe;
  }
};

// One chunk on one connection, four chunks at once, and chunks sent again after a server error: the limit
// holds for all of them together, and the push takes at least as long as the limit demands.
TEST_F(SkripteE2E, TheRateLimitHoldsForAllChunksTogetherAndForRetries) {
  const std::string daten = Zufallsbytes(1 << 20);
  struct Fall {
    std::string name;
    std::string chunkGroesse;
    std::string stoerung;  // a fault set before the push, or ""
  };
  for (const Fall& f : {Fall{"ein Teil", "2097152", ""}, Fall{"vier zugleich", "65536", ""},
                        Fall{"mit Wiederholungen", "65536",
                             R"({"kind":"fail","count":2,"status":503,"route":"chunk","chunk":3})"}}) {
    SCOPED_TRACE(f.name);
    std::filesystem::remove_all(Pfad(".config"));  // each case logs in to its own server
    Devserver server({"--auto-approve", "--chunk-size", f.chunkGroesse});
    MeldeAn(server);
    Schreibe("a.bin", daten);
    (void)server.Post("/__test/reset", "");  // the byte count starts here
    if (!f.stoerung.empty()) {
      ASSERT_EQ(server.Post("/__test/fault", f.stoerung).first, 204);
    }
    const auto start = std::chrono::steady_clock::now();
    Ergebnis r = Dervo({"-q", "--limit-rate", "256k", Pfad("a.bin")});
    const auto dauer = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1)), std::vector<std::string>{daten});
    EXPECT_GE(dauer, std::chrono::duration<double>(static_cast<double>((1 << 20) - kStueck) / kRate));
    EXPECT_LE(meisteIn2Sekunden(server), static_cast<std::int64_t>(1.1 * 2 * kRate) + kStueck);
    if (!f.stoerung.empty()) {
      EXPECT_GT(gesamt(server), 1 << 20);  // the refused attempts were sent too
    }
  }
}

TEST_F(SkripteE2E, AResumeKeepsTheLimitAndUnusableRatesAreRefusedBeforeAnything) {
  Devserver server({"--auto-approve", "--chunk-size", "65536"});
  MeldeAn(server);
  const std::string daten = Zufallsbytes(768 * 1024);
  Schreibe("a.bin", daten);
  (void)server.Post("/__test/reset", "");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", "0", Pfad("a.bin")},
                                               {"--limit-rate=", Pfad("a.bin")},
                                               {"-l", "1.5M", "-"},
                                               {"resume", "-l", "2MB"}}) {
    Ergebnis r = Dervo(args, "nicht gelesen");
    EXPECT_EQ(r.code, 2) << args[args.size() - 1];
    EXPECT_THAT(r.err, ::testing::StartsWith("Mit der Rate "));
    EXPECT_THAT(r.err,
                ::testing::HasSubstr(" kann ich nichts anfangen. Erwartet werden Werte wie 500k, 2M oder "
                                     "1G (Bytes pro Sekunde).\n"));
  }
  EXPECT_TRUE(Stats(server)["requests"].empty());
  EXPECT_TRUE(CacheLeer());

  (void)server.Post("/__test/fault", R"({"kind":"drop","count":3,"chunk":0})");
  ASSERT_EQ(Dervo({Pfad("a.bin")}).code, 4);
  (void)server.Post("/__test/reset", "");
  const auto start = std::chrono::steady_clock::now();
  Ergebnis r = Dervo({"resume", "-q", "-l", "256k"});
  const auto dauer = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.code, 0) << r.err;
  const std::int64_t gesendet = gesamt(server);
  EXPECT_GE(dauer, std::chrono::duration<double>(static_cast<double>(gesendet - kStueck) / kRate));
  EXPECT_LE(meisteIn2Sekunden(server), static_cast<std::int64_t>(1.1 * 2 * kRate) + kStueck);
  EXPECT_EQ(LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1)), std::vector<std::string>{daten});
}

// A push's limit is saved in its state: a resume without -l sends at that rate, measured where the bytes
// arrive. A resume with -l saves its rate into the state instead, and -l none removes it.
TEST_F(SkripteE2E, AResumeSendsAtTheRateThePushSaved) {
  Devserver server({"--auto-approve", "--chunk-size", "65536"});
  MeldeAn(server);
  const std::string daten = Zufallsbytes(768 * 1024);
  Schreibe("a.bin", daten);
  auto gespeicherteRate = [&]() -> Json {
    const auto dateien = StateDateien();
    if (dateien.size() != 1) return "kein Zustand";
    return Json::parse(Lies(dateien[0])).value("limitRate", Json());
  };
  // Interrupted at the first request of the file, the status: no chunk is sent.
  auto unterbrich = [&](const std::vector<std::string>& args) {
    (void)server.Post("/__test/fault", R"({"kind":"drop","count":3,"route":"status"})");
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 4) << r.err;
    (void)server.Post("/__test/reset", "");
  };

  unterbrich({"-l", "256k", Pfad("a.bin")});
  EXPECT_EQ(gespeicherteRate(), kRate);
  const auto start = std::chrono::steady_clock::now();
  Ergebnis r = Dervo({"resume", "-q"});
  const auto dauer = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.code, 0) << r.err;
  const std::int64_t gesendet = gesamt(server);
  EXPECT_EQ(gesendet, 768 * 1024);
  EXPECT_GE(dauer, std::chrono::duration<double>(static_cast<double>(gesendet - kStueck) / kRate));
  EXPECT_LE(meisteIn2Sekunden(server), static_cast<std::int64_t>(1.1 * 2 * kRate) + kStueck);
  EXPECT_EQ(LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1)), std::vector<std::string>{daten});

  // Each resume is interrupted again, so that its state stays to be read.
  unterbrich({"-l", "256k", Pfad("a.bin")});
  unterbrich({"resume", "-l", "2M"});
  EXPECT_EQ(gespeicherteRate(), 2 << 20);
  unterbrich({"resume", "-l", "none"});
  EXPECT_EQ(gespeicherteRate(), Json());
  unterbrich({"resume"});
  EXPECT_EQ(gespeicherteRate(), Json());
  ASSERT_EQ(Dervo({"resume", "-q"}).code, 0);
  unterbrich({"-l", "none", Pfad("a.bin")});
  EXPECT_EQ(gespeicherteRate(), Json());
}

// Instead of the link, the push's summary as the server describes it: one compact line per push, with the
// API's keys, a missing expiry as null, a name with control characters byte for byte.
TEST_F(SkripteE2E, PushAndResumeWriteTheSummaryAsOneJsonLine) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("a.txt", "a");
  const std::string heikel = "Zeile\neins\t\x01\x1b[31m \"Größe\" <&>";
  Ergebnis r = Dervo({"--json", "-e", "never", "-n", heikel, Pfad("a.txt")});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(std::count(r.aus.begin(), r.aus.end(), '\n'), 1) << r.aus;
  EXPECT_EQ(std::count(r.aus.begin(), r.aus.end(), ' '), 2) << "Blanks only inside the name: " << r.aus;
  EXPECT_THAT(r.err, ::testing::HasSubstr("Gültig:   unbegrenzt"));  // standard error as without --json
  const auto zeile = nlohmann::ordered_json::parse(r.aus);
  std::vector<std::string> namen;
  for (const auto& [k, v] : zeile.items())
    namen.push_back(k);
  EXPECT_EQ(namen, (std::vector<std::string>{"id", "url", "name", "totalSize", "fileCount", "expiresAt",
                                             "burnAfterAccess", "downloadCount", "createdAt"}));
  EXPECT_EQ(zeile["name"], heikel);
  EXPECT_TRUE(zeile["expiresAt"].is_null());
  EXPECT_EQ(zeile["totalSize"], 1);
  EXPECT_EQ(zeile["fileCount"], 1);
  EXPECT_EQ(zeile["burnAfterAccess"], false);
  EXPECT_THAT(zeile["createdAt"].get<std::string>(), ::testing::MatchesRegex("....-..-..T..:..:..Z"));
  EXPECT_EQ(LadeAlleHerunter(zeile["url"].get<std::string>()), std::vector<std::string>{"a"});
  EXPECT_EQ(r.aus.find("token"), std::string::npos);

  // Two interrupted pushes resumed: two lines, each the summary of its push.
  Schreibe("b.txt", "b");
  for (const char* datei : {"a.txt", "b.txt"}) {
    (void)server.Post("/__test/fault", R"({"kind":"drop","count":3})");
    ASSERT_EQ(Dervo({"-b", "-e", "2d", Pfad(datei)}).code, 4);
    (void)server.Post("/__test/reset", "");
  }
  Ergebnis weiter = Dervo({"resume", "--json", "-q"});
  ASSERT_EQ(weiter.code, 0) << weiter.err;
  std::vector<Json> zeilen;
  for (std::size_t a = 0, e; (e = weiter.aus.find('\n', a)) != std::string::npos; a = e + 1)
    zeilen.push_back(Json::parse(weiter.aus.substr(a, e - a)));
  ASSERT_EQ(zeilen.size(), 2u) << weiter.aus;
  for (const Json& z : zeilen) {
    EXPECT_EQ(z["burnAfterAccess"], true);
    EXPECT_TRUE(z["expiresAt"].is_string());
    EXPECT_TRUE(z["name"].is_null());
  }
  EXPECT_NE(zeilen[0]["id"], zeilen[1]["id"]);
}

}  // namespace
}  // namespace dervo::e2e
