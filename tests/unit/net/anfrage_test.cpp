// What goes out: the header block, the method, the path and the body.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

using test::KoerperAus;
using test::Muster;
using test::TestServer;

// The headers as the server saw them, names in lower case, without httplib's own REMOTE_/LOCAL_ entries.
std::multimap<std::string, std::string> kopfVon(const test::Gesehen& g) {
  // Names are lower-cased so that comparisons do not depend on the case the client used. The
  // multimap keeps duplicates, so a header sent twice shows up twice and fails the equality check.
  std::multimap<std::string, std::string> aus;
  for (const auto& [name, wert] : g.kopf) {
    std::string klein;
    for (char c : name)
      klein += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // These entries are added by the test server itself and never travel on the wire, so they are
    // dropped before comparing.
    if (klein.starts_with("remote_") || klein.starts_with("local_")) continue;
    aus.emplace(klein, wert);
  }
  return aus;
}

void antworteOk(TestServer& srv) {
  // Registers one handler for all five methods on every path, so any request in these tests gets
  // 200 with body "ok" unless an earlier, more specific route matches.
  auto ok = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
  srv.S().Get(".*", ok).Post(".*", ok).Put(".*", ok).Delete(".*", ok).Patch(".*", ok);
}

TEST(Anfrage, SendsExactlyTheGivenHeaders) {
  TestServer srv;
  antworteOk(srv);
  srv.Starte();
  const std::string host = "127.0.0.1:" + std::to_string(srv.Port());
  const std::string gross = Muster(2 * 1024 * 1024);  // big enough for libcurl to want "Expect: 100-continue"

  // Each case describes one request and the exact header set the server must see. Host is left out
  // of each case because its value depends on the port, and it is added at comparison time.
  struct Fall {
    const char* name;
    std::string methode;
    Kopfzeilen kopfzeilen;
    std::optional<std::string> koerper;
    std::multimap<std::string, std::string> erwartet;  // besides Host
  };
  // In the second case "X-A" and "x-a" count as the same header and the later value wins, so only
  // "x-a: 2" may arrive. In the POST cases with no body or an empty body, "content-length: 0" must
  // still be sent, while a DELETE with no body sends none.
  const std::vector<Fall> faelle = {
      {"get", "GET", {{"Authorization", "Bearer abc"}}, {}, {{"authorization", "Bearer abc"}}},
      {"eigenes accept, spaeterer gewinnt",
       "GET",
       {{"Accept", "application/json"}, {"X-A", "1"}, {"x-a", "2"}},
       {},
       {{"accept", "application/json"}, {"x-a", "2"}}},
      {"post json",
       "POST",
       {{"Content-Type", "application/json"}},
       "{}",
       {{"content-type", "application/json"}, {"content-length", "2"}}},
      {"post ohne koerper", "POST", {}, {}, {{"content-length", "0"}}},
      {"post mit leerem koerper", "POST", {}, "", {{"content-length", "0"}}},
      {"grosser post", "POST", {}, gross, {{"content-length", std::to_string(gross.size())}}},
      {"put", "PUT", {}, "fuenf", {{"content-length", "5"}}},
      {"delete", "DELETE", {}, {}, {}},
      {"delete mit koerper", "DELETE", {}, "x", {{"content-length", "1"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // The body stays empty unless the case gives one. This is how a missing body differs from an
    // empty string.
    Anfrage a{.methode = f.methode, .url = srv.Url("/k"), .kopfzeilen = f.kopfzeilen, .koerper = {}};
    if (f.koerper) a.koerper = KoerperAus(*f.koerper);
    auto antwort = Sende(Context::Background(), a, nullptr);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(antwort->status, 200);
    // The server records requests in order, so the last entry belongs to the request just sent.
    const auto gesehen = srv.Anfragen().back();
    EXPECT_EQ(gesehen.methode, f.methode);
    // Both a missing body and an empty body are expected to arrive as "".
    EXPECT_EQ(gesehen.koerper, f.koerper.value_or(""));
    auto erwartet = f.erwartet;
    erwartet.emplace("host", host);
    EXPECT_EQ(kopfVon(gesehen), erwartet);
  }
}

// Byte for byte: libcurl's own Accept, User-Agent and the like must not appear; an empty value is sent as
// such (cpp-httplib would drop it, hence the raw peer).
TEST(Anfrage, SendsTheHeadByteForByte) {
  test::RohServer roh("HTTP/1.1 204 No Content\r\n\r\n");
  auto antwort = Sende(Context::Background(),
                       {.methode = "GET",
                        .url = roh.Url(),
                        .kopfzeilen = {{"Authorization", "Bearer abc"}, {"X-Leer", ""}, {"X-Z", "1"}}},
                       nullptr);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(antwort->status, 204);
  const std::string host = roh.Url().substr(7, roh.Url().find('/', 7) - 7);
  // The order is fixed: the request line, then Host, then the given headers in their given order,
  // then the blank line. The empty value appears as "X-Leer:" with no trailing space.
  EXPECT_EQ(roh.Kopf(), "GET /roh HTTP/1.1\r\nHost: " + host +
                            "\r\nAuthorization: Bearer abc\r\nX-Leer:\r\nX-Z: 1\r\n\r\n");
}

TEST(Anfrage, SendsThePathAsGiven) {
  TestServer srv;
  antworteOk(srv);
  srv.Starte();
  // Dot segments, encoded dots and paths that climb above the root must reach the server exactly
  // as written, without being normalized.
  for (const char* pfad : {"/a/./b/../c", "/x/%2E%2E/y", "/../../etc"}) {
    auto antwort = Sende(Context::Background(), {.methode = "GET", .url = srv.Url(pfad)}, nullptr);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(srv.Anfragen().back().ziel, pfad);
  }
}

TEST(Anfrage, StreamsALargeBodyIntact) {
  const std::string inhalt = Muster(6 * 1024 * 1024);

  TestServer srv;
  std::string empfangen;
  std::size_t stuecke = 0;
  srv.S().Put("/hoch",
              [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& leser) {
                leser([&](const char* daten, std::size_t n) {
                  empfangen.append(daten, n);
                  ++stuecke;
                  return true;
                });
                res.status = 204;
              });
  srv.Starte();

  // The odd offset and length keep the slice from lining up with any buffer size, so a lost or
  // repeated byte at a piece boundary would show.
  const std::int64_t offset = 1024 * 1024 + 13;
  const std::int64_t laenge = 4 * 1024 * 1024 + 7;
  int aufrufe = 0;
  KoerperFunc koerper = [&]() -> Result<Koerper> {
    ++aufrufe;
    return Koerper{
        SpeicherQuelle(inhalt.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(laenge))),
        laenge};
  };
  auto antwort =
      Sende(Context::Background(), {.methode = "PUT", .url = srv.Url("/hoch"), .koerper = koerper}, nullptr);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(antwort->status, 204);
  // The body function must be called only once for a request that is not repeated.
  EXPECT_EQ(aufrufe, 1);
  EXPECT_GT(stuecke, 1u);  // arrived as a stream, not as one piece
  ASSERT_EQ(empfangen.size(), static_cast<std::size_t>(laenge));
  EXPECT_TRUE(empfangen == inhalt.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(laenge)));
}

// A source that yields a few bytes and then fails or ends, to see what Sende makes of it.
class KaputteQuelle : public Quelle {
 public:
  explicit KaputteQuelle(std::optional<Error> fehler) : fehler_(std::move(fehler)) {}
  Result<std::size_t> Lies(std::span<char> puffer) override {
    if (!geliefert_) {
      geliefert_ = true;
      // On the first call the source yields "abcd". Every later call falls through to the failure
      // or the end below.
      puffer[0] = 'a', puffer[1] = 'b', puffer[2] = 'c', puffer[3] = 'd';
      return 4;
    }
    // With no error set, 0 signals the end of the data after only 4 bytes.
    if (fehler_) return Fehlschlag(*fehler_);
    return 0;
  }

 private:
  std::optional<Error> fehler_;
  bool geliefert_ = false;
};

TEST(Anfrage, BodyFailures) {
  TestServer srv;
  antworteOk(srv);
  srv.Starte();
  const Error lesefehler = OsFehler("read", "/daten/x", 5);
  const Error funktionsfehler("keine Daten");
  const std::string url = srv.Url("/k");

  auto quelleMit = [](std::optional<Error> fehler) -> KoerperFunc {
    // The body declares 10 bytes but its source can deliver only 4. Request a hits the read error,
    // and request b ends early.
    return [fehler]() -> Result<Koerper> { return Koerper{std::make_unique<KaputteQuelle>(fehler), 10}; };
  };
  auto a =
      Sende(Context::Background(), {.methode = "PUT", .url = url, .koerper = quelleMit(lesefehler)}, nullptr);
  ASSERT_FALSE(a);
  // The source's error must come back as the same error with the same text, not wrapped in extra
  // context.
  EXPECT_TRUE(a.error().Is(lesefehler));
  EXPECT_EQ(a.error().Text(), lesefehler.Text());

  auto b = Sende(Context::Background(), {.methode = "PUT", .url = url, .koerper = quelleMit(std::nullopt)},
                 nullptr);
  ASSERT_FALSE(b);
  // A short body is reported together with the method and the quoted URL.
  EXPECT_EQ(b.error().Text(), "PUT \"" + url + "\": Anfragekörper endet nach 4 von 10 Bytes");

  // Here the body function itself fails, before any source exists.
  KoerperFunc scheitert = [&]() -> Result<Koerper> { return Fehlschlag(funktionsfehler); };
  auto c = Sende(Context::Background(), {.methode = "POST", .url = url, .koerper = scheitert}, nullptr);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(funktionsfehler));
}

