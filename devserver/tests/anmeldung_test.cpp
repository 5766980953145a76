// Device login, token renewal, logout and the refusal of unusable access tokens.
#include "devserver/tests/hilfen.hpp"

namespace dervo::devserver {
namespace {

// One run of the device login: the settings, what is sent to /device, and the expected answers
// from the page and the poll.
struct GeraeteFall {
  const char* name;
  Einstellungen optionen;
  const char* aktion;  // what the person does on /device before the poll; "" for nothing
  int seitenStatus;    // the page's status after the form was sent
  int pollStatus;
  const char* pollCode;  // "error" of the poll answer; "" when tokens come
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GeraeteFall& fall, std::ostream* aus) {
  *aus << fall.name;
}

class GeraeteLogin : public testing::TestWithParam<GeraeteFall> {};

TEST_P(GeraeteLogin, PollAnswersAfterThePersonsDecision) {
  const GeraeteFall& fall = GetParam();
  LaufenderServer s(fall.optionen);
  // The label carries markup, so the /device page can later be checked for escaping it.
  auto start = s.postJson("/api/auth/device", {{"label", "Laptop <b>"}});
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 200);
  auto geraet = json(start);
  std::string basis = s.server.BasisUrl();
  EXPECT_EQ(geraet["verificationUri"], basis + "/device");
  EXPECT_EQ(geraet["verificationUriComplete"],
            basis + "/device?code=" + geraet["userCode"].get<std::string>());
  EXPECT_EQ(geraet["expiresIn"], fall.optionen.codeLebensdauer);
  EXPECT_EQ(geraet["interval"], fall.optionen.pollIntervall);

  // An empty aktion means the page is not visited, so the poll sees the login undecided, or
  // already confirmed when autoFreigabe is set.
  if (*fall.aktion) {
    // Typed by hand: lower case and without the dash is accepted too.
    std::string code = geraet["userCode"];
    // Index 4 is the dash of a code such as "BCDF-GHJK", so this leaves eight letters, then
    // lowered.
    code.erase(4, 1);
    for (char& c : code)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto seite = s.client.Post("/device", httplib::Params{{"code", code}, {"aktion", fall.aktion}});
    ASSERT_TRUE(seite);
    EXPECT_EQ(seite->status, fall.seitenStatus);
    // Only a page that found the login shows its label, escaped.
    if (fall.seitenStatus == 200) {
      EXPECT_NE(seite->body.find("Laptop &lt;b&gt;"), std::string::npos);
    }
  }

  auto poll = s.postJson("/api/auth/device/token", {{"deviceCode", geraet["deviceCode"]}});
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->status, fall.pollStatus) << poll->body;
  auto antwort = json(poll);
  // A poll that yields no tokens must carry both an error code and a non-empty message.
  if (*fall.pollCode) {
    EXPECT_EQ(antwort["error"], fall.pollCode);
    EXPECT_FALSE(antwort["message"].get<std::string>().empty());
    return;
  }
  auto me = s.client.Get("/api/auth/me", LaufenderServer::bearer(antwort["accessToken"]));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(json(me)["email"], fall.optionen.email);
  // expiresIn of the token answer follows accessLebensdauer, not the login's lifetime.
  EXPECT_EQ(antwort["expiresIn"], fall.optionen.accessLebensdauer);
  // Tokens are handed out once.
  auto nochmal = s.postJson("/api/auth/device/token", {{"deviceCode", geraet["deviceCode"]}});
  // The device code is used up once tokens are issued; a second poll gets invalid_grant.
  EXPECT_EQ(nochmal->status, 400);
  EXPECT_EQ(json(nochmal)["error"], "invalid_grant");
}

// Builds default settings changed by one lambda, so each case states only what differs.
Einstellungen mit(auto aendere) {
  Einstellungen o;
  aendere(o);
  return o;
}

