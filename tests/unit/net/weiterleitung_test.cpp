// Redirects: which method and body follow, where Authorization may go, how many hops and which schemes.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

using test::KoerperAus;
using test::TestServer;

// Routes for every method: "/umleiten/CODE" answers CODE with Location /ziel and a body of its own.
void leiteUm(TestServer& srv) {
  auto um = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/ziel");
    res.set_content("umleitung", "text/plain");
  };
  auto ziel = [](const httplib::Request&, httplib::Response& res) { res.set_content("ziel", "text/plain"); };
  srv.S().Get(R"(/umleiten/(\d+))", um).Post(R"(/umleiten/(\d+))", um).Put(R"(/umleiten/(\d+))", um);
  srv.S().Get("/ziel", ziel).Post("/ziel", ziel).Put("/ziel", ziel);
}

TEST(Weiterleitung, MethodAndBodyFollowTheStatus) {
  TestServer srv;
  leiteUm(srv);
  srv.Starte();
  const std::string nutzlast = "nutzlast-0123456789";
  struct Fall {
    int code;
    std::string methode;
    bool mitKoerper;
    std::string danach;
    bool koerperErneut;  // the body arrives at the target, from a second call of the body function
  };
  const Fall faelle[] = {
      {301, "POST", true, "GET", false}, {302, "POST", true, "GET", false},
      {303, "POST", true, "GET", false}, {303, "PUT", true, "GET", false},
      {307, "POST", true, "POST", true}, {308, "PUT", true, "PUT", true},
      {302, "PUT", true, "PUT", true},   {307, "POST", false, "POST", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(fmt::format("{} {} {}", f.code, f.methode, f.mitKoerper ? "mit Körper" : "ohne Körper"));
    int aufrufe = 0;
    PufferSenke senke(1024);
    Anfrage anfrage{.methode = f.methode, .url = srv.Url("/umleiten/" + std::to_string(f.code))};
    if (f.mitKoerper) anfrage.koerper = KoerperAus(nutzlast, &aufrufe);
    auto antwort = Sende(Context::Background(), anfrage, &senke);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(antwort->status, 200);
    EXPECT_EQ(senke.Inhalt(), "ziel");  // the redirect's own body never reaches the sink
    const auto gesehen = srv.Anfragen();
    ASSERT_GE(gesehen.size(), 2u);
    EXPECT_EQ(gesehen[gesehen.size() - 2].koerper, f.mitKoerper ? nutzlast : "");
    const auto& amZiel = gesehen.back();
    EXPECT_EQ(amZiel.ziel, "/ziel");
    EXPECT_EQ(amZiel.methode, f.danach);
    EXPECT_EQ(amZiel.koerper, f.koerperErneut ? nutzlast : "");
    if (f.mitKoerper) {
      EXPECT_EQ(aufrufe, f.koerperErneut ? 2 : 1);
    }
    // A GET made from a POST carries no trace of the dropped body.
    if (f.danach == "GET") {
      EXPECT_EQ(amZiel.kopf.count("Content-Length"), 0u);
    }
  }
}

TEST(Weiterleitung, AuthorizationStaysWithTheOrigin) {
  TestServer a, b;
  std::vector<std::string> ziele;
  a.S().Get(R"(/weiter/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(ziele.at(std::stoul(req.matches[1])), 302);
  });
  auto ok = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
  a.S().Get("/ziel", ok);
  b.S().Get("/ziel", ok);
  a.Starte();
  b.Starte();

  struct Fall {
    const char* name;
    std::string ziel;
    TestServer* server;
    bool mitAuth;
  };
  const std::vector<Fall> faelle = {
      {"gleicher Ursprung, relativ", "/ziel", &a, true},
      {"gleicher Ursprung, absolut", a.Url("/ziel"), &a, true},
      {"anderer Port", b.Url("/ziel"), &b, false},
      {"localhost statt 127.0.0.1", a.Url("/ziel", "localhost"), &a, false},
  };
  for (const auto& f : faelle)
    ziele.push_back(f.ziel);
  for (std::size_t i = 0; i < faelle.size(); ++i) {
    const auto& f = faelle[i];
    SCOPED_TRACE(f.name);
    auto antwort = Sende(Context::Background(),
                         {.methode = "GET",
                          .url = a.Url("/weiter/" + std::to_string(i)),
                          .kopfzeilen = {{"Authorization", "Bearer geheim"}, {"X-Sonst", "1"}}},
                         nullptr);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(antwort->status, 200);
    const auto angekommen = f.server->Anfragen().back();
    ASSERT_EQ(angekommen.ziel, "/ziel");
    EXPECT_EQ(angekommen.kopf.count("Authorization"), f.mitAuth ? 1u : 0u);
    EXPECT_EQ(angekommen.kopf.count("X-Sonst"), 1u);
  }
}

