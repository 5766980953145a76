// Faults on the upload routes besides the chunk PUT, chunks stored without an answer, the per-chunk
// counter, and what a deleted push's uploads answer.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "devserver/tests/hilfen.hpp"

namespace dervo::devserver {
namespace {

// Passed to kleineChunks as the chunk size, so the 10 bytes of kInhalt split into chunks 0, 1 and
// 2.
constexpr std::int64_t kChunk = 4;
const std::string kInhalt = "abcdefghij";  // three chunks: 4, 4 and 2 bytes

// The substr start is n*4 and the length is clamped at the end: n = 2 starts at 8 and yields "ij".
// n = 3 yields an empty string, and any larger n throws std::out_of_range.
std::string teil(std::int64_t n) {
  return kInhalt.substr(static_cast<std::size_t>(n * kChunk), kChunk);
}

// A server with one push of kInhalt, logged in.
struct MitPush {
  // kopf is initialised from s.anmelden(), so s must stay declared before kopf. Members are built
  // in declaration order, not in the order of this list.
  explicit MitPush(Einstellungen o = kleineChunks(kChunk)) : s(std::move(o)), kopf(s.anmelden()) {
    auto push = s.erstellePush(kopf, "f", kInhalt);
    pushId = push["id"];
    uploadId = push["uploads"][0]["uploadId"];
  }
  // Sends all chunks and completes the upload, so that every route has its normal answer ready.
  void ladeHoch() {
    // An ASSERT failing here returns only from ladeHoch, not from the calling test. The caller
    // then goes on with a half-finished upload.
    for (std::int64_t n = 0; n < 3; ++n)
      ASSERT_EQ(s.putChunk(uploadId, static_cast<int>(n), teil(n), kopf)->status, 204);
    ASSERT_EQ(s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "")->status, 204);
  }
  // Each Route maps to its normal request on this fixture's upload or push. The GET of "/" after
  // the switch answers only Route values the switch does not list.
  httplib::Result frage(Route route, const httplib::Headers& k) {
    switch (route) {
      case Route::uploadStatus:
        return s.client.Get("/api/uploads/" + uploadId, k);
      case Route::completeUpload:
        return s.client.Post("/api/uploads/" + uploadId + "/complete", k, "", "");
      case Route::finalizePush:
        return s.client.Post("/api/pushes/" + pushId + "/finalize", k, "", "");
    }
    return s.client.Get("/");
  }
  // Reads the chunk numbers the server holds, through the status route with the valid header. So a
  // fault set on uploadStatus also hits this call.
  std::vector<int> erhalten() {
    return json(s.client.Get("/api/uploads/" + uploadId, kopf))["receivedChunks"].get<std::vector<int>>();
  }

  LaufenderServer s;
  httplib::Headers kopf;
  std::string pushId;
  std::string uploadId;
};

struct RoutenFall {
  const char* name;
  Route route;
  // After ladeHoch, complete can be repeated and still answers 204, and finalize answers 200.
  int normal;  // the status of the undisturbed answer
};

const RoutenFall kRouten[] = {
    {"status", Route::uploadStatus, 200},
    {"complete", Route::completeUpload, 204},
    {"finalize", Route::finalizePush, 200},
};

// Each route in turn gets a fresh server with two injected 503 answers. The first valid-token
// request after them must get the normal answer again.
TEST(RoutenStoerung, FailAnswersWithStatusAndCodeAfterTheTokenCheck) {
  for (const RoutenFall& fall : kRouten) {
    SCOPED_TRACE(fall.name);
    MitPush p;
    p.ladeHoch();
    p.s.server.ScheitereRoute(fall.route, 2, 503, "busy");
    // A refused token is answered first and uses up nothing.
    EXPECT_EQ(p.frage(fall.route, LaufenderServer::bearer("falsch"))->status, 401);
    for (int i = 0; i < 2; ++i) {
      auto res = p.frage(fall.route, p.kopf);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 503);
      EXPECT_EQ(json(res)["error"], "busy");
      EXPECT_FALSE(json(res)["message"].get<std::string>().empty());
    }
    // A third request gets the normal answer. So exactly two fails were used up, and the 401
    // before them used none.
    EXPECT_EQ(p.frage(fall.route, p.kopf)->status, fall.normal);
    // All five requests, the 401 and both 503s included, shared the one keep-alive connection.
    EXPECT_EQ(p.s.server.Zaehlerstand().verbindungen, 1);
  }
}