// With codeLebensdauer 0 the login has lapsed at once: the page answers 410 and the poll
// "expired". With autoFreigabe, tokens come without any visit to the page.
INSTANTIATE_TEST_SUITE_P(
    Faelle, GeraeteLogin,
    testing::Values(GeraeteFall{"wartend", {}, "", 0, 400, "authorization_pending"},
                    GeraeteFall{"bestaetigt", mit([](Einstellungen& o) { o.email = "a@b.de"; }),
                                "bestaetigen", 200, 200, ""},
                    GeraeteFall{"abgelehnt", {}, "ablehnen", 200, 400, "denied"},
                    GeraeteFall{"abgelaufen", mit([](Einstellungen& o) { o.codeLebensdauer = 0; }),
                                "bestaetigen", 410, 400, "expired"},
                    GeraeteFall{"automatisch", mit([](Einstellungen& o) { o.autoFreigabe = true; }), "", 0,
                                200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeraeteSeite, EscapesTheCodeAndRefusesUnknownCodes) {
  LaufenderServer s;
  auto seite = s.client.Get("/device?code=%3Cscript%3E");
  ASSERT_TRUE(seite);
  EXPECT_EQ(seite->status, 200);
  EXPECT_NE(seite->body.find("value=\"&lt;script&gt;\""), std::string::npos);
  // No raw tag may appear anywhere in the page, only the escaped value in the input field.
  EXPECT_EQ(seite->body.find("<script>"), std::string::npos);
  auto unbekannt =
      s.client.Post("/device", httplib::Params{{"code", "BCDF-GHJK"}, {"aktion", "bestaetigen"}});
  EXPECT_EQ(unbekannt->status, 404);
  // An unknown device code gets the same invalid_grant as a used one.
  auto unbekanntesGeraet = s.postJson("/api/auth/device/token", {{"deviceCode", "abc"}});
  EXPECT_EQ(json(unbekanntesGeraet)["error"], "invalid_grant");
}

TEST(Tokens, RefreshRotatesAndLogoutEndsTheSession) {
  LaufenderServer s;
  TokenPaar erstes = s.server.MeldeAn();
  auto erneuert = s.postJson("/api/auth/refresh", {{"refreshToken", erstes.refreshToken}});
  ASSERT_EQ(erneuert->status, 200);
  auto zweites = json(erneuert);
  EXPECT_NE(zweites["accessToken"], erstes.accessToken);
  EXPECT_NE(zweites["refreshToken"], erstes.refreshToken);

  // After rotation the first refresh token is refused.
  auto alt = s.postJson("/api/auth/refresh", {{"refreshToken", erstes.refreshToken}});
  EXPECT_EQ(alt->status, 401);
  EXPECT_EQ(json(alt)["error"], "invalid_token");

  // Logout with an unknown refresh token is refused and ends no session.
  EXPECT_EQ(s.postJson("/api/auth/logout", {{"refreshToken", "unbekannt"}})->status, 401);
  EXPECT_EQ(s.postJson("/api/auth/logout", {{"refreshToken", zweites["refreshToken"]}})->status, 204);
  // The session's access tokens, the first one included, stop working; the refresh token too.
  EXPECT_EQ(s.client.Get("/api/auth/me", LaufenderServer::bearer(zweites["accessToken"]))->status, 401);
  EXPECT_EQ(s.client.Get("/api/auth/me", LaufenderServer::bearer(erstes.accessToken))->status, 401);
  EXPECT_EQ(s.postJson("/api/auth/refresh", {{"refreshToken", zweites["refreshToken"]}})->status, 401);
}

TEST(Tokens, UnusableAccessTokensGet401) {
  // accessLebensdauer 0 makes every issued access token expired from the start.
  LaufenderServer s(mit([](Einstellungen& o) { o.accessLebensdauer = 0; }));
  TokenPaar abgelaufen = s.server.MeldeAn();
  // Four headers: none, an unknown token, an expired token, and a valid-looking token sent with
  // the Basic scheme; each must get 401 "unauthorized".
  for (const httplib::Headers& kopf :
       {httplib::Headers{}, LaufenderServer::bearer("unbekannt"),
        LaufenderServer::bearer(abgelaufen.accessToken),
        httplib::Headers{{"Authorization", "Basic " + abgelaufen.accessToken}}}) {
    auto res = s.client.Get("/api/pushes", kopf);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(json(res)["error"], "unauthorized");
  }
}

TEST(Tokens, ExpiringOneTokenLeavesOthersValid) {
  LaufenderServer s;
  TokenPaar a = s.server.MeldeAn();
  TokenPaar b = s.server.MeldeAn();
  EXPECT_TRUE(s.server.EntwerteZugang(a.accessToken));
  // The second call finds no valid token left, so it returns false.
  EXPECT_FALSE(s.server.EntwerteZugang(a.accessToken));
  EXPECT_EQ(s.client.Get("/api/auth/me", LaufenderServer::bearer(a.accessToken))->status, 401);
  EXPECT_EQ(s.client.Get("/api/auth/me", LaufenderServer::bearer(b.accessToken))->status, 200);
}

}  // namespace
}  // namespace dervo::devserver
