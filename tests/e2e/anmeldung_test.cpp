// Login, whoami and logout against a dev server process, as a user runs them.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "base/datei.hpp"
#include "base/json.hpp"
#include "e2e/umgebung.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The fixture adds nothing to E2E; it only gives the login tests their own suite name.
class Anmeldung : public E2E {};

// A server in the test process whose answers each test writes: for what a hostile server might send.
class SkriptServer {
 public:
  SkriptServer() = default;
  // The order matters: stop() makes listen_after_bind return, and only then can the thread be
  // joined. The joinable check covers a server whose Starte was never called.
  ~SkriptServer() {
    server.stop();
    if (faden_.joinable()) faden_.join();
  }
  // Call after registering the handlers.
  std::string Starte() {
    // Binds a free port on loopback only; until then port_ is -1, so Url and HostPort called
    // before Starte would name port -1.
    port_ = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop, so it runs on its own thread; the lambda captures this,
    // so the object must stay where it is while the thread runs.
    faden_ = std::thread([this] { server.listen_after_bind(); });
    // Waits in 1 ms steps until the server accepts, so the first request from the program does not
    // meet a closed port.
    while (!server.is_running())
      std::this_thread::sleep_for(1ms);
    return Url();
  }
  [[nodiscard]] std::string Url() const { return "http://" + HostPort(); }
  [[nodiscard]] std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // Answers every request with `json` (status 200).
  void Antworte(const std::string& pfad, std::function<std::string()> json) {
    server.Post(pfad, [json = std::move(json)](const httplib::Request&, httplib::Response& res) {
      res.set_content(json(), "application/json");
    });
  }

  // Public so that tests can register GET routes, pre-routing handlers or answers with other
  // statuses directly.
  httplib::Server server;

 private:
  int port_ = -1;
  std::thread faden_;
};

std::string erwarteteAnmeldung(const std::string& url, const std::string& code) {
  return "\nÖffne diese Adresse im Browser:\n\n    " + url +
         "/device\n\nUnd gib dort diesen Code ein:\n\n    " + code + "\n\nWarte auf Bestätigung …\n";
}

// Reads the code back from that text: the first run of non-blanks after "Code ein:", an empty line
// and four spaces. It returns "" when no code is found, and the exact comparisons that follow then
// fail.
std::string codeAus(const std::string& err) {
  std::smatch m;
  std::regex muster("Code ein:\n\n    (\\S+)\n");
  return std::regex_search(err, m, muster) ? m[1].str() : "";
}

