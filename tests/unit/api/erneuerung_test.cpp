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

// Two clients of one profile, as two processes pushing at once: the second to meet the expired token finds
// the first one's renewal in the credentials file and uses it. The dev server's refresh tokens rotate, so a
// second renewal with the spent refresh token would be refused.
TEST_F(Erneuerung, TwoClientsOfOneProfileRenewOnce) {
  meldeAn(-1);
  Client erster(url, store, "p"), zweiter(url, store, "p");
  ASSERT_TRUE(erster.Credentials());  // both hold the expired token
  ASSERT_TRUE(zweiter.Credentials());
  auto a = erster.Me(Context::Background());
  ASSERT_TRUE(a) << a.error().Text();
  auto b = zweiter.Me(Context::Background());
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, 1);
  EXPECT_EQ(zweiter.Credentials()->AccessToken, erster.Credentials()->AccessToken);

  // The same with both clients' workers at once.
  server.SetzeZurueck();
  meldeAn(-1);
  Client dritter(url, store, "p"), vierter(url, store, "p");
  ASSERT_TRUE(dritter.Credentials());
  ASSERT_TRUE(vierter.Credentials());
  std::vector<Status> ergebnisse(6);
  {
    std::vector<std::jthread> arbeiter;
    for (std::size_t i = 0; i < ergebnisse.size(); ++i) {
      Client& c = i % 2 == 0 ? dritter : vierter;
      arbeiter.emplace_back([&c, &e = ergebnisse[i]] {
        auto me = c.Me(Context::Background());
        e = me ? Status{} : Status(Fehlschlag(me.error()));
      });
    }
  }
  for (const auto& e : ergebnisse)
    EXPECT_TRUE(e) << e.error().Text();
  EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, 1);
}

// Credentials handed over by the login are not in the file yet: their renewal needs nothing from it.
TEST_F(Erneuerung, CredentialsSetByTheCallerAreRenewedWithoutTheFile) {
  auto paar = server.MeldeAn();
  Client client(url, store, "p");
  client.SetCredentials(config::Credentials{paar.accessToken, paar.refreshToken, Zeitpunkt{}, ""});
  auto me = client.Me(Context::Background());
  ASSERT_TRUE(me) << me.error().Text();
  EXPECT_EQ(server.Zaehlerstand().refreshAnfragen, 1);
  EXPECT_EQ(store.LoadCredentials("p")->AccessToken, client.Credentials()->AccessToken);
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
    // No expiresIn; the second answer's refresh token is empty.
    res.set_content(erneuerungen == 1 ? R"({"accessToken":"neu","refreshToken":"r2"})"
                                      : R"({"accessToken":"neu2","refreshToken":""})",
                    "application/json");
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
  // The empty refresh token was stored: the next run is not logged in, and neither is this one, which reads
  // the stored record before it renews.
  EXPECT_TRUE(store.LoadCredentials("p").error().Is(config::ErrNichtAngemeldet));
  auto danach = client.Me(Context::Background());
  ASSERT_FALSE(danach);
  EXPECT_TRUE(danach.error().Is(config::ErrNichtAngemeldet));
  EXPECT_EQ(erneuerungen, 2);
}

// Whatever lifetime the server names, the stored expiry is one the credentials reader takes back: from now
// to ten years ahead.
TEST(ErneuerungSkript, ServerLifetimesAreClamped) {
  testhilfe::TempDir d;
  config::Store store(d.Pfad(), d.Pfad());
  testhilfe::SkriptServer skript;
  std::atomic<int> runde = 0;
  const std::vector<std::string> lebensdauern = {"1000000000000", "-1000000000000", "9223372036854775807",
                                                 "-9223372036854775808", "0"};
  skript.server.Post("/api/auth/refresh", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accessToken":"neu","refreshToken":"r","expiresIn":)" + lebensdauern.at(runde) + "}",
                    "application/json");
  });
  skript.server.Get("/api/auth/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"1","email":"a@b","role":"user"})", "application/json");
  });
  const std::string url = skript.Starte();
  for (; runde < static_cast<int>(lebensdauern.size()); ++runde) {
    SCOPED_TRACE(lebensdauern.at(runde));
    ASSERT_TRUE(store.SaveCredentials("p", config::Credentials{"alt", "r", {}, ""}));
    const Zeitpunkt vorher = Zeitpunkt::Jetzt();
    Client client(url, store, "p");
    auto me = client.Me(Context::Background());
    ASSERT_TRUE(me) << me.error().Text();
    auto gespeichert = store.LoadCredentials("p");
    ASSERT_TRUE(gespeichert) << gespeichert.error().Text();
    EXPECT_GE(gespeichert->AccessExpiresAt, vorher.PlusSekunden(-1));
    EXPECT_LE(gespeichert->AccessExpiresAt, Zeitpunkt::Jetzt().PlusSekunden(kHoechsteLebensdauer));
  }
}

// The refresh token goes to no other server: a redirect elsewhere is a failure, the stored tokens stay.
TEST(ErneuerungSkript, TheRefreshTokenFollowsNoRedirectElsewhere) {
  testhilfe::SkriptServer fremd;
  std::atomic<int> fremdeAnfragen = 0;
  fremd.server.set_pre_routing_handler([&fremdeAnfragen](const httplib::Request&, httplib::Response& res) {
    ++fremdeAnfragen;
    res.set_content(R"({"accessToken":"a","refreshToken":"r","expiresIn":900})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  const std::string fremdUrl = fremd.Starte();
  testhilfe::SkriptServer skript;
  skript.server.Post("/api/auth/refresh", [&fremdUrl](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fremdUrl + "/api/auth/refresh", 307);
  });
  const std::string url = skript.Starte();
  testhilfe::TempDir d;
  config::Store store(d.Pfad(), d.Pfad());
  ASSERT_TRUE(store.SaveCredentials("p", config::Credentials{"alt", "geheim", {}, ""}));
  Client client(url, store, "p");
  auto me = client.Me(Context::Background());
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().Text(),
            "POST \"" + url + "/api/auth/refresh\": Weiterleitung nach \"" + fremdUrl +
                "/api/auth/refresh\" abgelehnt: eine Anfrage mit Token bleibt beim selben Server");
  EXPECT_FALSE(me.error().Is(config::ErrNichtAngemeldet));
  EXPECT_EQ(fremdeAnfragen, 0);
  EXPECT_EQ(store.LoadCredentials("p")->RefreshToken, "geheim");
}

}  // namespace
}  // namespace dervo::api
