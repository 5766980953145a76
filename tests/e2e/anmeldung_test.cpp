// Login, whoami and logout against a dev server process, as a user runs them.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "base/datei.hpp"
#include "e2e/umgebung.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;

class Anmeldung : public E2E {};

std::string erwarteteAnmeldung(const std::string& url, const std::string& code) {
  return "\nÖffne diese Adresse im Browser:\n\n    " + url +
         "/device\n\nUnd gib dort diesen Code ein:\n\n    " + code + "\n\nWarte auf Bestätigung …\n";
}

std::string codeAus(const std::string& err) {
  std::smatch m;
  std::regex muster("Code ein:\n\n    (\\S+)\n");
  return std::regex_search(err, m, muster) ? m[1].str() : "";
}

TEST_F(Anmeldung, AutoApprovedLoginStoresProfileAndCredentials) {
  Devserver server({"--auto-approve"});
  Ergebnis r = Dervo({"login", server.HostPort() + "/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.aus, "");
  const std::string profil = server.HostPort();
  EXPECT_EQ(r.err, erwarteteAnmeldung(server.Url(), codeAus(r.err)) + "\nAngemeldet als dev@example.org an " +
                       profil + ".\n");

  auto config = LeseDatei(Pfad(".config/dervo/config.json"));
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, "{\n  \"defaultProfile\": \"" + profil + "\",\n  \"profiles\": {\n    \"" + profil +
                         "\": {\n      \"name\": \"" + profil + "\",\n      \"serverUrl\": \"" +
                         server.Url() + "\"\n    }\n  }\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(Pfad(".config/dervo/credentials.json").c_str(), &st), 0);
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
  ASSERT_EQ(Dervo({"login", zweiter.Url()}).code, 0);
  EXPECT_THAT(*LeseDatei(Pfad(".config/dervo/config.json")),
              HasSubstr("\"defaultProfile\": \"" + profil + "\""));
  EXPECT_EQ(Dervo({"whoami"}).aus, "dev@example.org an " + server.Url() + "\n");
  EXPECT_EQ(Dervo({"-s", zweiter.HostPort(), "whoami"}).aus,
            "chefin@example.org an " + zweiter.Url() + " (Administrator)\n");
}

TEST_F(Anmeldung, TheRoleIsOnlyMarkedWhenItIsExactlyAdmin) {
  Devserver server({"--auto-approve", "--role", "Admin"});
  MeldeAn(server);
  EXPECT_EQ(Dervo({"whoami"}).aus, "dev@example.org an " + server.Url() + "\n");
}

TEST_F(Anmeldung, ConfirmedOrRefusedOnTheDevicePage) {
  Devserver server({"--poll-interval", "1"});
  for (const std::string aktion : {"ablehnen", "bestaetigen"}) {
    auto login = DervoImHintergrund({"login", server.Url()});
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
  EXPECT_THAT(*LeseDatei(Pfad(".config/dervo/config.json")), HasSubstr(profil));

  // Logged out: the same logout now reports the missing login.
  Ergebnis nochmal = Dervo({"logout"});
  EXPECT_EQ(nochmal.code, 0);
  std::filesystem::remove(Pfad(".config/dervo/credentials.json"));
  Ergebnis ohneDatei = Dervo({"logout"});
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
  ASSERT_EQ(server.Post("/__test/fault", R"({"kind":"refresh","count":1,"status":500})").first, 204);
  // The stored token still looks fresh: the server's 401 leads to the renewal, which fails.
  Ergebnis r = Dervo({"whoami"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n");
  EXPECT_EQ(r.aus, "");
}

}  // namespace
}  // namespace dervo::e2e