TEST_F(Anmeldung, AutoApprovedLoginStoresProfileAndCredentials) {
  Devserver server({"--auto-approve"});
  // The address is given without a scheme and with a trailing slash; the expected profile name and
  // serverUrl below show the form the program stores for each.
  Ergebnis r = Dervo({"login", server.HostPort() + "/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.aus, "");
  const std::string profil = server.HostPort();
  // The code is taken from the output itself, so this comparison checks every byte except the
  // random code.
  EXPECT_EQ(r.err, erwarteteAnmeldung(server.Url(), codeAus(r.err)) + "\nAngemeldet als dev@example.org an " +
                       profil + ".\n");

  auto config = LeseDatei(Pfad(".config/dervo/config.json"));
  ASSERT_TRUE(config);
  // The exact bytes: two-space indentation, this key order and a final newline.
  EXPECT_EQ(*config, "{\n  \"defaultProfile\": \"" + profil + "\",\n  \"profiles\": {\n    \"" + profil +
                         "\": {\n      \"name\": \"" + profil + "\",\n      \"serverUrl\": \"" +
                         server.Url() + "\"\n    }\n  }\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(Pfad(".config/dervo/credentials.json").c_str(), &st), 0);
  // The mask 0777 drops the file-type bits, so only the permissions are compared: the credentials
  // file must be owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Pfad(".config/dervo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_THAT(*LeseDatei(Pfad(".config/dervo/credentials.json")),
              HasSubstr("\"email\": \"dev@example.org\""));

  Ergebnis wer = Dervo({"whoami"});
  EXPECT_EQ(wer.code, 0) << wer.err;
  EXPECT_EQ(wer.aus, "dev@example.org an " + server.Url() + "\n");
  EXPECT_EQ(wer.err, "");

  // A second server becomes a second profile; the default stays.
  Devserver zweiter({"--auto-approve", "--role", "admin", "--email", "chefin@example.org"});
  // This time the login gets a full URL; it must add the profile without moving the default.
  ASSERT_EQ(Dervo({"login", zweiter.Url()}).code, 0);
  EXPECT_THAT(*LeseDatei(Pfad(".config/dervo/config.json")),
              HasSubstr("\"defaultProfile\": \"" + profil + "\""));
  EXPECT_EQ(Dervo({"whoami"}).aus, "dev@example.org an " + server.Url() + "\n");
  // -s picks the profile by its host:port name; "(Administrator)" is appended for the role
  // "admin".
  EXPECT_EQ(Dervo({"-s", zweiter.HostPort(), "whoami"}).aus,
            "chefin@example.org an " + zweiter.Url() + " (Administrator)\n");
}

TEST_F(Anmeldung, TheRoleIsOnlyMarkedWhenItIsExactlyAdmin) {
  // "Admin" differs from "admin" only in case, and that is enough to leave the marker out.
  Devserver server({"--auto-approve", "--role", "Admin"});
  MeldeAn(server);
  EXPECT_EQ(Dervo({"whoami"}).aus, "dev@example.org an " + server.Url() + "\n");
}

// One compact JSON line: the profile and server of the login, the server's email and role as it sent them,
// control characters escaped by JSON, not replaced.
TEST_F(Anmeldung, WhoamiAsJsonKeepsTheServersTexts) {
  // ESC, a newline, a quote, a backslash, DEL and a non-ASCII letter, all in one address.
  const std::string email = "bö\x1b[31mse\n\"zitat\"\\\x7f@example.org";
  Devserver server({"--auto-approve", "--role", "admin", "--email", email});
  MeldeAn(server);
  auto config = ParseJson(*LeseDatei(Pfad(".config/dervo/config.json")));
  ASSERT_TRUE(config);
  // The profile name is read from the config rather than built, so this test does not depend on
  // its form.
  const std::string profil = (*config)["defaultProfile"];

  Ergebnis r = Dervo({"whoami", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.aus.ends_with("\n"));
  const std::string zeile = r.aus.substr(0, r.aus.size() - 1);
  EXPECT_EQ(zeile.find('\n'), std::string::npos);
  // Each byte of "ö" is 0x80 or above and passes; only C0 controls and DEL would break the line.
  for (unsigned char c : zeile)
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << static_cast<int>(c);
  auto j = ParseJson(zeile);
  ASSERT_TRUE(j) << zeile;
  std::vector<std::string> schluessel;
  for (const auto& [k, v] : j->items())
    schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"profile", "server", "email", "role"}));
  EXPECT_EQ((*j)["profile"], profil);
  EXPECT_EQ((*j)["server"], server.Url());
  EXPECT_EQ((*j)["email"], email);
  EXPECT_EQ((*j)["role"], "admin");
  EXPECT_EQ(
      zeile,
      "{\"profile\":\"" + profil + "\",\"server\":\"" + server.Url() +
          "\",\"email\":\"bö\\u001b[31mse\\n\\\"zitat\\\"\\\\\\u007f@example.org\",\"role\":\"admin\"}");
  // Without the switch the line stays the one for people.
  EXPECT_EQ(Dervo({"whoami"}).aus,
            "bö?[31mse?\"zitat\"\\?@example.org an " + server.Url() + " (Administrator)\n");
}

TEST_F(Anmeldung, ConfirmedOrRefusedOnTheDevicePage) {
  Devserver server({"--poll-interval", "1"});
  // Refusing comes first: the check that no config folder exists would fail once the confirming
  // round had written one.
  for (const std::string aktion : {"ablehnen", "bestaetigen"}) {
    auto login = DervoImHintergrund({"login", server.Url()});
    // The code is only in that text, so the test must wait for the waiting line before it can read
    // the code.
    ASSERT_TRUE(login->WarteAufFehlerText("Warte auf Bestätigung …\n")) << login->Err();
    std::string code = codeAus(login->Err());
    ASSERT_FALSE(code.empty());
    auto [status, seite] =
        server.Post("/device", "code=" + code + "&aktion=" + aktion, "application/x-www-form-urlencoded");
    EXPECT_EQ(status, 200) << seite;
    Ergebnis r = login->Warte();
    if (aktion == "ablehnen") {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err,
                erwarteteAnmeldung(server.Url(), code) + "Die Anmeldung wurde im Browser abgelehnt.\n");
      EXPECT_FALSE(std::filesystem::exists(Pfad(".config/dervo")));  // nothing written
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_THAT(r.err, HasSubstr("\nAngemeldet als dev@example.org an " + server.HostPort() + ".\n"));
    }
    EXPECT_EQ(r.aus, "");
  }
}

