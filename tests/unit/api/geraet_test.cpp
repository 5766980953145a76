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
    const Sentinel* sentinel;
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

// However small the interval a server names, the loop polls at most once a second.
TEST(Abfrage, NeverFasterThanOnceASecond) {
  for (auto intervall :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1), std::chrono::nanoseconds(1)}) {
    Abfrage a;
    a.antworte(std::vector<std::pair<int, std::string>>(1000, {400, "authorization_pending"}));
    auto r = a.client_->PollDevice(Context::Background(), "dc", intervall, 1500ms);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrAnmeldungAbgelaufen)) << r.error().Text();
    // At 0 s and 1 s at the most; the next would start after the limit.
    EXPECT_LE(a.abfragen(), 2) << intervall.count();
    EXPECT_GE(a.abfragen(), 1);
  }
}

// Numbers too large for a duration neither overflow (which once ended the loop at once, or polled without a
// pause) nor make it end early: after the first poll it waits its clamped interval, here until the caller's
// deadline.
TEST(Abfrage, HugeNumbersDoNotOverflow) {
  Abfrage a;
  a.antworte({{400, "authorization_pending"}, {400, "authorization_pending"}});
  Context ctx = Context::Background().MitFrist(Context::Uhr::now() + 1500ms);
  auto r = a.client_->PollDevice(ctx, "dc", std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrFristAbgelaufen)) << r.error().Text();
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

TEST(OhneToken, APasswordInTheAddressIsMasked) {
  testhilfe::TempDir d;
  Client client("http://ich:geheim@127.0.0.1:1", config::Store(d.Pfad(), d.Pfad()), "p");
  auto r = client.StartDevice(Context::Background(), "gerät");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().Text().starts_with("der Server http://ich:xxxxx@127.0.0.1:1 ist nicht erreichbar: POST "
                                   "\"http://ich:xxxxx@127.0.0.1:1/api/auth/device\": "))
      << r.error().Text();
  EXPECT_EQ(r.error().Text().find("geheim"), std::string::npos);
}

// The refresh token of a logout and the device code of a poll go to no other server; a refused redirect is a
// failure like an unreachable server, never a success. Within the same server a redirect is followed.
TEST(OhneToken, SecretBodiesFollowNoRedirectElsewhere) {
  testhilfe::SkriptServer fremd;
  std::atomic<int> fremdeAnfragen = 0;
  fremd.server.set_pre_routing_handler([&fremdeAnfragen](const httplib::Request&, httplib::Response& res) {
    ++fremdeAnfragen;
    res.set_content(R"({"accessToken":"a","refreshToken":"r","expiresIn":900})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  const std::string fremdUrl = fremd.Starte();

  testhilfe::SkriptServer skript;
  std::atomic<int> abmeldungen = 0;
  skript.server.Post("/api/auth/logout", [&](const httplib::Request&, httplib::Response& res) {
    // First elsewhere, then to another path of this server.
    res.set_redirect(abmeldungen++ == 0 ? fremdUrl + "/api/auth/logout" : "/api/auth/logout2", 307);
  });
  skript.server.Post("/api/auth/logout2",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  skript.server.Post("/api/auth/device/token", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(fremdUrl + "/api/auth/device/token", 308);
  });
  const std::string url = skript.Starte();
  testhilfe::TempDir d;
  config::Store store(d.Pfad(), d.Pfad());
  ASSERT_TRUE(store.SaveCredentials("p", {"a", "geheim", Zeitpunkt::Jetzt().PlusSekunden(3600), ""}));
  Client client(url, store, "p");
  const std::string abgelehnt = "abgelehnt: eine Anfrage mit Token bleibt beim selben Server";

  Status abmeldung = client.Logout(Context::Background());
  ASSERT_FALSE(abmeldung);
  EXPECT_EQ(abmeldung.error().Text(), "der Server " + url + " ist nicht erreichbar: POST \"" + url +
                                          "/api/auth/logout\": Weiterleitung nach \"" + fremdUrl +
                                          "/api/auth/logout\" " + abgelehnt);
  EXPECT_NE(abmeldung.error().As<net::TransportFehler>(), nullptr);

  auto paar = client.PollDevice(Context::Background(), "dc", 1s, 10s);
  ASSERT_FALSE(paar);
  EXPECT_EQ(paar.error().Text(), "der Server " + url + " ist nicht erreichbar: POST \"" + url +
                                     "/api/auth/device/token\": Weiterleitung nach \"" + fremdUrl +
                                     "/api/auth/device/token\" " + abgelehnt);
  EXPECT_EQ(fremdeAnfragen, 0);

  EXPECT_TRUE(client.Logout(Context::Background()));
  EXPECT_EQ(abmeldungen, 2);
}

TEST(OhneToken, DeviceLoginAndLogoutAgainstTheDevServer) {
  testhilfe::TempDir d;
  devserver::Einstellungen o;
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
