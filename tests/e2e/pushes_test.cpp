// list and rm against a dev server process whose pushes the test creates through the API.
#include <gmock/gmock.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/umgebung.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// The pushes are made directly through the server's API, so the command line tool is run only for
// the command under test.
class Pushes : public E2E {
 protected:
  // Creates and finalises a push of empty files; returns its id.
  std::string erstelle(Devserver& server, Json anfrage) {
    // The token is fetched from the test login route once and reused by every later call,
    // including the list request in the JSON test.
    if (token_.empty()) token_ = Json::parse(server.Post("/__test/login", "").second)["accessToken"];
    httplib::Client c(server.Url());
    httplib::Headers kopf{{"Authorization", "Bearer " + token_}};
    auto r = c.Post("/api/pushes", kopf, anfrage.dump(), "application/json");
    // Creating a push must answer 201.
    EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "keine Antwort");
    Json push = Json::parse(r->body);
    // The files are empty, so each upload is marked complete without sending a chunk; after that
    // the push is finalised.
    for (const auto& u : push["uploads"]) {
      auto fertig = c.Post(("/api/uploads/" + u["uploadId"].get<std::string>() + "/complete").c_str(), kopf,
                           "", "application/json");
      EXPECT_TRUE(fertig && fertig->status < 300);
    }
    auto f = c.Post(("/api/pushes/" + push["id"].get<std::string>() + "/finalize").c_str(), kopf, "",
                    "application/json");
    EXPECT_TRUE(f && f->status == 200);
    return push["id"];
  }
  // Describes a file of size 0 under the given name; every such entry carries the same fixed
  // checksum.
  static Json leereDatei(const std::string& name) {
    return {{"name", name},
            {"size", 0},
            {"checksum", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}};
  }
  // The bearer token; it stays empty until erstelle sets it.
  std::string token_;
};

