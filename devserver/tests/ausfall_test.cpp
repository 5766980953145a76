// Faults that last a while: an outage of the whole server, and chunks held after their body arrived.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "devserver/tests/hilfen.hpp"

namespace dervo::devserver {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kTeilGroesse = 256 * 1024;

std::string teilNr(int nummer) {
  return std::string(kTeilGroesse, static_cast<char>('a' + nummer));
}

// Waits until `bedingung` holds; false after half a minute without it.
bool wartetBis(const std::function<bool()>& bedingung) {
  for (auto ende = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < ende;) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A server with the test interface and one push of two chunks, chunk 0 already stored.
struct AusfallPush {
  AusfallPush() : s(mitTestSchnittstelle()), kopf(s.anmelden()) {
    auto push = s.erstellePush(kopf, "f", teilNr(0) + teilNr(1));
    pushId = push["id"];
    uploadId = push["uploads"][0]["uploadId"];
    EXPECT_EQ(s.putChunk(uploadId, 0, teilNr(0), kopf)->status, 204);
  }
  static Einstellungen mitTestSchnittstelle() {
    Einstellungen o = kleineChunks(kTeilGroesse);
    o.testSchnittstelle = true;
    return o;
  }
  // Every kind of request dervo makes, and a share page; each result.
  std::vector<httplib::Result> alleArten() {
    std::vector<httplib::Result> r;
    r.push_back(s.client.Get("/api/uploads/" + uploadId, kopf));
    r.push_back(s.putChunk(uploadId, 1, teilNr(1), kopf));
    r.push_back(s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", ""));
    r.push_back(s.client.Post("/api/pushes/" + pushId + "/finalize", kopf, "", ""));
    r.push_back(s.postJson("/api/auth/refresh", {{"refreshToken", "x"}}));
    r.push_back(s.client.Get("/api/auth/me", kopf));
    r.push_back(s.client.Get("/s/" + pushId));
    return r;
  }
  std::vector<int> erhalten() {
    return json(s.client.Get("/api/uploads/" + uploadId, kopf))["receivedChunks"].get<std::vector<int>>();
  }

  LaufenderServer s;
  httplib::Headers kopf;
  std::string pushId;
  std::string uploadId;
};

// Without a status every request goes unanswered; the pushes are still there when the server is back, and
// the test interface answers all along.
TEST(Ausfall, CutsEveryRequestAndKeepsThePushes) {
  AusfallPush p;
  p.s.server.FalleAus(1h);
  for (const auto& res : p.alleArten())
    EXPECT_FALSE(res);
  auto stand = json(p.s.client.Get("/__test/outage"));
  EXPECT_EQ(stand["requests"], 7);
  EXPECT_GT(stand["remainingMs"].get<std::int64_t>(), 0);
  // Nothing reached a route.
  EXPECT_EQ(p.s.server.Zaehlerstand().Anfragen("PUT /api/uploads/*/chunks/*"), 1);

  p.s.server.FalleAus(0ms);
  EXPECT_EQ(p.erhalten(), std::vector<int>{0});
  EXPECT_EQ(p.s.putChunk(p.uploadId, 1, teilNr(1), p.kopf)->status, 204);
  EXPECT_EQ(p.s.client.Post("/api/uploads/" + p.uploadId + "/complete", p.kopf, "", "")->status, 204);
  EXPECT_EQ(p.s.client.Post("/api/pushes/" + p.pushId + "/finalize", p.kopf, "", "")->status, 200);
  EXPECT_EQ(json(p.s.client.Get("/__test/outage"))["remainingMs"], 0);
}

// With a status every request is refused with it, a chunk's body read first: the connection stays usable
// and nothing is stored.
TEST(Ausfall, RefusesWithAStatusOverTheSameConnection) {
  AusfallPush p;
  p.s.server.FalleAus(1h, 503);
  for (const auto& res : p.alleArten()) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json(res)["error"], "service_unavailable");
  }
  EXPECT_EQ(p.s.server.Zaehlerstand().verbindungen, 1);
  p.s.server.FalleAus(0ms);
  EXPECT_EQ(p.erhalten(), std::vector<int>{0});
}

// An outage ends by itself when its time is up.
TEST(Ausfall, EndsWhenItsTimeIsUp) {
  AusfallPush p;
  p.s.server.FalleAus(300ms, 503);
  EXPECT_TRUE(wartetBis([&] { return json(p.s.client.Get("/__test/outage"))["remainingMs"] == 0; }));
  auto res = p.s.client.Get("/api/auth/me", p.kopf);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(Ausfall, SetThroughTheTestInterfaceAndEndedByAReset) {
  AusfallPush p;
  auto setze = [&](const std::string& rumpf) {
    auto res = p.s.client.Post("/__test/outage", rumpf, "application/json");
    return res ? res->status : -1;
  };
  ASSERT_EQ(setze(R"({"ms":3600000,"status":502,"error":"bad_gateway"})"), 204);
  auto res = p.s.client.Get("/api/auth/me", p.kopf);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(json(res)["error"], "bad_gateway");
  EXPECT_EQ(json(p.s.client.Get("/__test/outage"))["requests"], 1);
  ASSERT_EQ(setze(R"({"ms":0})"), 204);
  EXPECT_EQ(p.s.client.Get("/api/auth/me", p.kopf)->status, 200);

  ASSERT_EQ(setze(R"({"ms":3600000})"), 204);
  EXPECT_FALSE(p.s.client.Get("/api/auth/me", p.kopf));
  ASSERT_EQ(p.s.client.Post("/__test/reset", "", "")->status, 204);
  EXPECT_EQ(p.s.client.Get("/api/auth/me", p.kopf)->status, 200);

  for (const char* falsch : {"", "{}", R"({"ms":-1})", R"({"ms":"1s"})", R"({"ms":10,"status":42})",
                             R"({"ms":10,"status":"503"})", R"({"ms":10,"error":5})"}) {
    EXPECT_EQ(setze(falsch), 400) << falsch;
  }
  EXPECT_EQ(p.s.client.Get("/api/auth/me", p.kopf)->status, 200);
}

// A held chunk's bytes have all arrived while it is not accepted: the server counted them, its status
// does not list the chunk, and the client has no answer. Released, it is stored and answered.
TEST(Halten, AChunkWaitsAfterItsBodyUntilReleased) {
  AusfallPush p;
  p.s.server.SetzeZurueck();  // the byte counter starts here
  p.s.server.HalteChunks(1, 1);
  auto antwort = std::async(std::launch::async, [&] {
    httplib::Client eigener(p.s.server.BasisUrl());
    auto res = eigener.Put("/api/uploads/" + p.uploadId + "/chunks/1", p.kopf, teilNr(1),
                           "application/octet-stream");
    return res ? res->status : -1;
  });
  ASSERT_TRUE(wartetBis([&] { return p.s.server.GehalteneChunks() == 1; }));
  std::int64_t angekommen = 0;
  for (const auto& [zehntel, bytes] : p.s.server.Zaehlerstand().chunkBytesProZehntel)
    angekommen += bytes;
  EXPECT_EQ(angekommen, kTeilGroesse);
  EXPECT_EQ(p.erhalten(), std::vector<int>{0});
  EXPECT_EQ(antwort.wait_for(0s), std::future_status::timeout);
  // Other chunks pass.
  EXPECT_EQ(p.s.putChunk(p.uploadId, 0, teilNr(0), p.kopf)->status, 204);

  p.s.server.GibChunksFrei();
  EXPECT_EQ(antwort.get(), 204);
  EXPECT_EQ(p.erhalten(), (std::vector<int>{0, 1}));
  EXPECT_EQ(p.s.server.GehalteneChunks(), 0);
  // Used up: the next one passes.
  EXPECT_EQ(p.s.putChunk(p.uploadId, 1, teilNr(1), p.kopf)->status, 204);
}

// Neither a reset nor the server's end waits for a held chunk.
TEST(Halten, ResetAndStopLetGo) {
  for (bool stoppen : {false, true}) {
    SCOPED_TRACE(stoppen);
    AusfallPush p;
    p.s.server.HalteChunks(2);
    auto antwort = std::async(std::launch::async, [&] {
      httplib::Client eigener(p.s.server.BasisUrl());
      return static_cast<bool>(eigener.Put("/api/uploads/" + p.uploadId + "/chunks/1", p.kopf, teilNr(1),
                                           "application/octet-stream"));
    });
    ASSERT_TRUE(wartetBis([&] { return p.s.server.GehalteneChunks() == 1; }));
    if (stoppen) {
      p.s.server.Stoppe();
      static_cast<void>(antwort.get());
      continue;
    }
    p.s.server.SetzeZurueck();
    EXPECT_TRUE(antwort.get());
    // The reset cleared the setting too.
    EXPECT_EQ(p.s.putChunk(p.uploadId, 1, teilNr(1), p.kopf)->status, 204);
  }
}

TEST(Halten, SetAndReleasedThroughTheTestInterface) {
  AusfallPush p;
  ASSERT_EQ(p.s.client.Post("/__test/hold", R"({"chunk":1})", "application/json")->status, 204);
  EXPECT_EQ(json(p.s.client.Get("/__test/hold"))["held"], 0);
  auto antwort = std::async(std::launch::async, [&] {
    httplib::Client eigener(p.s.server.BasisUrl());
    auto res = eigener.Put("/api/uploads/" + p.uploadId + "/chunks/1", p.kopf, teilNr(1),
                           "application/octet-stream");
    return res ? res->status : -1;
  });
  ASSERT_TRUE(wartetBis([&] { return json(p.s.client.Get("/__test/hold"))["held"] == 1; }));
  ASSERT_EQ(p.s.client.Post("/__test/release", "", "")->status, 204);
  EXPECT_EQ(antwort.get(), 204);
  for (const char* falsch : {"[]", R"({"count":"2"})", R"({"chunk":-5})", R"({"chunk":1.5})"})
    EXPECT_EQ(p.s.client.Post("/__test/hold", falsch, "application/json")->status, 400) << falsch;
}

}  // namespace
}  // namespace dervo::devserver