// A body with a secret follows a redirect only to the same scheme, host and port; a refused redirect is a
// transport failure, and nothing reaches the other target.
TEST(Weiterleitung, ASecretBodyStaysWithItsServer) {
  TestServer a, b;
  std::vector<std::string> ziele;
  a.S().Post(R"(/weiter/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(ziele.at(std::stoul(req.matches[1])), 307);
  });
  auto ok = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
  a.S().Post("/ziel", ok);
  b.S().Post("/ziel", ok);
  a.Starte();
  b.Starte();

  struct Fall {
    const char* name;
    std::string ziel;
    std::string aufgeloest;  // empty: followed
  };
  const std::string httpsZiel = "https://127.0.0.1:" + std::to_string(a.Port()) + "/ziel";
  const std::vector<Fall> faelle = {
      {"relativ", "/ziel", ""},
      {"absolut, gleicher Ursprung", a.Url("/ziel"), ""},
      {"anderer Port", b.Url("/ziel"), b.Url("/ziel")},
      {"localhost statt 127.0.0.1", a.Url("/ziel", "localhost"), a.Url("/ziel", "localhost")},
      {"anderes Schema", httpsZiel, httpsZiel},
      {"Passwort im Ziel", "http://ich:geheim@127.0.0.1:" + std::to_string(b.Port()) + "/ziel",
       "http://ich:xxxxx@127.0.0.1:" + std::to_string(b.Port()) + "/ziel"},
  };
  for (const auto& f : faelle)
    ziele.push_back(f.ziel);
  for (std::size_t i = 0; i < faelle.size(); ++i) {
    const auto& f = faelle[i];
    SCOPED_TRACE(f.name);
    const std::size_t vorherA = a.Anfragen().size(), vorherB = b.Anfragen().size();
    const std::string url = a.Url("/weiter/" + std::to_string(i));
    PufferSenke senke(100);
    auto antwort = Sende(Context::Background(),
                         {.methode = "POST",
                          .url = url,
                          .koerper = KoerperAus(R"({"refreshToken":"geheim"})"),
                          .nurGleicherUrsprung = true},
                         &senke);
    if (f.aufgeloest.empty()) {
      ASSERT_TRUE(antwort) << antwort.error().Text();
      EXPECT_EQ(senke.Inhalt(), "ok");
      EXPECT_EQ(a.Anfragen().back().koerper, R"({"refreshToken":"geheim"})");
      continue;
    }
    ASSERT_FALSE(antwort);
    EXPECT_EQ(antwort.error().Text(), "POST \"" + url + "\": Weiterleitung nach \"" + f.aufgeloest +
                                          "\" abgelehnt: eine Anfrage mit Token bleibt beim selben Server");
    ASSERT_NE(antwort.error().As<TransportFehler>(), nullptr);
    EXPECT_EQ(a.Anfragen().size(), vorherA + 1);  // the redirecting request only
    EXPECT_EQ(b.Anfragen().size(), vorherB);
  }

  // Without a secret, the same redirect to another port is followed.
  auto offen = Sende(Context::Background(),
                     {.methode = "POST", .url = a.Url("/weiter/2"), .koerper = KoerperAus("{}")}, nullptr);
  ASSERT_TRUE(offen) << offen.error().Text();
  EXPECT_EQ(b.Anfragen().size(), 1u);
}

TEST(Weiterleitung, FollowsAtMostTen) {
  TestServer srv;
  srv.S().Get(R"(/kette/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("ende", "text/plain");
    } else {
      res.set_redirect("/kette/" + std::to_string(n - 1), 302);
    }
  });
  srv.Starte();

  auto zehn = Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/kette/10")}, nullptr);
  ASSERT_TRUE(zehn) << zehn.error().Text();
  EXPECT_EQ(zehn->status, 200);

  const std::string url = srv.Url("/kette/11");
  auto elf = Sende(Context::Background(), {.methode = "GET", .url = url}, nullptr);
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().Text(), "GET \"" + url + "\": zu viele Weiterleitungen");
  ASSERT_NE(elf.error().As<TransportFehler>(), nullptr);
  EXPECT_EQ(elf.error().As<TransportFehler>()->curlCode, CURLE_TOO_MANY_REDIRECTS);
}

TEST(Weiterleitung, OnlyHttpAndHttps) {
  TestServer srv;
  srv.S().Get("/nach/ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/x", 302);
  });
  srv.S().Get("/nach/datei", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd", 302);
  });
  srv.Starte();
  const std::string urls[] = {srv.Url("/nach/ftp"), srv.Url("/nach/datei"), "file:///etc/passwd"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    PufferSenke senke(1 << 20);
    auto antwort = Sende(Context::Background(), {.methode = "GET", .url = url}, &senke);
    ASSERT_FALSE(antwort);
    ASSERT_NE(antwort.error().As<TransportFehler>(), nullptr) << antwort.error().Text();
    EXPECT_EQ(antwort.error().As<TransportFehler>()->curlCode, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(senke.Inhalt(), "");
  }
}

}  // namespace
}  // namespace dervo::net