TEST(RoutenStoerung, DropCutsTheConnectionAfterTheFailsAreUsedUp) {
  for (const RoutenFall& fall : kRouten) {
    SCOPED_TRACE(fall.name);
    MitPush p;
    p.ladeHoch();
    // The drop is set before the fail, yet the fail answers first. The cut follows only once the
    // fail is used up.
    p.s.server.TrenneRoute(fall.route, 1);
    p.s.server.ScheitereRoute(fall.route, 1, 500, "kaputt");
    EXPECT_EQ(p.frage(fall.route, p.kopf)->status, 500);
    // A Result that converts to false means no response arrived at all.
    EXPECT_FALSE(p.frage(fall.route, p.kopf));
    EXPECT_EQ(p.frage(fall.route, p.kopf)->status, fall.normal);
    // The client had to connect anew after the cut.
    EXPECT_EQ(p.s.server.Zaehlerstand().verbindungen, 2);
  }
}

TEST(RoutenStoerung, DisturbedRequestsDoNothing) {
  MitPush p;
  for (std::int64_t n = 0; n < 3; ++n)
    ASSERT_EQ(p.s.putChunk(p.uploadId, static_cast<int>(n), teil(n), p.kopf)->status, 204);
  // Each fault here is set only after the previous one is used up. So both requests are disturbed
  // in turn and complete is still not done.
  p.s.server.TrenneRoute(Route::completeUpload, 1);
  EXPECT_FALSE(p.frage(Route::completeUpload, p.kopf));
  p.s.server.ScheitereRoute(Route::completeUpload, 1, 500, "kaputt");
  EXPECT_EQ(p.frage(Route::completeUpload, p.kopf)->status, 500);
  EXPECT_EQ(json(p.frage(Route::uploadStatus, p.kopf))["completed"], false);
  // A finalize that was cut did not finalise: the push still has no share page.
  ASSERT_EQ(p.frage(Route::completeUpload, p.kopf)->status, 204);
  p.s.server.TrenneRoute(Route::finalizePush, 1);
  EXPECT_FALSE(p.frage(Route::finalizePush, p.kopf));
  // The push's share token comes from the push list, whose first entry is this fixture's only
  // push.
  std::string token = json(p.s.client.Get("/api/pushes", p.kopf))[0]["token"];
  EXPECT_EQ(p.s.client.Get("/s/" + token)->status, 404);
  EXPECT_EQ(p.frage(Route::finalizePush, p.kopf)->status, 200);
  EXPECT_EQ(p.s.client.Get("/s/" + token)->status, 200);
}

TEST(RoutenStoerung, ResetClearsThemAndDelaysReachEveryRoute) {
  MitPush p;
  p.ladeHoch();
  for (const RoutenFall& fall : kRouten) {
    // Five fails and five drops per route would disturb every request below unless the reset
    // cleared them all.
    p.s.server.ScheitereRoute(fall.route, 5, 500, "x");
    p.s.server.TrenneRoute(fall.route, 5);
  }
  p.s.server.SetzeZurueck();
  for (const RoutenFall& fall : kRouten)
    EXPECT_EQ(p.frage(fall.route, p.kopf)->status, fall.normal) << fall.name;

  // A delay is a lower bound on the answer's time, which a slow machine only makes longer.
  const auto verzoegerung = std::chrono::milliseconds(150);
  // Prefix "/api/uploads/" covers the status and complete routes, and "/api/pushes/" covers
  // finalize. So every case in kRouten is delayed.
  p.s.server.Verzoegere("/api/uploads/", verzoegerung);
  p.s.server.Verzoegere("/api/pushes/", verzoegerung);
  for (const RoutenFall& fall : kRouten) {
    auto anfang = std::chrono::steady_clock::now();
    EXPECT_EQ(p.frage(fall.route, p.kopf)->status, fall.normal) << fall.name;
    EXPECT_GE(std::chrono::steady_clock::now() - anfang, verzoegerung) << fall.name;
  }
}

struct SpeichernFall {
  const char* name;
  // std::nullopt lets the fault hit any chunk. A number restricts it to that chunk.
  std::optional<std::int64_t> nurChunk;
  std::vector<bool> beantwortet;  // for chunks 0, 1, 2 sent in that order
};

