// The device login's polling loop and the requests without token.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/errors.hpp"
#include "support/laufender_devserver.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"

namespace dervo::api {
namespace {

using namespace std::chrono_literals;

// A token endpoint that answers with the given error codes in turn, then with tokens.
struct Abfrage {
  void antworte(std::vector<std::pair<int, std::string>> folge) {
    folge_ = std::move(folge);
    skript.server.Post("/api/auth/device/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(mu_);
      koerper_.push_back(req.body);
      std::size_t i = koerper_.size() - 1;
      if (i < folge_.size()) {
        res.status = folge_[i].first;
        res.set_content(R"({"error":")" + folge_[i].second + R"(","message":"Bitte warten."})",
                        "application/json");
      } else {
        res.set_content(R"({"accessToken":"a","refreshToken":"r","expiresIn":900})", "application/json");
      }
    });
    client_ = std::make_unique<Client>(skript.Starte(), config::Store(d.Pfad(), d.Pfad()), "p");
  }
  int abfragen() {
    std::lock_guard l(mu_);
    return static_cast<int>(koerper_.size());
  }

  testhilfe::TempDir d;
  testhilfe::SkriptServer skript;
  std::unique_ptr<Client> client_;
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> folge_;
  std::vector<std::string> koerper_;
};

TEST(Abfrage, PendingAnswersAreFollowedUntilTokensCome) {
  Abfrage a;
  a.antworte(
      {{400, "authorization_pending"}, {400, "authorization_pending"}, {428, "authorization_pending"}});
  auto paar = a.client_->PollDevice(Context::Background(), "dc", 5ms, 10s);
  ASSERT_TRUE(paar) << paar.error().Text();
  EXPECT_EQ(paar->AccessToken, "a");
  EXPECT_EQ(paar->ExpiresIn, 900);
  EXPECT_EQ(a.abfragen(), 4);
  EXPECT_EQ(a.koerper_[0], R"({"deviceCode":"dc"})");
}

TEST(Abfrage, CodesEndTheLoop) {
  struct Fall {
    std::string code;
    const Error* sentinel;
  };
  for (const Fall& f : {Fall{"denied", &ErrAnmeldungAbgelehnt}, Fall{"expired", &ErrAnmeldungAbgelaufen},
                        Fall{"slow_down", nullptr}}) {
    Abfrage lokal;
    lokal.antworte({{400, f.code}});
    auto r = lokal.client_->PollDevice(Context::Background(), "dc", 5ms, 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(lokal.abfragen(), 1) << f.code;
    if (f.sentinel) {
      EXPECT_TRUE(r.error().Is(*f.sentinel)) << f.code;
    } else {
      EXPECT_TRUE(IsCode(r.error(), "slow_down"));
      EXPECT_EQ(r.error().Text(), "Bitte warten.");
    }
  }
}

TEST(Abfrage, ALimitShorterThanTheIntervalEndsAfterOnePoll) {
  Abfrage a;
  a.antworte({{400, "authorization_pending"}, {400, "authorization_pending"}});
  auto r = a.client_->PollDevice(Context::Background(), "dc", 1h, 10ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrAnmeldungAbgelaufen));
  EXPECT_EQ(a.abfragen(), 1);
}

TEST(Abfrage, CancellationEndsTheWait) {
  Abfrage a;
  a.antworte({{400, "authorization_pending"}, {400, "authorization_pending"}});
  Context ctx = Context::Background().MitAbbruch();
  std::jthread abbruch([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.Abbrechen();
  });
  auto r = a.client_->PollDevice(ctx, "dc", 1h, 2h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrAbgebrochen));
}

TEST(OhneToken, AnUnreachableServerIsNamed) {
  testhilfe::TempDir d;
  Client client("http://127.0.0.1:1", config::Store(d.Pfad(), d.Pfad()), "p");
  auto r = client.StartDevice(Context::Background(), "gerät");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("der Server http://127.0.0.1:1 ist nicht erreichbar: POST "))
      << r.error().Text();
  EXPECT_NE(r.error().As<net::TransportFehler>(), nullptr);
}

TEST(OhneToken, DeviceLoginAndLogoutAgainstTheDevServer) {
  testhilfe::TempDir d;
  devserver::Optionen o;
  o.pollIntervall = 0;
  testhilfe::LaufenderDevserver laufend(o);
  devserver::Server& server = laufend.server;
  config::Store store(d.Pfad(), d.Pfad());
  Client client(laufend.url, store, "p");
  Context ctx = Context::Background();
  auto start = client.StartDevice(ctx, "mein gerät");
  ASSERT_TRUE(start) << start.error().Text();
  EXPECT_EQ(start->VerificationURI, client.BaseURL() + "/device");
  EXPECT_FALSE(start->UserCode.empty());
  ASSERT_TRUE(server.EntscheideGeraet(start->UserCode, true));
  auto paar = client.PollDevice(ctx, start->DeviceCode, 5ms, 10s);
  ASSERT_TRUE(paar) << paar.error().Text();
  client.SetCredentials(config::Credentials{paar->AccessToken, paar->RefreshToken,
                                            Zeitpunkt::Jetzt().PlusSekunden(paar->ExpiresIn), ""});
  auto me = client.Me(ctx);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->Email, "dev@example.org");
  EXPECT_EQ(me->Role, "user");
  ASSERT_TRUE(client.Logout(ctx));
  // The server forgot the refresh token: a second logout is refused, with its message.
  Status nochmal = client.Logout(ctx);
  ASSERT_FALSE(nochmal);
  EXPECT_EQ(nochmal.error().As<APIError>()->Status, 401);
}

}  // namespace
}  // namespace dervo::api