TEST_F(Pushes, ListWithoutPushesSaysSoOnStderr) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  Ergebnis r = Dervo({"list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.aus, "");
  // Standard output stays empty and the notice goes to standard error, so a script reading
  // standard output sees no rows.
  EXPECT_EQ(r.err, "Noch nichts hochgeladen.\n");
}

TEST_F(Pushes, ListAlignsColumnsByCharacters) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  // Three pushes: a multibyte name with no expiry and two files, one with no name that expires in
  // three days, and a burned one.
  std::string a = erstelle(server, {{"name", "Größe"},
                                    {"expiresIn", "never"},
                                    {"burnAfterAccess", false},
                                    {"files", {leereDatei("a"), leereDatei("b")}}});
  std::string b =
      erstelle(server, {{"expiresIn", "3d"}, {"burnAfterAccess", false}, {"files", {leereDatei("c")}}});
  std::string c = erstelle(server, {{"name", "x"}, {"burnAfterAccess", true}, {"files", {leereDatei("d")}}});
  // The test route expires push c at once, so its row reads abgelaufen.
  ASSERT_EQ(server.Post("/__test/pushes/" + c + "/expire", "").first, 204);

  // The table is requested by its short name ls.
  Ergebnis r = Dervo({"ls"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> zeilen;
  // Splits the output into lines without their newlines; a last piece with no newline would be
  // dropped.
  for (std::size_t start = 0, ende; (ende = r.aus.find('\n', start)) != std::string::npos; start = ende + 1) {
    zeilen.push_back(r.aus.substr(start, ende - start));
  }
  // A header and one row per push.
  ASSERT_EQ(zeilen.size(), 4u) << r.aus;
  // Column starts, counted in characters, are the same in every line.
  auto spalten = [](const std::string& z) {
    // Start offsets counted in characters, not bytes.
    std::vector<std::size_t> starts;
    std::size_t zeichen = 0;
    bool leer = true;
    for (std::size_t i = 0; i < z.size(); ++i) {
      // UTF-8 continuation bytes (10xxxxxx) belong to the character before them and are skipped,
      // so Größe counts as five characters.
      if ((static_cast<unsigned char>(z[i]) & 0xC0) == 0x80) continue;
      bool blank = z[i] == ' ';
      // A column starts at the line's start, or at a non-blank that follows two blanks. Single
      // spaces inside a value, as in "in 3 Tagen", therefore start no column.
      if (!blank && leer && (i == 0 || (i >= 2 && z[i - 1] == ' ' && z[i - 2] == ' ')))
        starts.push_back(zeichen);
      leer = blank;
      ++zeichen;
    }
    return starts;
  };
  auto kopf = spalten(zeilen[0]);
  // The header has seven columns and begins with ID.
  ASSERT_EQ(kopf.size(), 7u) << zeilen[0];
  EXPECT_EQ(zeilen[0].substr(0, 2), "ID");
  // Every row must start its columns at the same character positions as the header.
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(spalten(zeilen[i]), kopf) << zeilen[i];
  EXPECT_THAT(zeilen[1], HasSubstr("Größe"));
  EXPECT_THAT(zeilen[1], HasSubstr("unbegrenzt"));
  EXPECT_THAT(zeilen[1], HasSubstr("0 B"));
  // A push without a name shows an en dash in the name column.
  EXPECT_THAT(zeilen[2], HasSubstr("–"));
  EXPECT_THAT(zeilen[2], HasSubstr("in 3 Tagen"));
  EXPECT_THAT(zeilen[3], HasSubstr("abgelaufen"));
  // The share link stands in its own column, after two blanks.
  EXPECT_THAT(zeilen[1], HasSubstr("  " + server.Url() + "/s/"));
  // The rows come in creation order, and each row begins with its push's id.
  EXPECT_EQ(zeilen[1].substr(0, a.size()), a);
  EXPECT_EQ(zeilen[2].substr(0, b.size()), b);
}

// Bytes outside JSON's strings: none may be a blank, and no byte of the line may be a control character.
void pruefeKompakt(const std::string& zeile) {
  // imText says whether the scan is inside a JSON string; flucht says the previous byte was a
  // backslash, so an escaped quote does not end the string.
  bool imText = false, flucht = false;
  for (unsigned char c : zeile) {
    // Checked for every byte, inside strings too: control characters and DEL may appear only as
    // escapes.
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << static_cast<int>(c) << " in " << zeile;
    if (imText) {
      if (flucht) {
        flucht = false;
      } else if (c == '\\') {
        flucht = true;
      } else if (c == '"') {
        imText = false;
      }
      continue;
    }
    if (c == '"') imText = true;
    // No blank is allowed outside strings, so the line must be compact JSON, for example {"a":1}
    // rather than {"a": 1}.
    EXPECT_NE(c, ' ') << zeile;
  }
}

// One JSON line per push, in the table's order, each field the server's own; names with control characters
// come back byte for byte, a push without expiry or name has null there, the token is never written.
TEST_F(Pushes, ListAsJsonLinesCarriesTheServersFields) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  // The name mixes a newline, a tab, raw control bytes, an escape sequence, DEL, a C1 control,
  // quotes, HTML characters and a backslash.
  const std::string heikel = "Zeile\neins\t\x01\x1b[31m\x7f\u0085 \"Größe\" <&> \\";
  const std::string a = erstelle(server, {{"name", heikel},
                                          {"expiresIn", "never"},
                                          {"burnAfterAccess", false},
                                          {"files", {leereDatei("a"), leereDatei("b")}}});
  const std::string b =
      erstelle(server, {{"expiresIn", "3d"}, {"burnAfterAccess", true}, {"files", {leereDatei("c")}}});

  Ergebnis r = Dervo({"list", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Every line, the last one included, ends with a newline.
  ASSERT_TRUE(r.aus.ends_with("\n")) << r.aus;
  std::vector<std::string> zeilen;
  for (std::size_t start = 0, ende; (ende = r.aus.find('\n', start)) != std::string::npos; start = ende + 1)
    zeilen.push_back(r.aus.substr(start, ende - start));

  // The server's own list, as its API gives it.
  httplib::Client c(server.Url());
  auto antwort = c.Get("/api/pushes", {{"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(antwort && antwort->status == 200);
  const Json liste = Json::parse(antwort->body);
  // The command writes exactly one line for each push the server lists, in the same order.
  ASSERT_EQ(zeilen.size(), liste.size()) << r.aus;
  ASSERT_EQ(zeilen.size(), 2u);
  // The key order each line must have. nlohmann::ordered_json keeps the order of the parsed text,
  // while plain json would sort the keys.
  const std::vector<std::string> schluessel = {
      "id",       "url", "name", "totalSize", "fileCount", "expiresAt", "burnAfterAccess", "downloadCount",
      "createdAt"};
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    SCOPED_TRACE(zeilen[i]);
    pruefeKompakt(zeilen[i]);
    const auto geordnet = nlohmann::ordered_json::parse(zeilen[i]);
    std::vector<std::string> namen;
    for (const auto& [k, v] : geordnet.items())
      namen.push_back(k);
    EXPECT_EQ(namen, schluessel);
    // Each field's value must equal the server's; the name is handled on its own below.
    const Json j = Json::parse(zeilen[i]);
    const Json& s = liste[i];
    for (const char* k : {"id", "url", "totalSize", "fileCount", "expiresAt", "burnAfterAccess",
                          "downloadCount", "createdAt"}) {
      EXPECT_EQ(j[k], s[k]) << k;
    }
    // The server writes "" for a push without a name; the line says null, like for anything left out.
    EXPECT_EQ(j["name"], s["name"] == "" ? Json(nullptr) : s["name"]);
  }
  const Json erste = Json::parse(zeilen[0]), zweite = Json::parse(zeilen[1]);
  EXPECT_EQ(erste["id"], a);
  EXPECT_EQ(erste["name"], heikel);
  EXPECT_TRUE(erste["expiresAt"].is_null());
  EXPECT_EQ(erste["fileCount"], 2);
  EXPECT_EQ(zweite["id"], b);
  EXPECT_TRUE(zweite["name"].is_null());
  EXPECT_TRUE(zweite["expiresAt"].is_string());
  EXPECT_EQ(zweite["burnAfterAccess"], true);
  // The word token appears nowhere in the output.
  EXPECT_EQ(r.aus.find("token"), std::string::npos);

  // The table still shows the name made safe, and `ls` takes the switch as well.
  EXPECT_EQ(Dervo({"ls", "--json"}).aus, r.aus);
  // The table turns every control byte into ?: newline, then tab, \x01 and the escape byte, then
  // DEL and the C1 control after [31m.
  EXPECT_NE(Dervo({"list"}).aus.find("Zeile?eins???[31m??"), std::string::npos);
}

TEST_F(Pushes, ListAsJsonWithoutPushesWritesNoLine) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  // With --json and no pushes there is still no row, and the notice goes to standard error just
  // the same.
  Ergebnis r = Dervo({"list", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(r.err, "Noch nichts hochgeladen.\n");
}

TEST_F(Pushes, TheJsonSwitchIsInHelpAndCompletion) {
  // Both list and whoami offer --json in their help text.
  for (const char* kommando : {"list", "whoami"}) {
    Ergebnis hilfe = Dervo({kommando, "--help"});
    EXPECT_EQ(hilfe.code, 0);
    EXPECT_NE(hilfe.aus.find("--json"), std::string::npos) << hilfe.aus;
    EXPECT_NE(hilfe.aus.find("für Skripte"), std::string::npos) << hilfe.aus;
    // __complete with the prefix -- returns the switches, and each suggested name is followed by a
    // tab.
    Ergebnis vorschlaege = Dervo({"__complete", kommando, "--"});
    EXPECT_NE(vorschlaege.aus.find("--json\t"), std::string::npos) << vorschlaege.aus;
  }
  // Only where it means something.
  EXPECT_EQ(Dervo({"rm", "--json", "x"}).code, 1);
}

TEST_F(Pushes, RmStopsAtTheFirstUnknownPush) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  std::string a = erstelle(server, {{"burnAfterAccess", false}, {"files", {leereDatei("a")}}});
  std::string c = erstelle(server, {{"burnAfterAccess", false}, {"files", {leereDatei("c")}}});
  // The counters are reset after the setup, so the connection count below covers the rm call
  // alone.
  ASSERT_EQ(server.Post("/__test/reset", "").first, 204);
  // The unknown id in the middle stops rm: a is deleted, and c is never tried.
  Ergebnis r = Dervo({"rm", a, "gibt-es-nicht", c});
  // One command, one connection for all its requests.
  EXPECT_EQ(Json::parse(server.Get("/__test/stats").second)["connections"], 1);
  // Exit code 1 after one reported deletion; the confirmation goes to standard error, not standard
  // output.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(
      r.err,
      "Gelöscht: " + a +
          "\nEinen Push mit der Kennung \"gibt-es-nicht\" gibt es nicht. `dervo list` zeigt deine Pushes.\n");
  // c is still listed and a is gone.
  Ergebnis liste = Dervo({"list"});
  EXPECT_THAT(liste.aus, HasSubstr(c));
  EXPECT_THAT(liste.aus, ::testing::Not(HasSubstr(a)));
  // delete is accepted as another name for rm.
  EXPECT_EQ(Dervo({"delete", c}).err, "Gelöscht: " + c + "\n");
}

}  // namespace
}  // namespace dervo::e2e