TEST_F(Anmeldung, ALapsedCodeAndUnusableAddresses) {
  // A one-second lifetime with one-second polling lets the code lapse before anyone confirms it.
  Devserver server({"--poll-interval", "1", "--code-lifetime", "1"});
  Ergebnis r = Dervo({"login", server.Url()});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, ::testing::EndsWith("Warte auf Bestätigung …\nDer Code wurde nicht rechtzeitig "
                                         "bestätigt. Starte `dervo login` erneut.\n"));

  Ergebnis leer = Dervo({"login", ""});
  EXPECT_EQ(leer.code, 2);
  EXPECT_EQ(leer.err, "Mit der Adresse \"https://\" kann ich nichts anfangen.\n");

  Ergebnis weg = Dervo({"login", "127.0.0.1:1"});
  EXPECT_EQ(weg.code, 1);
  EXPECT_THAT(weg.err, ::testing::StartsWith("der Server http://127.0.0.1:1 ist nicht erreichbar: "));
  EXPECT_FALSE(std::filesystem::exists(Pfad(".config/dervo")));
  // An address with a user name or password: serveradresse_test.cpp.
}

// Lifetimes far beyond any time (or before all time) and control characters in every text the login shows:
// the terminal gets "?" for each control character, the file keeps what the server said, and every later
// command can still read the file.
TEST_F(Anmeldung, HostileNumbersAndTextsFromTheServer) {
  SkriptServer skript;
  // Atomic because the server thread reads it through lebensdauer while the loop increments it;
  // at() throws rather than reading past the four values.
  std::atomic<int> runde = 0;
  const std::vector<std::string> lebensdauern = {"9223372036854775807", "-9223372036854775808",
                                                 "1000000000000", "-1000000000000"};
  auto lebensdauer = [&] { return lebensdauern.at(runde); };
  skript.Antworte("/api/auth/device", [&] {
    // The code and address carry ESC sequences, BEL and U+009B (two UTF-8 bytes). The expected
    // text shows one "?" for each of them, so a two-byte control character also yields a single
    // "?".
    return R"({"deviceCode":"dc","userCode":"AB\u001b[2JCD","verificationUri":"http://x/\u001b]52;c;ZXZpbA==\u0007d\u009bx",)"
           R"("interval":1,"expiresIn":)" +
           lebensdauer() + "}";
  });
  auto tokens = [&] { return R"({"accessToken":"a","refreshToken":"r","expiresIn":)" + lebensdauer() + "}"; };
  skript.Antworte("/api/auth/device/token", tokens);
  // Renewals get the same hostile lifetime, so a renewal that a later whoami triggers is tested as
  // well.
  skript.Antworte("/api/auth/refresh", tokens);
  // The profile lookup is a GET, so it is registered on the server directly instead of through
  // Antworte.
  skript.server.Get("/api/auth/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"1","email":"bö\u001b[31mse@example.org","role":"user"})", "application/json");
  });
  skript.Starte();
  for (; runde < static_cast<int>(lebensdauern.size()); ++runde) {
    SCOPED_TRACE(lebensdauer());
    Ergebnis r = Dervo({"login", skript.Url()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "\nÖffne diese Adresse im Browser:\n\n    http://x/?]52;c;ZXZpbA==?d?x\n\nUnd gib dort diesen Code "
        "ein:\n\n    AB?[2JCD\n\nWarte auf Bestätigung …\n\nAngemeldet als bö?[31mse@example.org an " +
            skript.HostPort() + ".\n");
    EXPECT_THAT(*LeseDatei(Pfad(".config/dervo/credentials.json")),
                HasSubstr(R"("email": "bö\u001b[31mse@example.org")"));
    // The stored file, holding the round's extreme lifetime, must still be readable by a later
    // command.
    Ergebnis wer = Dervo({"whoami"});
    EXPECT_EQ(wer.code, 0) << wer.err;
  }
}

// Numbers beyond any duration used to overflow: a huge interval polled thousands of times a second, a huge
// lifetime ended the login at the first poll. Clamped, the interval is at most a minute and the code lives up
// to a day.
TEST_F(Anmeldung, PollingNeitherFloodsNorGivesUp) {
  struct Fall {
    std::string intervall, lebensdauer;
    int abfragen;  // polls to see before the login is stopped
  };
  // Interval 9223372037 s times 10^9 ns exceeds 9223372036854775807, the int64 maximum. The first
  // case expects one poll before the long wait, the second two polls one second apart and no early
  // end.
  for (const Fall& f : {Fall{"9223372037", "0", 1}, Fall{"1", "9223372037", 2}}) {
    SCOPED_TRACE(f.intervall + " " + f.lebensdauer);
    SkriptServer skript;
    // Atomic because the server thread increments it while the test thread reads it.
    std::atomic<int> abfragen = 0;
    skript.Antworte("/api/auth/device", [&f] {
      return R"({"deviceCode":"dc","userCode":"C","verificationUri":"v","interval":)" + f.intervall +
             R"(,"expiresIn":)" + f.lebensdauer + "}";
    });
    skript.server.Post("/api/auth/device/token",
                       [&abfragen](const httplib::Request&, httplib::Response& res) {
                         ++abfragen;
                         // authorization_pending with status 400 keeps the login waiting, so only
                         // the interval decides how often it polls.
                         res.status = 400;
                         res.set_content(R"({"error":"authorization_pending"})", "application/json");
                       });
    skript.Starte();
    auto login = DervoImHintergrund({"login", skript.Url()});
    ASSERT_TRUE(login->WarteAufFehlerText("Warte auf Bestätigung …\n")) << login->Err();
    // Waits at most 3000 × 10 ms = 30 s for the expected number of polls.
    for (int i = 0; i < 3000 && abfragen < f.abfragen; ++i)
      std::this_thread::sleep_for(10ms);
    // A flood would be thousands by now; with a minute's interval the next poll is far away.
    std::this_thread::sleep_for(500ms);
    login->Signal(SIGTERM);
    Ergebnis r = login->Warte();
    // An exact count: any extra poll in the 500 ms after the expected ones would show up here.
    EXPECT_EQ(abfragen, f.abfragen);
    // After SIGTERM, standard error still ends with the waiting line, so the login did not stop on
    // its own with a message of its own.
    EXPECT_THAT(r.err, ::testing::EndsWith("Warte auf Bestätigung …\n")) << "the login ended by itself";
  }
}

// Logins to eight servers at once: every profile and every login is kept.
TEST_F(Anmeldung, ParallelLoginsKeepEveryProfile) {
  // unique_ptr keeps each server at one address while its listener thread uses this, even when the
  // vector grows.
  std::vector<std::unique_ptr<SkriptServer>> server;
  for (int i = 0; i < 8; ++i) {
    auto& s = *server.emplace_back(std::make_unique<SkriptServer>());
    s.Antworte("/api/auth/device", [] {
      return std::string(R"({"deviceCode":"dc","userCode":"C","verificationUri":"v","interval":1})");
    });
    s.Antworte("/api/auth/device/token", [i] {
      // Each server hands out its own access token, "a0" to "a7", so the credentials show which
      // login landed under which profile.
      return R"({"accessToken":"a)" + std::to_string(i) + R"(","refreshToken":"r","expiresIn":900})";
    });
    s.Starte();
  }
  std::vector<std::unique_ptr<Prozess>> logins;
  for (const auto& s : server)
    logins.push_back(DervoImHintergrund({"login", s->Url()}));
  for (const auto& l : logins) {
    Ergebnis r = l->Warte();
    EXPECT_EQ(r.code, 0) << r.err;
  }
  auto config = ParseJson(*LeseDatei(Pfad(".config/dervo/config.json")));
  auto credentials = ParseJson(*LeseDatei(Pfad(".config/dervo/credentials.json")));
  ASSERT_TRUE(config && credentials);
  for (std::size_t i = 0; i < server.size(); ++i) {
    const std::string profil = server[i]->HostPort();
    EXPECT_TRUE((*config)["profiles"].contains(profil)) << profil;
    // A lost or mixed-up write would drop a profile here or pair it with another server's token.
    EXPECT_EQ((*credentials)[profil]["accessToken"], "a" + std::to_string(i)) << profil;
  }
}

// The logout's refresh token goes to no other server; the refused redirect is reported like an unreachable
// server, and the local tokens go all the same.
TEST_F(Anmeldung, LogoutSendsTheTokenNowhereElse) {
  SkriptServer fremd;
  std::atomic<int> fremdeAnfragen = 0;
  // Counts every request before routing and answers it with 204, so any request that reaches this
  // server is counted.
  fremd.server.set_pre_routing_handler([&fremdeAnfragen](const httplib::Request&, httplib::Response& res) {
    ++fremdeAnfragen;
    res.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  });
  fremd.Starte();
  SkriptServer skript;
  skript.Antworte("/api/auth/device", [] {
    return std::string(R"({"deviceCode":"dc","userCode":"C","verificationUri":"v","interval":1})");
  });
  skript.Antworte("/api/auth/device/token",
                  [] { return std::string(R"({"accessToken":"a","refreshToken":"r","expiresIn":900})"); });
  skript.server.Post("/api/auth/logout", [&fremd](const httplib::Request&, httplib::Response& res) {
    // 307 keeps the method and body, so following it would resend the refresh token to the other
    // server.
    res.set_redirect(fremd.Url() + "/api/auth/logout", 307);
  });
  skript.Starte();
  ASSERT_EQ(Dervo({"login", skript.Url()}).code, 0);

  Ergebnis r = Dervo({"logout"});
  // Logout succeeds although the server could not be told.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Hinweis: Der Server ließ sich nicht benachrichtigen (der Server " + skript.Url() +
                       " ist nicht erreichbar: POST \"" + skript.Url() +
                       "/api/auth/logout\": Weiterleitung nach \"" + fremd.Url() +
                       "/api/auth/logout\" abgelehnt: eine Anfrage mit Token bleibt beim selben Server).\n"
                       "Die Zugangsdaten wurden trotzdem lokal gelöscht.\nVon " +
                       skript.HostPort() + " abgemeldet.\n");
  // Logging out empties the credentials to "{}" and keeps the file.
  EXPECT_EQ(*LeseDatei(Pfad(".config/dervo/credentials.json")), "{}\n");
  EXPECT_EQ(fremdeAnfragen, 0);
}

TEST_F(Anmeldung, LogoutDeletesTheCredentialsEvenWhenTheServerIsGone) {
  std::string profil;
  {
    Devserver server({"--auto-approve"});
    MeldeAn(server);
    profil = server.HostPort();
  }
  Ergebnis r = Dervo({"logout"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(
      r.err, ::testing::StartsWith("Hinweis: Der Server ließ sich nicht benachrichtigen (der Server http://" +
                                   profil + " ist nicht erreichbar: "));
  EXPECT_THAT(r.err, ::testing::EndsWith(").\nDie Zugangsdaten wurden trotzdem lokal gelöscht.\nVon " +
                                         profil + " abgemeldet.\n"));
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(*LeseDatei(Pfad(".config/dervo/credentials.json")), "{}\n");
  // Logout clears only the credentials; the profile stays in the config.
  EXPECT_THAT(*LeseDatei(Pfad(".config/dervo/config.json")), HasSubstr(profil));

  // Logged out: the same logout now reports the missing login.
  Ergebnis nochmal = Dervo({"logout"});
  // With credentials emptied to "{}", a second logout still exits 0.
  EXPECT_EQ(nochmal.code, 0);
  std::filesystem::remove(Pfad(".config/dervo/credentials.json"));
  Ergebnis ohneDatei = Dervo({"logout"});
  // Without the credentials file, the logout ends with 3, the same code as for a missing login.
  EXPECT_EQ(ohneDatei.code, 3);
  EXPECT_EQ(ohneDatei.err,
            "Hinweis: Der Server ließ sich nicht benachrichtigen (nicht angemeldet).\n"
            "Die Zugangsdaten wurden trotzdem lokal gelöscht.\n"
            "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n");
}

TEST_F(Anmeldung, ARefusedRenewalMeansNotLoggedIn) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  ASSERT_EQ(server.Post("/__test/tokens/expire", "").first, 204);
  // Test endpoints: the server expires the tokens, then fails the next refresh once with status
  // 500.
  ASSERT_EQ(server.Post("/__test/fault", R"({"kind":"refresh","count":1,"status":500})").first, 204);
  // The stored token still looks fresh: the server's 401 leads to the renewal, which fails.
  Ergebnis r = Dervo({"whoami"});
  // A renewal that fails counts as not logged in, with the same code and text as a missing login.
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n");
  EXPECT_EQ(r.aus, "");
}

}  // namespace
}  // namespace dervo::e2e
