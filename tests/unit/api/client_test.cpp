// The client core: address normalisation, error answers, bad success answers.
#include "api/client.hpp"
#include "api/antwort_hilfen.hpp"

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"

namespace dervo::api {
namespace {

TEST(NormalizeServerURL, SchemesLoopbackAndTrailingSlash) {
  struct Fall {
    const char *ein, *aus;
  };
  const Fall faelle[] = {
      {"  files.example.org/ ", "https://files.example.org"},
      {"localhost:8080", "http://localhost:8080"},
      {"localhost", "http://localhost"},
      {"127.0.0.1/pfad", "http://127.0.0.1/pfad"},
      {"localhostx.de", "https://localhostx.de"},
      {"http://a.example/", "http://a.example"},
      {"https://a.example//", "https://a.example/"},
      {"HTTP://a.example", "https://HTTP://a.example"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"", "https://"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(NormalizeServerURL(f.ein), f.aus) << f.ein;
  testhilfe::TempDir d;
  EXPECT_EQ(Client("https://a.example//", config::Store(d.Pfad(), d.Pfad()), "p").BaseURL(),
            "https://a.example");
}

TEST(LeseFehler, TakesWhatTheBodyGivesAndFallsBack) {
  struct Fall {
    int status;
    std::string koerper;
    std::string code, message;
    std::vector<std::int64_t> missing;
  };
  // Where the body gives no string code, the code is empty; where it gives no non-empty message,
  // the text falls back to the status line. missing is taken from the body even when the message
  // falls back.
  const Fall faelle[] = {
      {404, R"({"error":"not_found","message":"Gibt es nicht."})", "not_found", "Gibt es nicht.", {}},
      {502, "<html><body>Bad Gateway</body></html>", "", "Der Server antwortete mit Status 502.", {}},
      {400, R"({"error":"x","message":""})", "x", "Der Server antwortete mit Status 400.", {}},
      {409,
       R"({"error":"incomplete","missing":[3,5]})",
       "incomplete",
       "Der Server antwortete mit Status 409.",
       {3, 5}},
      {400, R"({"error":5,"message":"Text bleibt"})", "", "Text bleibt", {}},
      {500, "", "", "Der Server antwortete mit Status 500.", {}},
      // A body cut at 64 KiB no longer decodes.
      {500, R"({"message":")" + std::string(70000, 'x'), "", "Der Server antwortete mit Status 500.", {}},
  };
  for (const auto& f : faelle) {
    net::Antwort a;
    a.status = f.status;
    // The test applies the same cap that net applies to error bodies, so the 70000-byte case
    // reaches leseFehler cut short.
    a.fehlerKoerper = f.koerper.substr(0, net::kFehlerKoerperGrenze);
    Error e = leseFehler(a);
    const auto* api = e.As<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, f.status);
    EXPECT_EQ(api->Code, f.code);
    EXPECT_EQ(api->Message, f.message);
    EXPECT_EQ(api->Missing, f.missing);
    EXPECT_EQ(e.Text(), f.message);
  }
}

TEST(ApiError, IsCodeIsExactAndFindsWrappedErrors) {
  // IsCode matches the code exactly and also through Wrap, but does not match an Error whose text
  // is the code, nor a success Status.
  Error e = NeuerAPIError(APIError{404, "not_found", "weg", {}});
  Error gewickelt = Error::Wrap("kontext: weg", e);
  EXPECT_TRUE(IsCode(gewickelt, "not_found"));
  EXPECT_FALSE(IsCode(gewickelt, "NOT_FOUND"));
  EXPECT_FALSE(IsCode(Error("not_found"), "not_found"));
  EXPECT_FALSE(IsCode(Status{}, "not_found"));
  // An error with neither code nor message still gets the status text, here for 418.
  EXPECT_EQ(NeuerAPIError(APIError{418, "", "", {}}).Text(), "Der Server antwortete mit Status 418.");
}

// A client logged in with a long-lived token against a scripted server.
class SchlechteAntworten : public ::testing::Test {
 protected:
  void SetUp() override {
    // An access token valid for an hour keeps renewal out of these tests, so every request reaches
    // only the scripted handlers.
    config::Credentials c{"token", "refresh", Zeitpunkt::Jetzt().PlusSekunden(3600), ""};
    ASSERT_TRUE(store.SaveCredentials("p", c));
  }
  Client& client() {
    // The client is created, and the server started, on first use, because SkriptServer's Starte
    // must come after each test has registered its handlers.
    if (!client_) client_ = std::make_unique<Client>(skript.Starte(), store, "p");
    return *client_;
  }
  testhilfe::TempDir d;
  config::Store store{d.Pfad(), d.Pfad()};
  testhilfe::SkriptServer skript;
  std::unique_ptr<Client> client_;
};

TEST_F(SchlechteAntworten, NeverCrashOrHang) {
  skript.server.Get("/api/pushes", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"id":"a","totalSize":1)", "application/json");  // cut off
  });
  // A 204 without a body, where JSON is expected, fails as an unexpected end of input.
  skript.server.Post("/api/pushes/x/finalize",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // An id given as a number instead of the expected type fails as an invalid answer rather than as
  // invalid JSON.
  skript.server.Get("/api/auth/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id": 7, "email": "a@b"})", "application/json");  // wrong type
  });
  skript.server.Get("/api/uploads/u", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("<html><h1>Wartung</h1></html>", "text/html");
  });
  // A 500 whose body is 100 MiB, streamed in 65536-byte blocks (1600 of them); the expected text
  // is the status fallback, as for any body that does not decode.
  skript.server.Delete("/api/pushes/gross", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    const std::size_t gesamt = 100u << 20;
    res.set_content_provider(gesamt, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               static const std::string block(1 << 16, 'x');
                               return sink.write(block.data(), block.size());
                             });
  });
  Context ctx = Context::Background();

  auto liste = client().ListPushes(ctx);
  ASSERT_FALSE(liste);
  EXPECT_TRUE(liste.error().Text().starts_with("die Antwort des Servers ist kein gültiges JSON: "));

  auto fertig = client().FinalizePush(ctx, "x");
  ASSERT_FALSE(fertig);
  EXPECT_EQ(fertig.error().Text(),
            "die Antwort des Servers ist kein gültiges JSON: unerwartetes Ende der JSON-Eingabe");

  auto me = client().Me(ctx);
  ASSERT_FALSE(me);
  EXPECT_TRUE(me.error().Text().starts_with("die Antwort des Servers ist ungültig: ")) << me.error().Text();

  auto status = client().UploadStatus(ctx, "u");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().As<APIError>()->Status, 503);
  EXPECT_EQ(status.error().Text(), "Der Server antwortete mit Status 503.");

  Status gross = client().DeletePush(ctx, "gross");
  ASSERT_FALSE(gross);
  EXPECT_EQ(gross.error().Text(), "Der Server antwortete mit Status 500.");
}

