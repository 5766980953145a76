// The access token: loaded once, renewed when it nears its end or is refused, saved at every renewal, and
// renewed only once however many workers meet it.
#include <gtest/gtest.h>

#include <thread>

#include "api/client.hpp"
#include "api/errors.hpp"
#include "support/angemeldet.hpp"
#include "support/laufender_devserver.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"

namespace dervo::api {
namespace {

class Erneuerung : public ::testing::Test {
 protected:
  // Logs in at the dev server and stores the tokens with the given remaining life.
  config::Credentials meldeAn(std::int64_t restSekunden) {
    return testhilfe::SpeichereAnmeldung(server, store, "p", restSekunden);
  }

  testhilfe::TempDir d;
  config::Store store{d.Pfad(), d.Pfad()};
  testhilfe::LaufenderDevserver laufend;
  devserver::Server& server = laufend.server;
  const std::string& url = laufend.url;
};

TEST_F(Erneuerung, RenewsAtSixtySecondsOrLessButNotAboveAndSavesAtOnce) {
  struct Fall {
    std::int64_t rest;
    int erneuerungen;
  };
  for (const Fall f : {Fall{61, 0}, Fall{60, 1}, Fall{-5, 1}}) {
    server.SetzeZurueck();
    auto alt = meldeAn(f.rest);
    Client client(url, store, "p");
    ASSERT_TRUE(client.Me(Context::Background())) << f.rest;
    EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, f.erneuerungen) << f.rest;
    auto gespeichert = store.LoadCredentials("p");
    ASSERT_TRUE(gespeichert);
    EXPECT_EQ(gespeichert->AccessToken != alt.AccessToken, f.erneuerungen == 1);
    EXPECT_EQ(gespeichert->RefreshToken != alt.RefreshToken, f.erneuerungen == 1);
    EXPECT_EQ(gespeichert->Email, "dev@example.org");
    if (f.erneuerungen == 1) {
      EXPECT_GT(gespeichert->AccessExpiresAt, Zeitpunkt::Jetzt().PlusSekunden(600));
    }
  }
}

TEST_F(Erneuerung, EmptyTokenOrUnknownExpiryIsRenewedFirst) {
  for (bool leererToken : {true, false}) {
    server.SetzeZurueck();
    auto c = meldeAn(3600);
    if (leererToken) c.AccessToken.clear();
    if (!leererToken) c.AccessExpiresAt = Zeitpunkt{};
    ASSERT_TRUE(store.SaveCredentials("p", c));
    Client client(url, store, "p");
    ASSERT_TRUE(client.Me(Context::Background()));
    EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, 1);
  }
}

TEST_F(Erneuerung, FourWorkersMeetingAnExpiredTokenCauseOneRenewal) {
  meldeAn(-1);
  Client client(url, store, "p");
  std::vector<Status> ergebnisse(4);
  {
    std::vector<std::jthread> arbeiter;
    for (auto& e : ergebnisse) {
      arbeiter.emplace_back([&client, &e] {
        auto me = client.Me(Context::Background());
        e = me ? Status{} : Status(Fehlschlag(me.error()));
      });
    }
  }
  for (const auto& e : ergebnisse)
    EXPECT_TRUE(e) << e.error().Text();
  EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, 1);
  EXPECT_EQ(server.Zaehlerstand().Anfragen("GET /api/auth/me"), 4);
}

TEST_F(Erneuerung, A401OnAFreshTokenRenewsOnceAndRepeatsWithAFreshBody) {
  meldeAn(3600);
  Client client(url, store, "p");
  auto push =
      client.CreatePush(Context::Background(), "", "", false, {{"a.bin", 5, std::string(64, '0'), ""}});
  ASSERT_TRUE(push) << push.error().Text();
  server.SetzeZurueck();
  server.Verweigere401(1);
  int aufrufe = 0;
  Status s = client.PutChunk(Context::Background(), push->Uploads[0].UploadID, 0, [&aufrufe] {
    ++aufrufe;
    return Result<net::Koerper>(net::Koerper{net::SpeicherQuelle("hallo"), 5});
  });
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(aufrufe, 2);
  EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, 1);
  EXPECT_EQ(server.Zaehlerstand().Anfragen("PUT /api/uploads/*/chunks/*"), 2);
  auto status = client.UploadStatus(Context::Background(), push->Uploads[0].UploadID);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ReceivedChunks, std::vector<std::int64_t>{0});

  // Refused again after the renewal: the 401 is the answer, no second renewal.
  server.SetzeZurueck();
  server.Verweigere401(2);
  auto me = client.Me(Context::Background());
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().As<APIError>()->Status, 401);
  EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, 1);
}

