// A server address with a user name or password: refused where the user gives one, masked wherever one that
// config.json already holds is shown.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "e2e/push_hilfen.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kVerweigert = "Die Serveradresse darf weder Benutzernamen noch Passwort enthalten.\n";

class Serveradresse : public PushE2E {
 protected:
  // Puts `adresse` as the server address of the profile `profil` into config.json.
  void SetzeAdresse(const std::string& profil, const std::string& adresse) {
    const std::string pfad = Pfad(".config/dervo/config.json");
    auto j = nlohmann::json::parse(Lies(pfad));
    j["profiles"][profil]["serverUrl"] = adresse;
    Schreibe(".config/dervo/config.json", j.dump(2));
  }
};

TEST_F(Serveradresse, LoginRefusesUserInformationBeforeAnyRequest) {
  Devserver server({"--auto-approve"});
  const std::string hp = server.HostPort();
  for (const std::string& adresse :
       {"http://ich:geheim@" + hp, "ich:geheim@" + hp, "http://ich@" + hp, "http://:geheim@" + hp,
        "http://@" + hp, std::string("https://ich:geheim@"),
        // libcurl reads an authority after "http:/" as well.
        "http:/ich:geheim@" + hp}) {
    Ergebnis r = Dervo({"login", adresse});
    EXPECT_EQ(r.code, 2) << adresse;
    EXPECT_EQ(r.err, kVerweigert) << adresse;
    EXPECT_EQ(r.aus, "");
  }
  EXPECT_TRUE(Stats(server)["requests"].empty());
  EXPECT_FALSE(std::filesystem::exists(Pfad(".config/dervo")));

  // An "@" in the path is no user information.
  Ergebnis pfad = Dervo({"login", "http://" + hp + "/a@b"});
  EXPECT_THAT(pfad.err, Not(HasSubstr("Benutzernamen")));
}

TEST_F(Serveradresse, TheServerOptionRefusesUserInformationBeforeAnythingIsReadOrSent) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Schreibe("ordner/a.txt", "a");
  (void)server.Post("/__test/reset", "");
  const std::vector<std::vector<std::string>> befehle = {
      {"whoami"}, {"whoami", "--json"}, {"list"},         {"rm", "x"},
      {"logout"}, {"update"},           {Pfad("ordner")}, {"-"}};
  for (const std::string& wert :
       {"http://ich:geheim@" + server.HostPort(), "ich:geheim@" + server.HostPort()}) {
    for (const auto& befehl : befehle) {
      std::vector<std::string> args = {"--server", wert};
      args.insert(args.end(), befehl.begin(), befehl.end());
      Ergebnis r = Dervo(args, "eingabe");
      EXPECT_EQ(r.code, 2) << befehl[0];
      EXPECT_EQ(r.err, kVerweigert) << befehl[0];
      EXPECT_EQ(r.aus, "");
    }
  }
  EXPECT_TRUE(Stats(server)["requests"].empty());
  EXPECT_TRUE(CacheLeer());
  // The login is still there, and the profile's own name still chooses it.
  EXPECT_EQ(Dervo({"-s", server.HostPort(), "whoami"}).aus, "dev@example.org an " + server.Url() + "\n");
}

TEST_F(Serveradresse, AStoredPasswordIsMaskedWhereverTheAddressIsShown) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  const std::string profil = server.HostPort();
  Schreibe("a.txt", "a");
  // A push begun at the plain address, interrupted, so that the resume below compares the two.
  (void)server.Post("/__test/fault", R"({"kind":"drop","count":3})");
  ASSERT_EQ(Dervo({Pfad("a.txt")}).code, 4);
  (void)server.Post("/__test/reset", "");
  const std::string maskiert = "http://ich:xxxxx@" + profil;
  SetzeAdresse(profil, "http://ich:geheim@" + profil);

  Ergebnis wer = Dervo({"whoami"});
  ASSERT_EQ(wer.code, 0) << wer.err;
  EXPECT_EQ(wer.aus, "dev@example.org an " + maskiert + "\n");
  Ergebnis json = Dervo({"whoami", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.aus)["server"], maskiert);

  Ergebnis weiter = Dervo({"resume"});
  EXPECT_EQ(weiter.code, 1);
  EXPECT_THAT(weiter.err,
              HasSubstr(" begonnen, das Profil " + profil + " zeigt jetzt auf " + maskiert + ".\n"));

  Ergebnis liste = Dervo({"list", "--json"});
  EXPECT_EQ(liste.code, 0) << liste.err;
  // An address nobody answers at: the failure names it, masked.
  SetzeAdresse(profil, "http://ich:geheim@127.0.0.1:1");
  Ergebnis weg = Dervo({"list"});
  EXPECT_EQ(weg.code, 1);
  EXPECT_THAT(weg.err, HasSubstr("\"http://ich:xxxxx@127.0.0.1:1/api/pushes\""));
  for (const Ergebnis* r : {&wer, &json, &weiter, &liste, &weg}) {
    EXPECT_THAT(r->aus, Not(HasSubstr("geheim")));
    EXPECT_THAT(r->err, Not(HasSubstr("geheim")));
  }
}

}  // namespace
}  // namespace dervo::e2e
