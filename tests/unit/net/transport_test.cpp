// Exchanges that end without a complete answer: cancellation, deadlines, refused or broken connections.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

using test::TestServer;

// A handler that holds the answer back until the test lets it go, and tells when a request is waiting.
class Stau {
 public:
  void Halte(const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m_);
    ++wartend_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return frei_; });
    res.set_content("spaet", "text/plain");
  }
  void WarteAufAnfrage() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return wartend_ > 0; });
  }
  void Gib() {
    std::lock_guard lock(m_);
    frei_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int wartend_ = 0;
  bool frei_ = false;
};

TEST(Transport, CancelledFromAnotherThreadWhileTheServerStalls) {
  Stau stau;
  TestServer srv;
  srv.S().Get("/stau", [&](const httplib::Request& req, httplib::Response& res) { stau.Halte(req, res); });
  srv.Starte();
  const Context ctx = Context::Background().MitAbbruch();
  std::thread abbrecher([&] {
    stau.WarteAufAnfrage();
    ctx.Abbrechen();
  });
  const std::string url = srv.Url("/stau");
  auto antwort = Sende(ctx, {.methode = "GET", .url = url}, nullptr);
  abbrecher.join();
  stau.Gib();
  ASSERT_FALSE(antwort);
  EXPECT_TRUE(antwort.error().Is(ErrAbgebrochen));
  EXPECT_NE(antwort.error().As<TransportFehler>(), nullptr);
  EXPECT_EQ(antwort.error().Text(), "GET \"" + url + "\": abgebrochen");
}

TEST(Transport, TheContextDeadlineBoundsTheExchange) {
  Stau stau;
  TestServer srv;
  srv.S().Post("/stau", [&](const httplib::Request& req, httplib::Response& res) { stau.Halte(req, res); });
  srv.Starte();
  const Context ctx = Context::Background().MitFrist(Context::Uhr::now() + std::chrono::milliseconds(300));
  auto antwort =
      Sende(ctx, {.methode = "POST", .url = srv.Url("/stau"), .koerper = test::KoerperAus("{}")}, nullptr);
  stau.Gib();
  ASSERT_FALSE(antwort);
  EXPECT_TRUE(antwort.error().Is(ErrFristAbgelaufen)) << antwort.error().Text();
}

TEST(Transport, AnEndedContextSendsNothing) {
  TestServer srv;
  srv.S().Get("/x",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  srv.Starte();
  const Context ctx = Context::Background().MitAbbruch();
  ctx.Abbrechen();
  int aufrufe = 0;
  auto antwort = Sende(
      ctx, {.methode = "GET", .url = srv.Url("/x"), .koerper = test::KoerperAus("", &aufrufe)}, nullptr);
  ASSERT_FALSE(antwort);
  EXPECT_TRUE(antwort.error().Is(ErrAbgebrochen));
  EXPECT_EQ(aufrufe, 0);
  EXPECT_TRUE(srv.Anfragen().empty());
}

TEST(Transport, RefusedConnectionNamesMethodAndUrl) {
  test::ToterPort tot;
  const std::string url = "http://127.0.0.1:" + std::to_string(tot.Port()) + "/api/auth/device";
  auto antwort = Sende(Context::Background(),
                       {.methode = "POST",
                        .url = url,
                        .kopfzeilen = {{"Authorization", "Bearer geheim"}},
                        .koerper = test::KoerperAus("{}")},
                       nullptr);
  ASSERT_FALSE(antwort);
  EXPECT_EQ(antwort.error().Text(), "POST \"" + url + "\": Verbindung abgelehnt");
  ASSERT_NE(antwort.error().As<TransportFehler>(), nullptr);
  EXPECT_EQ(antwort.error().As<TransportFehler>()->curlCode, CURLE_COULDNT_CONNECT);
}

TEST(Transport, APasswordInTheUrlIsHiddenInErrors) {
  test::ToterPort tot;
  const std::string hostPort = "127.0.0.1:" + std::to_string(tot.Port());
  auto antwort = Sende(Context::Background(),
                       {.methode = "GET", .url = "http://ich:geheim@" + hostPort + "/x"}, nullptr);
  ASSERT_FALSE(antwort);
  EXPECT_EQ(antwort.error().Text(), "GET \"http://ich:xxxxx@" + hostPort + "/x\": Verbindung abgelehnt");
}

TEST(Transport, IncompleteAnswersAreErrors) {
  struct Fall {
    const char* roh;
    CURLcode code;
    const char* text;
  };
  const Fall faelle[] = {
      {"", CURLE_GOT_NOTHING, "Server hat die Verbindung ohne Antwort geschlossen"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nnur ein Teil", CURLE_PARTIAL_FILE,
       "Antwort unvollständig"},
      {"HTTP/1.1 500 Kaputt\r\nContent-Length: 100\r\n\r\nkurz", CURLE_PARTIAL_FILE, "Antwort unvollständig"},
      {"Quatsch\r\n\r\n", CURLE_UNSUPPORTED_PROTOCOL, "ungültige Antwort vom Server"},
      // No usable status line: the server's fault, not a refused scheme.
      {"HTTP/1.1 000 OK\r\nContent-Length: 0\r\n\r\n", CURLE_UNSUPPORTED_PROTOCOL,
       "ungültige Antwort vom Server"},
      {"HTTP/1.1 \r\n\r\n", CURLE_UNSUPPORTED_PROTOCOL, "ungültige Antwort vom Server"},
      {"HTTP/1.1 abc\r\n\r\n", CURLE_UNSUPPORTED_PROTOCOL, "ungültige Antwort vom Server"},
      {"HTTP/1.1 99 X\r\n\r\n", CURLE_UNSUPPORTED_PROTOCOL, "ungültige Antwort vom Server"},
      {"HTTP/3.0 200 OK\r\n\r\n", CURLE_UNSUPPORTED_PROTOCOL, "ungültige Antwort vom Server"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.roh);
    test::RohServer roh(f.roh);
    PufferSenke senke(1024);
    auto antwort = Sende(Context::Background(), {.methode = "GET", .url = roh.Url()}, &senke);
    ASSERT_FALSE(antwort);
    EXPECT_EQ(antwort.error().Text(), "GET \"" + roh.Url() + "\": " + f.text);
    ASSERT_NE(antwort.error().As<TransportFehler>(), nullptr);
    EXPECT_EQ(antwort.error().As<TransportFehler>()->curlCode, f.code);
  }
}

TEST(Transport, LoopbackBypassesConfiguredProxies) {
  TestServer srv;
  srv.S().Get(
      "/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("direkt", "text/plain"); });
  srv.Starte();
  test::ToterPort proxy;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  test::Umgebung http("http_proxy", proxyUrl.c_str());
  test::Umgebung alle("ALL_PROXY", proxyUrl.c_str());
  test::Umgebung ausnahmen("no_proxy", "example.org");
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    PufferSenke senke(100);
    auto antwort = Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/x", host)}, &senke);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(senke.Inhalt(), "direkt");
  }
}

}  // namespace
}  // namespace dervo::net