TEST_F(Erneuerung, ARefusedRenewalMeansNotLoggedInAndKeepsTheStoredTokens) {
  for (int status : {401, 500}) {
    server.SetzeZurueck();
    auto alt = meldeAn(-1);
    server.ScheitereRefresh(1, status);
    Client client(url, store, "p");
    auto me = client.Me(Context::Background());
    ASSERT_FALSE(me);
    EXPECT_TRUE(me.error().Is(config::ErrNichtAngemeldet)) << status;
    EXPECT_EQ(me.error().Text(),
              "nicht angemeldet: die Sitzung ist abgelaufen, bitte `dervo login` ausführen");
    EXPECT_EQ(store.LoadCredentials("p")->RefreshToken, alt.RefreshToken);
  }
}

TEST_F(Erneuerung, WithoutCredentialsNothingIsSent) {
  Client client(url, store, "p");
  auto me = client.Me(Context::Background());
  ASSERT_FALSE(me);
  EXPECT_TRUE(me.error().Is(config::ErrNichtAngemeldet));
  EXPECT_TRUE(client.Logout(Context::Background()).error().Is(config::ErrNichtAngemeldet));
  EXPECT_EQ(server.Zaehlerstand().Anfragen("GET /api/auth/me"), 0);
  EXPECT_EQ(server.Zaehlerstand().Anfragen("POST /api/auth/logout"), 0);
}

TEST_F(Erneuerung, OneCommandsRequestsShareOneConnection) {
  meldeAn(3600);
  server.SetzeZurueck();
  Client client(url, store, "p");
  Context ctx = Context::Background();
  ASSERT_TRUE(client.Me(ctx));
  ASSERT_TRUE(client.ListPushes(ctx));
  auto push = client.CreatePush(ctx, "n", "", false, {{"a", 0, std::string(64, '0'), ""}});
  ASSERT_TRUE(push);
  EXPECT_TRUE(IsCode(client.DeletePush(ctx, "gibtsnicht"), "not_found"));
  ASSERT_TRUE(client.DeletePush(ctx, push->ID));
  EXPECT_EQ(server.Zaehlerstand().verbindungen, 1);
}

// Renewal answers the dev server never gives.
TEST(ErneuerungSkript, OddRenewalAnswers) {
  testhilfe::TempDir d;
  config::Store store(d.Pfad(), d.Pfad());
  testhilfe::SkriptServer skript;
  std::atomic<int> erneuerungen = 0;
  std::string refreshKopf;
  skript.server.Post("/api/auth/refresh", [&](const httplib::Request& req, httplib::Response& res) {
    ++erneuerungen;
    refreshKopf = req.has_header("Accept") ? "Accept" : "";
    refreshKopf += req.has_header("Authorization") ? "Authorization" : "";
    res.set_content(R"({"accessToken":"neu","refreshToken":""})", "application/json");  // no expiresIn
  });
  skript.server.Get("/api/auth/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"1","email":"a@b","role":"admin"})", "application/json");
  });
  std::string url = skript.Starte();
  ASSERT_TRUE(store.SaveCredentials("p", config::Credentials{"alt", "r", {}, ""}));
  Client client(url, store, "p");
  ASSERT_TRUE(client.Me(Context::Background()));
  EXPECT_EQ(refreshKopf, "");
  // Without "expiresIn" the token expires at once: the next request renews again.
  ASSERT_TRUE(client.Me(Context::Background()));
  EXPECT_EQ(erneuerungen, 2);
  // The empty refresh token was stored: the next run is not logged in.
  EXPECT_TRUE(store.LoadCredentials("p").error().Is(config::ErrNichtAngemeldet));
}

}  // namespace
}  // namespace dervo::api