TEST(SpeichereUndTrenne, StoresTheChunkButGivesNoAnswer) {
  for (const SpeichernFall& fall : {SpeichernFall{"jeder", std::nullopt, {false, true, true}},
                                    SpeichernFall{"nurTeil1", 1, {true, false, true}}}) {
    SCOPED_TRACE(fall.name);
    MitPush p;
    // The count is 1, so only the first matching chunk is stored without an answer.
    p.s.server.SpeichereUndTrenneChunks(1, fall.nurChunk);
    for (std::int64_t n = 0; n < 3; ++n) {
      auto res = p.s.putChunk(p.uploadId, static_cast<int>(n), teil(n), p.kopf);
      // For "jeder", chunk 0 is the one cut. For "nurTeil1", chunks 0 and 2 get answers and only
      // chunk 1 is cut.
      EXPECT_EQ(static_cast<bool>(res), fall.beantwortet[static_cast<std::size_t>(n)]) << n;
      if (res) {
        EXPECT_EQ(res->status, 204);
      }
    }
    EXPECT_EQ(p.erhalten(), (std::vector<int>{0, 1, 2}));
    // One cut forces one reconnect, so the total is two connections in both cases.
    EXPECT_EQ(p.s.server.Zaehlerstand().verbindungen, 2);
    // The cut request stopped counting as in flight before its client could send the next one.
    EXPECT_EQ(p.s.server.Zaehlerstand().maxChunksGleichzeitig, 1);
    // The dropped chunk counts as received: the file completes without sending it again.
    EXPECT_EQ(p.frage(Route::completeUpload, p.kopf)->status, 204);
  }
}

TEST(SpeichereUndTrenne, OtherChunkFaultsComeFirst) {
  MitPush p;
  // Both faults are set with a count of 1. The trace below shows the plain fail taking its turn
  // first.
  p.s.server.SpeichereUndTrenneChunks(1);
  p.s.server.ScheitereChunks(1, 503, "busy");
  EXPECT_EQ(p.s.putChunk(p.uploadId, 0, teil(0), p.kopf)->status, 503);
  // The 503 stored nothing.
  EXPECT_TRUE(p.erhalten().empty());
  // The drop-after-store fault stores chunk 0 and cuts the connection.
  EXPECT_FALSE(p.s.putChunk(p.uploadId, 0, teil(0), p.kopf));
  EXPECT_EQ(p.erhalten(), std::vector<int>{0});
  // A third send of the same chunk is accepted again with 204.
  EXPECT_EQ(p.s.putChunk(p.uploadId, 0, teil(0), p.kopf)->status, 204);
}

TEST(ChunkZaehler, CountsEveryArrivalPerUploadAndChunk) {
  MitPush p;
  std::string andererUpload = p.s.erstellePush(p.kopf, "g", kInhalt)["uploads"][0]["uploadId"];

  // One 500 for chunk 1 only, and one cut for chunk 2 only. Chunk 0 passes untouched both times.
  p.s.server.ScheitereChunks(1, 500, "x", 1);
  p.s.server.TrenneChunks(1, 2);
  EXPECT_EQ(p.s.putChunk(p.uploadId, 0, teil(0), p.kopf)->status, 204);
  EXPECT_EQ(p.s.putChunk(p.uploadId, 0, teil(0), p.kopf)->status, 204);
  EXPECT_EQ(p.s.putChunk(p.uploadId, 1, teil(1), p.kopf)->status, 500);
  EXPECT_FALSE(p.s.putChunk(p.uploadId, 2, teil(2), p.kopf));
  EXPECT_EQ(p.s.putChunk(p.uploadId, 2, teil(2), LaufenderServer::bearer("falsch"))->status, 401);
  EXPECT_EQ(p.s.putChunk(p.uploadId, 7, "zu weit", p.kopf)->status, 400);
  EXPECT_EQ(p.s.putChunk(andererUpload, 1, teil(1), p.kopf)->status, 204);
  EXPECT_EQ(p.s.client.Put("/api/uploads/" + p.uploadId + "/chunks/eins", p.kopf, "x", "")->status, 400);

  Statistik stand = p.s.server.Zaehlerstand();
  EXPECT_EQ(stand.chunkAnfragen.at(p.uploadId),
            (std::map<std::int64_t, int>{{0, 2}, {1, 1}, {2, 2}, {7, 1}}));
  EXPECT_EQ(stand.ChunkAnfragen(andererUpload, 1), 1);
  EXPECT_EQ(stand.ChunkAnfragen(andererUpload, 0), 0);
  // An upload never seen yields 0 rather than throwing.
  EXPECT_EQ(stand.ChunkAnfragen("upl_gibtsnicht", 0), 0);
  // The eight PUTs are 188 to 195. The one with "eins" as its number counts for the route but has
  // no entry in chunkAnfragen.
  EXPECT_EQ(stand.Anfragen("PUT /api/uploads/*/chunks/*"), 8);  // the one without a number included

  p.s.server.SetzeZurueck();
  EXPECT_TRUE(p.s.server.Zaehlerstand().chunkAnfragen.empty());
}