TEST_F(SchlechteAntworten, NullListAndEmptyBodiesWhereNothingIsExpected) {
  skript.server.Get("/api/pushes", [](const httplib::Request&, httplib::Response& res) {
    // A JSON null in place of the list reads as an empty list, not as an error.
    res.set_content("null", "application/json");
  });
  skript.server.Delete("/api/pushes/a",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto liste = client().ListPushes(Context::Background());
  ASSERT_TRUE(liste) << liste.error().Text();
  EXPECT_TRUE(liste->empty());
  EXPECT_TRUE(client().DeletePush(Context::Background(), "a"));
}

// Memory stays bounded inside the byte cap: a list answer is refused by its number of values before a tree is
// built, and by its number of entries before records are.
TEST_F(SchlechteAntworten, HugeListsAreRefusedBeforeTheyAreBuilt) {
  std::atomic<int> anfragen = 0;
  skript.server.Get("/api/pushes", [&anfragen](const httplib::Request&, httplib::Response& res) {
    // The first request sends 10,000,000 entries to hit the value cap; later ones send one entry
    // more than the list cap, which passes the value cap and is refused by the entry count.
    const std::size_t eintraege = anfragen++ == 0 ? 10'000'000 : kMaxListenEintraege + 1;
    std::string text = "[";
    // Exact size: "[" and "{}" take 3, each further ",{}" takes 3, and "]" takes 1, so n entries
    // take 3n + 1 bytes.
    text.reserve(3 * eintraege + 1);
    for (std::size_t i = 0; i < eintraege; ++i)
      text += i == 0 ? "{}" : ",{}";
    text += ']';
    res.set_content(text, "application/json");
  });
  auto riesig = client().ListPushes(Context::Background());
  ASSERT_FALSE(riesig);
  EXPECT_EQ(riesig.error().Text(), "die Antwort des Servers ist kein gültiges JSON: JSON hat mehr als " +
                                       std::to_string(kMaxJsonWerte) + " Werte");
  auto lang = client().ListPushes(Context::Background());
  ASSERT_FALSE(lang);
  EXPECT_EQ(lang.error().Text(),
            "die Antwort des Servers ist ungültig: die Liste hat mehr als 100000 Einträge");
}

// A leap second in one entry is read as the next second; the list stays readable.
TEST_F(SchlechteAntworten, ASecondSixtyIsTheNextSecond) {
  skript.server.Get("/api/pushes", [](const httplib::Request&, httplib::Response& res) {
    // 23:59:60Z on 31 December becomes 00:00:00Z the next year; 01:59:60+02:00 becomes
    // 02:00:00+02:00, which is 00:00:00Z.
    res.set_content(
        R"([{"id":"a","expiresAt":"2026-12-31T23:59:60Z","createdAt":"2026-06-30T01:59:60+02:00"}])",
        "application/json");
  });
  auto liste = client().ListPushes(Context::Background());
  ASSERT_TRUE(liste) << liste.error().Text();
  ASSERT_EQ(liste->size(), 1u);
  EXPECT_EQ(FormatRFC3339(*liste->front().ExpiresAt), "2027-01-01T00:00:00Z");
  EXPECT_EQ(liste->front().CreatedAt, *ParseRFC3339("2026-06-30T00:00:00Z"));
}

TEST_F(SchlechteAntworten, IdentifiersStayOneSegmentOfTheirEndpoint) {
  std::vector<std::string> pfade;
  std::mutex mu;
  // The pre-routing handler answers every request with a not_found 404 and records the raw target
  // before any routing; the mutex guards the list because the server's threads run the handler.
  skript.server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mu);
    pfade.push_back(req.method + " " + req.target);
    res.status = 404;
    res.set_content(R"({"error":"not_found"})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  Context ctx = Context::Background();
  // Only DeletePush's failure is checked for the not_found code; the other calls only have to
  // fail.
  EXPECT_TRUE(IsCode(client().DeletePush(ctx, "../auth/logout"), "not_found"));
  EXPECT_FALSE(client().FinalizePush(ctx, "a?b#c"));
  EXPECT_FALSE(client().UploadStatus(ctx, ".."));
  EXPECT_FALSE(client().PutChunk(ctx, "u/../../x", 3, [] { return Result<net::Koerper>(net::Koerper{}); }));
  // Slashes, ? and # inside an identifier are percent-encoded, so each identifier stays one path
  // segment; an identifier that is exactly .. becomes %2E%2E, while .. between encoded slashes
  // stays as it is.
  EXPECT_EQ(pfade, (std::vector<std::string>{"DELETE /api/pushes/..%2Fauth%2Flogout",
                                             "POST /api/pushes/a%3Fb%23c/finalize", "GET /api/uploads/%2E%2E",
                                             "PUT /api/uploads/u%2F..%2F..%2Fx/chunks/3"}));
}

}  // namespace
}  // namespace dervo::api