// The body brings its own headers; a request header of the same name wins. A body asked for again after a
// redirect keeps the headers that went out with the first.
TEST(Anfrage, BodyHeadersGoOutAndRequestHeadersWin) {
  TestServer srv;
  // This route is registered before the catch-all, so it answers first. A 307 keeps the method and
  // the body, so the POST is repeated at /ziel and asks for the body again.
  srv.S().Post("/umweg", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/ziel");
  });
  antworteOk(srv);  // after the redirect: the first pattern that matches wins
  srv.Starte();
  int aufrufe = 0;
  KoerperFunc koerper = [&]() -> Result<Koerper> {
    ++aufrufe;
    return Koerper{
        SpeicherQuelle("{}"),
        2,
        {{"Content-Type", "text/plain"}, {"X-Koerper", std::to_string(aufrufe)}, {"X-Doppelt", "k"}}};
  };
  for (const char* pfad : {"/direkt", "/umweg"}) {
    SCOPED_TRACE(pfad);
    // The counter is reset for each path, so the 2 checked at the end counts only the /umweg
    // request: its first send plus the repeat after the redirect. Even so, "x-koerper" must stay
    // "1" after the repeat.
    aufrufe = 0;
    auto antwort = Sende(Context::Background(),
                         {.methode = "POST",
                          .url = srv.Url(pfad),
                          .kopfzeilen = {{"content-type", "application/json"}, {"X-Anfrage", "a"}},
                          .koerper = koerper},
                         nullptr);
    ASSERT_TRUE(antwort) << antwort.error().Text();
    EXPECT_EQ(antwort->status, 200);
    auto kopf = kopfVon(srv.Anfragen().back());
    kopf.erase("host");
    EXPECT_EQ(kopf, (std::multimap<std::string, std::string>{{"content-type", "application/json"},
                                                             {"x-koerper", "1"},
                                                             {"x-doppelt", "k"},
                                                             {"x-anfrage", "a"},
                                                             {"content-length", "2"}}));
    EXPECT_EQ(srv.Anfragen().back().koerper, "{}");
  }
  EXPECT_EQ(aufrufe, 2);  // the redirect asked for the body again
}

TEST(Anfrage, RefusesBrokenHeadersWithoutEchoingValues) {
  for (const auto& [name, wert] : std::vector<std::pair<std::string, std::string>>{
           {"Authorization", "Bearer geheim\r\nX-Boese: 1"}, {"X Leer", "geheim"}, {"", "geheim"}}) {
    auto antwort =
        Sende(Context::Background(),
              {.methode = "GET", .url = "http://127.0.0.1:1/", .kopfzeilen = {{name, wert}}}, nullptr);
    ASSERT_FALSE(antwort);
    EXPECT_EQ(antwort.error().Text().find("geheim"), std::string::npos) << antwort.error().Text();
    EXPECT_NE(antwort.error().Text().find("ungültige Kopfzeile"), std::string::npos)
        << antwort.error().Text();
  }
}

}  // namespace
}  // namespace dervo::net