TEST(GeloeschterPush, ItsUploadsAreNotFoundOnEveryRoute) {
  Einstellungen o;
  // At 256 KiB per chunk, the 10 bytes of kInhalt form a single chunk 0.
  o.chunkGroesse = 256 * 1024;
  MitPush p(o);
  ASSERT_EQ(p.s.client.Delete("/api/pushes/" + p.pushId, p.kopf)->status, 204);
  std::vector<httplib::Result> antworten;
  antworten.push_back(p.frage(Route::uploadStatus, p.kopf));
  // A body the server must read to keep the connection: it is larger than the socket buffers take unread.
  antworten.push_back(p.s.putChunk(p.uploadId, 0, std::string(4 << 20, 'x'), p.kopf));
  antworten.push_back(p.frage(Route::completeUpload, p.kopf));
  antworten.push_back(p.frage(Route::finalizePush, p.kopf));
  for (const auto& res : antworten) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(json(res)["error"], "not_found");
  }
  // Every 404, the one on the large PUT included, left the keep-alive connection usable.
  EXPECT_EQ(p.s.server.Zaehlerstand().verbindungen, 1);
}

// The same faults and counters through the HTTP test interface of a server started with --test.
TEST(TestSchnittstelle, SetsTheUploadFaultsAndReportsChunkCounts) {
  Einstellungen o = kleineChunks(kChunk);
  o.testSchnittstelle = true;
  MitPush p(o);
  // Returns -1 when no response came back, so a cut is told apart from any HTTP status.
  auto stoere = [&](const nlohmann::json& stoerung) {
    auto res = p.s.postJson("/__test/fault", stoerung);
    return res ? res->status : -1;
  };
  // A fault description without count is used up after one hit. This is why erhalten at 250 gets
  // through after the single 502. Complete, set with count 2, fails twice with the default 500
  // "injected_failure".
  ASSERT_EQ(stoere({{"kind", "drop-after-store"}, {"chunk", 1}}), 204);
  ASSERT_EQ(stoere({{"kind", "fail"}, {"route", "complete"}, {"count", 2}}), 204);
  ASSERT_EQ(stoere({{"kind", "fail"}, {"route", "status"}, {"status", 502}, {"error", "gateway"}}), 204);
  ASSERT_EQ(stoere({{"kind", "drop"}, {"route", "finalize"}}), 204);
  // A "fail" on the chunk route can name one chunk and a status. Here chunk 2 is refused once with
  // 409, and the next send of chunk 2 is accepted.
  ASSERT_EQ(stoere({{"kind", "fail"}, {"route", "chunk"}, {"chunk", 2}, {"status", 409}}), 204);

  EXPECT_EQ(p.s.putChunk(p.uploadId, 0, teil(0), p.kopf)->status, 204);
  EXPECT_FALSE(p.s.putChunk(p.uploadId, 1, teil(1), p.kopf));
  EXPECT_EQ(p.s.putChunk(p.uploadId, 2, teil(2), p.kopf)->status, 409);
  EXPECT_EQ(p.s.putChunk(p.uploadId, 2, teil(2), p.kopf)->status, 204);
  auto status = p.frage(Route::uploadStatus, p.kopf);
  EXPECT_EQ(status->status, 502);
  EXPECT_EQ(json(status)["error"], "gateway");
  // Chunk 1 counts as received although its request got no answer.
  EXPECT_EQ(p.erhalten(), (std::vector<int>{0, 1, 2}));
  for (int i = 0; i < 2; ++i) {
    auto res = p.frage(Route::completeUpload, p.kopf);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(json(res)["error"], "injected_failure");
  }
  EXPECT_EQ(p.frage(Route::completeUpload, p.kopf)->status, 204);
  EXPECT_FALSE(p.frage(Route::finalizePush, p.kopf));
  EXPECT_EQ(p.frage(Route::finalizePush, p.kopf)->status, 200);

  auto stand = json(p.s.client.Get("/__test/stats"));
  // Chunk numbers become string keys in the JSON. Chunk 2 has 2 arrivals: the 409 and the 204.
  EXPECT_EQ(stand["chunkRequests"], nlohmann::json({{p.uploadId, {{"0", 1}, {"1", 1}, {"2", 2}}}}));
  // Requests sent one after another never overlap, so the peak is 1.
  EXPECT_EQ(stand["maxChunksInFlight"], 1);
  EXPECT_EQ(stand["requests"]["PUT /api/uploads/*/chunks/*"], 4);

  // Each of these descriptions is refused with 400. The dump names the one that is not.
  for (const nlohmann::json& falsch : {
           nlohmann::json{{"kind", "drop"}, {"route", "status"}, {"chunk", 1}},
           nlohmann::json{{"kind", "fail"}, {"route", "upload"}},
           nlohmann::json{{"kind", "drop-after-store"}, {"route", "complete"}},
           nlohmann::json{{"kind", "fail"}, {"status", 42}},
           nlohmann::json{{"kind", "fail"}, {"route", 3}},
       }) {
    EXPECT_EQ(stoere(falsch), 400) << falsch.dump();
  }
  ASSERT_EQ(p.s.client.Post("/__test/reset", "", "")->status, 204);
  // After the reset, the counters report an empty object, not a missing key.
  EXPECT_EQ(json(p.s.client.Get("/__test/stats"))["chunkRequests"], nlohmann::json::object());
}

