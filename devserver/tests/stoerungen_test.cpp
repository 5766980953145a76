// Fault injection and counters, as the client's tests use them.
#include <optional>
#include <thread>
#include <vector>

#include "devserver/stoerungen.hpp"
#include "devserver/tests/hilfen.hpp"
#include "devserver/zaehler.hpp"

namespace dervo::devserver {
namespace {

// Chunks large enough that a body left unread would not fit into the socket buffers unnoticed.
constexpr std::size_t kChunk = 256 * 1024;

// Every byte of a chunk is the digit character for its number, so chunk 1 is 262144 copies of '1'.
std::string chunk(int nummer) {
  return std::string(kChunk, static_cast<char>('0' + nummer));
}

// A push of one file of three chunks, ready for chunk requests.
struct Upload3 {
  // kopf is initialised before the body runs, so the push below is created with a logged-in
  // header.
  explicit Upload3(LaufenderServer& s) : kopf(s.anmelden()) {
    uploadId = s.erstellePush(kopf, "f", chunk(0) + chunk(1) + chunk(2))["uploads"][0]["uploadId"];
  }
  httplib::Headers kopf;
  std::string uploadId;
};

struct FehlerFall {
  const char* name;
  // How many matching chunk requests fail. 0 turns the fault off.
  int anzahl;
  std::optional<std::int64_t> nurChunk;
  std::vector<int> gesendet;  // chunk numbers in the order sent
  std::vector<int> status;    // the answers expected
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FehlerFall& fall, std::ostream* aus) {
  *aus << fall.name;
}

class ChunkFehler : public testing::TestWithParam<FehlerFall> {};

// "nurTeil1": chunk 0 does not match and passes. The first chunk 1 uses up the single fail, and
// the resend of chunk 1 succeeds. "zweiBeliebige": the first two requests fail whatever their
// number.
TEST_P(ChunkFehler, FailsTheNextMatchingChunkRequests) {
  const FehlerFall& fall = GetParam();
  LaufenderServer s(kleineChunks(kChunk));
  Upload3 u(s);
  s.server.ScheitereChunks(fall.anzahl, 503, "busy", fall.nurChunk);
  for (std::size_t i = 0; i < fall.gesendet.size(); ++i) {
    int n = fall.gesendet[i];
    auto res = s.putChunk(u.uploadId, n, chunk(n), u.kopf);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, fall.status[i]) << "request " << i;
    if (res->status == 503) {
      EXPECT_EQ(json(res)["error"], "busy");
    }
  }
  // Refusals read the body: everything went over one connection.
  EXPECT_EQ(s.server.Zaehlerstand().verbindungen, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, ChunkFehler,
    testing::Values(FehlerFall{"zweiBeliebige", 2, std::nullopt, {0, 1, 2}, {503, 503, 204}},
                    FehlerFall{"nurTeil1", 1, 1, {0, 1, 1, 2}, {204, 503, 204, 204}},
                    FehlerFall{"aus", 0, std::nullopt, {0}, {204}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Trennen, DropsTheConnectionWithoutAnswerAndStoresNothing) {
  LaufenderServer s(kleineChunks(kChunk));
  Upload3 u(s);
  s.server.TrenneChunks(1, 1);
  EXPECT_EQ(s.putChunk(u.uploadId, 0, chunk(0), u.kopf)->status, 204);
  auto getrennt = s.putChunk(u.uploadId, 1, chunk(1), u.kopf);
  EXPECT_FALSE(getrennt);
  // The cut request stored nothing, so only chunk 0 is listed.
  EXPECT_EQ(json(s.client.Get("/api/uploads/" + u.uploadId, u.kopf))["receivedChunks"], nlohmann::json({0}));
  EXPECT_EQ(s.putChunk(u.uploadId, 1, chunk(1), u.kopf)->status, 204);
  // The client had to open a second connection after the cut.
  EXPECT_EQ(s.server.Zaehlerstand().verbindungen, 2);
}

TEST(Verweigere401, RefusesValidTokensThatManyTimes) {
  LaufenderServer s(kleineChunks(kChunk));
  Upload3 u(s);
  // The two refusals are shared across routes. The chunk PUT and the first /api/auth/me use them
  // up, and the second /api/auth/me passes.
  s.server.Verweigere401(2);
  auto abgewiesen = s.putChunk(u.uploadId, 0, chunk(0), u.kopf);
  EXPECT_EQ(abgewiesen->status, 401);
  EXPECT_EQ(json(abgewiesen)["error"], "unauthorized");
  EXPECT_EQ(s.client.Get("/api/auth/me", u.kopf)->status, 401);
  EXPECT_EQ(s.client.Get("/api/auth/me", u.kopf)->status, 200);
  EXPECT_EQ(s.putChunk(u.uploadId, 0, chunk(0), u.kopf)->status, 204);
  EXPECT_EQ(s.server.Zaehlerstand().verbindungen, 1);
}

TEST(ScheitereRefresh, FailsWithoutUsingUpTheRefreshToken) {
  LaufenderServer s;
  TokenPaar paar = s.server.MeldeAn();
  // A single 502 for refresh requests.
  s.server.ScheitereRefresh(1, 502);
  EXPECT_EQ(s.postJson("/api/auth/refresh", {{"refreshToken", paar.refreshToken}})->status, 502);
  // The same refresh token still works, so the failed attempt did not consume it.
  EXPECT_EQ(s.postJson("/api/auth/refresh", {{"refreshToken", paar.refreshToken}})->status, 200);
  // Both the failed and the successful refresh are counted.
  EXPECT_EQ(s.server.Zaehlerstand().refreshAnfragen, 2);
}

TEST(Zaehler, CountsRoutesConnectionsAndResets) {
  LaufenderServer s(kleineChunks(kChunk));
  Upload3 u(s);
  for (int n : {0, 1, 2})
    ASSERT_EQ(s.putChunk(u.uploadId, n, chunk(n), u.kopf)->status, 204);
  ASSERT_EQ(s.client.Get("/api/uploads/" + u.uploadId, u.kopf)->status, 200);
  Statistik stand = s.server.Zaehlerstand();
  // Keys are method plus a path with "*" for the ids.
  EXPECT_EQ(stand.Anfragen("PUT /api/uploads/*/chunks/*"), 3);
  EXPECT_EQ(stand.Anfragen("GET /api/uploads/*"), 1);
  // The push created in the Upload3 constructor is the one POST.
  EXPECT_EQ(stand.Anfragen("POST /api/pushes"), 1);
  // A GET on the same path is a separate key and stays at 0.
  EXPECT_EQ(stand.Anfragen("GET /api/pushes"), 0);
  EXPECT_EQ(stand.verbindungen, 1);
  EXPECT_EQ(stand.maxChunksGleichzeitig, 1);

  httplib::Client zweiter(s.server.BasisUrl());
  ASSERT_EQ(zweiter.Get("/api/auth/me", u.kopf)->status, 200);
  // A second client opens a new client address and port pair, which counts as a second connection.
  EXPECT_EQ(s.server.Zaehlerstand().verbindungen, 2);

  s.server.SetzeZurueck();
  stand = s.server.Zaehlerstand();
  EXPECT_TRUE(stand.anfragen.empty());
  EXPECT_EQ(stand.verbindungen, 0);
  EXPECT_EQ(stand.maxChunksGleichzeitig, 0);
}

// Trace: a, b and c overlap for a peak of 3. b and c end, and d brings the count back to 2. The
// reset restarts the peak from the 2 still in flight. After a and d end, e alone does not pass
// that 2.
TEST(Zaehler, KeepsTheHighestNumberOfChunksInFlight) {
  Zaehler z;
  {
    auto a = z.chunkBeginnt();
    {
      auto b = z.chunkBeginnt();
      auto c = z.chunkBeginnt();
    }
    auto d = z.chunkBeginnt();
    EXPECT_EQ(z.statistik().maxChunksGleichzeitig, 3);
    z.setzeZurueck();
    EXPECT_EQ(z.statistik().maxChunksGleichzeitig, 2);  // a and d are still in flight
  }
  auto e = z.chunkBeginnt();
  EXPECT_EQ(z.statistik().maxChunksGleichzeitig, 2);
}

TEST(Stoerungen, DelaysAddUpByPrefixAndGoAwayWithZero) {
  Stoerungen st;
  st.setzeVerzoegerung("/api/", std::chrono::milliseconds(5));
  st.setzeVerzoegerung("/api/uploads/", std::chrono::milliseconds(7));
  // Delays of every matching prefix add up: 5 + 7 = 12. "/api/pushes" matches only "/api/" and
  // gets 5. "/s/abc" matches none and gets 0.
  EXPECT_EQ(st.verzoegerungFuer("/api/uploads/x/chunks/0").count(), 12);
  EXPECT_EQ(st.verzoegerungFuer("/api/pushes").count(), 5);
  EXPECT_EQ(st.verzoegerungFuer("/s/abc").count(), 0);
  st.setzeVerzoegerung("/api/", std::chrono::milliseconds(0));
  EXPECT_EQ(st.verzoegerungFuer("/api/pushes").count(), 0);
  st.setzeZurueck();
  // The reset also removes the 7 ms still set for "/api/uploads/".
  EXPECT_EQ(st.verzoegerungFuer("/api/uploads/x").count(), 0);
}

TEST(Parallel, FourKeepAliveClientsUploadAtOnce) {
  LaufenderServer s(kleineChunks(kChunk));
  auto kopf = s.anmelden();
  std::string inhalt = chunk(0) + chunk(1) + chunk(2) + chunk(3);
  std::string uploadId = s.erstellePush(kopf, "f", inhalt)["uploads"][0]["uploadId"];
  std::vector<int> status(4, 0);
  {
    // The jthreads join when this scope ends, so every status[n] is written before it is checked.
    // Each thread writes only its own index.
    std::vector<std::jthread> sender;
    for (int n = 0; n < 4; ++n) {
      sender.emplace_back([&, n] {
        httplib::Client c(s.server.BasisUrl());
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true);
        // Each client keeps its connection open with a second request, as an uploader does.
        auto res = c.Put("/api/uploads/" + uploadId + "/chunks/" + std::to_string(n), kopf, chunk(n),
                         "application/octet-stream");
        auto nochmal = c.Get("/api/uploads/" + uploadId, kopf);
        // Stays -1 unless both the PUT and the follow-up GET got answers.
        status[n] = res && nochmal ? res->status : -1;
      });
    }
  }
  EXPECT_EQ(status, std::vector<int>(4, 204));
  EXPECT_EQ(s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "")->status, 204);
  // Each of the four thread clients opens its own connection, and the fixture's client accounts
  // for the fifth.
  EXPECT_EQ(s.server.Zaehlerstand().verbindungen, 5);
}

}  // namespace
}  // namespace dervo::devserver
