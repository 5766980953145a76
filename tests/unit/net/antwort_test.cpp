// What comes back: the answer's body is routed by status, error bodies are capped, sinks decide how much to
// read.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

using test::Muster;
using test::TestServer;

constexpr std::size_t kRiesig = 100u * 1000 * 1000;

// GET /antwort/STATUS/BYTES answers STATUS with BYTES of Muster, streamed in 64 KiB pieces; `geschrieben`
// counts what the server managed to hand to the socket.
void antworteMitMuster(TestServer& srv, std::atomic<std::size_t>& geschrieben) {
  srv.S().Get(R"(/antwort/(\d+)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("X-Antwort", "eins");
    const std::size_t groesse = std::stoul(req.matches[2]);
    if (groesse == 0) return;  // a provider of length 0 would be asked for more forever
    res.set_content_provider(groesse, "application/octet-stream",
                             [&](std::size_t offset, std::size_t laenge, httplib::DataSink& sink) {
                               const std::string stueck =
                                   Muster(std::min<std::size_t>(laenge, 65536), offset);
                               if (!sink.write(stueck.data(), stueck.size())) return false;
                               geschrieben += stueck.size();
                               return true;
                             });
  });
}

TEST(Antwort, RoutesTheBodyByStatus) {
  std::atomic<std::size_t> geschrieben = 0;
  TestServer srv;
  antworteMitMuster(srv, geschrieben);
  srv.Starte();
  struct Fall {
    int status;
    std::size_t groesse;
    std::size_t inSenke, alsFehler;
  };
  const Fall faelle[] = {
      {200, 300000, 300000, 0}, {201, 0, 0, 0},         {399, 10, 10, 0},         {400, 10, 0, 10},
      {404, 65536, 0, 65536},   {500, 65537, 0, 65536}, {503, kRiesig, 0, 65536},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.status) + " mit " + std::to_string(f.groesse) + " Bytes");
    PufferSenke senke(1 << 20);
    auto antwort =
        Sende(Context::Background(),
              {.methode = "GET", .url = srv.Url(fmt::format("/antwort/{}/{}", f.status, f.groesse))}, &senke);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(antwort->status, f.status);
    EXPECT_TRUE(senke.Inhalt() == Muster(f.inSenke));
    EXPECT_TRUE(antwort->fehlerKoerper == Muster(f.alsFehler));
    EXPECT_EQ(antwort->koerperBytes, static_cast<std::int64_t>(std::max(f.inSenke, f.alsFehler)));
    const auto kopf =
        std::ranges::find(antwort->kopfzeilen, std::pair<std::string, std::string>{"X-Antwort", "eins"});
    EXPECT_NE(kopf, antwort->kopfzeilen.end());
  }
  // The huge error body was not read: the server could not write much beyond the socket buffers.
  EXPECT_LT(geschrieben.load(), kRiesig / 2);
}

TEST(Antwort, WithoutSinkTheBodyIsReadAndDropped) {
  std::atomic<std::size_t> geschrieben = 0;
  TestServer srv;
  antworteMitMuster(srv, geschrieben);
  srv.Starte();
  auto antwort =
      Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/antwort/200/3000000")}, nullptr);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(antwort->koerperBytes, 3000000);
}

TEST(Antwort, ASatisfiedSinkStopsReading) {
  std::atomic<std::size_t> geschrieben = 0;
  TestServer srv;
  antworteMitMuster(srv, geschrieben);
  srv.Starte();
  PufferSenke senke(1000);
  auto antwort = Sende(Context::Background(),
                       {.methode = "GET", .url = srv.Url(fmt::format("/antwort/200/{}", kRiesig))}, &senke);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(antwort->status, 200);
  EXPECT_TRUE(senke.Abgeschnitten());
  EXPECT_TRUE(senke.Inhalt() == Muster(1000));
  EXPECT_LT(geschrieben.load(), kRiesig / 2);
}

class ScheiterndeSenke : public Senke {
 public:
  explicit ScheiterndeSenke(Error fehler) : fehler_(std::move(fehler)) {}
  Result<bool> Schreibe(std::string_view) override {
    ++aufrufe;
    return Fehlschlag(fehler_);
  }
  int aufrufe = 0;

 private:
  Error fehler_;
};

TEST(Antwort, ASinkErrorIsReturnedUnchanged) {
  std::atomic<std::size_t> geschrieben = 0;
  TestServer srv;
  antworteMitMuster(srv, geschrieben);
  srv.Starte();
  const Error voll = OsFehler("write", "/ziel/datei", 28);
  ScheiterndeSenke senke(voll);
  auto antwort =
      Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/antwort/200/5000000")}, &senke);
  ASSERT_FALSE(antwort);
  EXPECT_TRUE(antwort.error().Is(voll));
  EXPECT_EQ(antwort.error().Text(), voll.Text());
  EXPECT_EQ(antwort.error().As<TransportFehler>(), nullptr);
  EXPECT_EQ(senke.aufrufe, 1);
}

// Memory running out while an answer is kept must not unwind through libcurl's C frames (which ends the
// process): the exception comes back out of Sende, where main turns it into a message and exit code 1.
TEST(Antwort, AnExceptionInASinkOrBodyLeavesSendeIntact) {
  std::atomic<std::size_t> geschrieben = 0;
  TestServer srv;
  antworteMitMuster(srv, geschrieben);
  srv.S().Post("/echo",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  srv.Starte();
  struct WerfendeSenke : Senke {
    Result<bool> Schreibe(std::string_view) override { throw std::bad_alloc(); }
  } senke;
  EXPECT_THROW(
      (void)Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/antwort/200/5000")}, &senke),
      std::bad_alloc);
  struct WerfendeQuelle : Quelle {
    Result<std::size_t> Lies(std::span<char>) override { throw std::bad_alloc(); }
  };
  Anfrage mitKoerper{.methode = "POST", .url = srv.Url("/echo"), .koerper = [] {
                       return Result<Koerper>(Koerper{std::make_unique<WerfendeQuelle>(), 10});
                     }};
  EXPECT_THROW((void)Sende(Context::Background(), mitKoerper, nullptr), std::bad_alloc);
  // The thread's handle still works afterwards.
  PufferSenke danach(100);
  ASSERT_TRUE(Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/antwort/200/10")}, &danach));
  EXPECT_EQ(danach.Inhalt(), Muster(10));
}

}  // namespace
}  // namespace dervo::net
