// Connections: kept alive across requests on one thread, separate per thread, and a request from inside a
// sink.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

using test::KoerperAus;
using test::Muster;
using test::TestServer;

void antworteEcho(TestServer& srv) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
    const std::size_t groesse = req.has_param("groesse") ? std::stoul(req.get_param_value("groesse")) : 0;
    res.set_content(groesse > 0 ? Muster(groesse) : req.body, "application/octet-stream");
  };
  srv.S().Get("/echo", echo).Post("/echo", echo).Put("/echo", echo);
}

TEST(Verbindung, SequentialRequestsShareOneConnection) {
  TestServer srv;
  antworteEcho(srv);
  srv.Starte();
  struct Schritt {
    std::string methode, abfrage;
    int status;
  };
  // Small error bodies are read to the end, so they keep the connection too.
  const Schritt schritte[] = {{"GET", "", 200},
                              {"POST", "", 200},
                              {"GET", "?status=404&groesse=100", 404},
                              {"PUT", "?status=201", 201},
                              {"GET", "?groesse=2000000", 200},
                              {"POST", "?status=409", 409},
                              {"GET", "", 200}};
  for (const auto& s : schritte) {
    // cpp-httplib does not read a GET's body, so only the others get one.
    Anfrage a{.methode = s.methode, .url = srv.Url("/echo" + s.abfrage)};
    if (s.methode != "GET") a.koerper = KoerperAus("abc");
    auto antwort = Sende(Context::Background(), a, nullptr);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(antwort->status, s.status);
  }
  EXPECT_EQ(srv.Anfragen().size(), std::size(schritte));
  EXPECT_EQ(srv.ClientPorts().size(), 1u);

  // An error body beyond the cap is not read to its end, so that connection cannot be used again.
  auto gross = Sende(Context::Background(),
                     {.methode = "GET", .url = srv.Url("/echo?status=500&groesse=1000000")}, nullptr);
  ASSERT_TRUE(gross) << gross.error().Text();
  auto danach = Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/echo")}, nullptr);
  ASSERT_TRUE(danach) << danach.error().Text();
  EXPECT_EQ(srv.ClientPorts().size(), 2u);
}

TEST(Verbindung, ThreadsSendInParallel) {
  TestServer srv;
  antworteEcho(srv);
  srv.Starte();
  constexpr int kFaeden = 4;
  constexpr int kJeFaden = 25;
  std::atomic<int> richtig = 0;
  std::vector<std::thread> faeden;
  for (int f = 0; f < kFaeden; ++f) {
    faeden.emplace_back([&, f] {
      for (int i = 0; i < kJeFaden; ++i) {
        const std::string koerper =
            Muster(1000 + static_cast<std::size_t>(f * 100 + i), static_cast<std::size_t>(f));
        PufferSenke senke(1 << 20);
        auto antwort =
            Sende(Context::Background(),
                  {.methode = "POST", .url = srv.Url("/echo"), .koerper = KoerperAus(koerper)}, &senke);
        if (antwort && antwort->status == 200 && senke.Inhalt() == koerper) ++richtig;
      }
    });
  }
  for (auto& f : faeden)
    f.join();
  EXPECT_EQ(richtig.load(), kFaeden * kJeFaden);
  EXPECT_EQ(srv.Anfragen().size(), static_cast<std::size_t>(kFaeden * kJeFaden));
  // One kept-alive connection per thread.
  EXPECT_EQ(srv.ClientPorts().size(), static_cast<std::size_t>(kFaeden));
}

// A sink that tries to send a request of its own for every piece it receives, on the same thread.
class VerschachtelteSenke : public Senke {
 public:
  explicit VerschachtelteSenke(std::string url) : url_(std::move(url)) {}
  Result<bool> Schreibe(std::string_view daten) override {
    empfangen += daten;
    PufferSenke innen(100);
    auto antwort = Sende(Context::Background(),
                         {.methode = "POST", .url = url_, .koerper = KoerperAus("innen")}, &innen);
    if (!antwort) innereFehler.push_back(antwort.error().Text());
    return true;
  }
  std::string empfangen;
  std::vector<std::string> innereFehler;

 private:
  std::string url_;
};

// The inner request would reset the handle the outer one is still using; it is refused, and the outer one
// goes on untouched.
TEST(Verbindung, ARequestFromInsideACallbackIsRefused) {
  TestServer srv;
  antworteEcho(srv);
  srv.Starte();
  VerschachtelteSenke senke(srv.Url("/echo"));
  auto antwort = Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/echo?groesse=10")}, &senke);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(senke.empfangen, Muster(10));
  ASSERT_FALSE(senke.innereFehler.empty());
  for (const auto& f : senke.innereFehler)
    EXPECT_NE(f.find("aus dem Rückruf einer anderen"), std::string::npos) << f;
  EXPECT_EQ(srv.Anfragen().size(), 1u);
}

}  // namespace
}  // namespace dervo::net