// A server that lost a stored chunk: its status no longer lists it and the completion names it as missing.
TEST(TestSchnittstelle, DropsAStoredChunkAndLetsARefusalNameMissingChunks) {
  Einstellungen o = kleineChunks(kChunk);
  o.testSchnittstelle = true;
  MitPush p(o);
  for (std::int64_t n = 0; n < 3; ++n)
    ASSERT_EQ(p.s.putChunk(p.uploadId, static_cast<int>(n), teil(n), p.kopf)->status, 204);
  // Drops one stored chunk through the test interface. Returns -1 when no response came.
  auto verwirf = [&](const std::string& upload, const std::string& nummer) {
    auto res = p.s.client.Post("/__test/uploads/" + upload + "/chunks/" + nummer + "/drop", "", "");
    return res ? res->status : -1;
  };
  EXPECT_EQ(verwirf(p.uploadId, "1"), 204);
  // A second drop of the same chunk, an unknown upload and a non-numeric chunk number are each
  // refused. Only a numeric chunk number of a known upload with that chunk stored gives 204.
  EXPECT_EQ(verwirf(p.uploadId, "1"), 404);  // no longer stored
  EXPECT_EQ(verwirf("upl_gibtsnicht", "0"), 404);
  EXPECT_EQ(verwirf(p.uploadId, "eins"), 400);
  EXPECT_EQ(p.erhalten(), (std::vector<int>{0, 2}));
  auto abgewiesen = p.frage(Route::completeUpload, p.kopf);
  EXPECT_EQ(abgewiesen->status, 409);
  // The refusal lists exactly the chunk that was dropped.
  EXPECT_EQ(json(abgewiesen)["missing"], nlohmann::json({1}));

  // An injected refusal may name missing chunks too, whatever the server holds.
  ASSERT_EQ(p.s.putChunk(p.uploadId, 1, teil(1), p.kopf)->status, 204);
  auto stoere = [&](const nlohmann::json& stoerung) {
    auto res = p.s.postJson("/__test/fault", stoerung);
    return res ? res->status : -1;
  };
  // All three chunks are stored now, yet the injected 409 still names chunk 2 as missing.
  ASSERT_EQ(stoere({{"kind", "fail"}, {"route", "complete"}, {"status", 409}, {"missing", {2}}}), 204);
  auto erfunden = p.frage(Route::completeUpload, p.kopf);
  EXPECT_EQ(erfunden->status, 409);
  EXPECT_EQ(json(erfunden)["missing"], nlohmann::json({2}));
  // Each description is refused with 400. These cover "missing" without a route, on a drop fault,
  // as a bare number, and with a string element.
  for (const nlohmann::json& falsch : {
           nlohmann::json{{"kind", "fail"}, {"missing", {1}}},
           nlohmann::json{{"kind", "drop"}, {"route", "complete"}, {"missing", {1}}},
           nlohmann::json{{"kind", "fail"}, {"route", "complete"}, {"missing", 1}},
           nlohmann::json{{"kind", "fail"}, {"route", "complete"}, {"missing", {"1"}}},
       }) {
    EXPECT_EQ(stoere(falsch), 400) << falsch.dump();
  }

  // The injected refusal had the default count of one, so the next complete succeeds.
  EXPECT_EQ(p.frage(Route::completeUpload, p.kopf)->status, 204);
  EXPECT_EQ(verwirf(p.uploadId, "0"), 409);  // a complete upload has no chunks left to lose
}

}  // namespace
}  // namespace dervo::devserver
