// Pushes from creation to download through the share link, and the refusals on the way.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "devserver/tests/hilfen.hpp"
#include "devserver/zeit.hpp"

namespace dervo::devserver {
namespace {

// The default of kleineChunks is 4-byte chunks, so 14 bytes make ceil(14 / 4) = 4 chunks, the last
// one 2 bytes long.
TEST(Push, MultiChunkFileGoesUpOutOfOrderAndComesBackExactly) {
  TestOrdner daten;
  Einstellungen o = kleineChunks();
  o.datenVerzeichnis = daten.pfad.string();
  LaufenderServer s(o);
  auto kopf = s.anmelden();
  // The length constructor is needed because the literal holds a NUL byte, which would otherwise
  // end the string after "hallo welt".
  const std::string inhalt = std::string("hallo welt\0\xff!", 14);  // chunks of 4, 4, 4, 2 bytes
  // The `extra` object replaces the push's display name and expiry; "never" gives a null
  // expiresAt. The file name's slash and control byte each come back as an underscore.
  auto push =
      s.erstellePush(kopf, "ordner/bericht\x01.bin", inhalt, {{"name", "Bericht"}, {"expiresIn", "never"}});
  ASSERT_EQ(push["uploads"].size(), 1u);
  auto ziel = push["uploads"][0];
  EXPECT_EQ(ziel["name"], "ordner_bericht_.bin");
  EXPECT_EQ(ziel["chunkSize"], 4);
  EXPECT_EQ(ziel["totalChunks"], 4);
  EXPECT_TRUE(push["expiresAt"].is_null());
  std::string uploadId = ziel["uploadId"];

  // Chunks go out of order (3, 1, 0) and leave a gap at 2; substr clips at the end, so chunk 3
  // gets only the 2-byte tail.
  for (int n : {3, 1, 0})
    EXPECT_EQ(s.putChunk(uploadId, n, inhalt.substr(n * 4, 4), kopf)->status, 204);
  auto status = json(s.client.Get("/api/uploads/" + uploadId, kopf));
  // receivedChunks is listed in ascending order, whatever the order of arrival.
  EXPECT_EQ(status["receivedChunks"], nlohmann::json({0, 1, 3}));
  EXPECT_EQ(status["completed"], false);

  // Completing with a gap gives 409 and the missing numbers; finalising the push gives 409 while
  // any of its files is incomplete.
  auto unvollstaendig = s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "");
  EXPECT_EQ(unvollstaendig->status, 409);
  EXPECT_EQ(json(unvollstaendig)["missing"], nlohmann::json({2}));
  EXPECT_EQ(s.client.Post("/api/pushes/" + push["id"].get<std::string>() + "/finalize", kopf, "", "")->status,
            409);

  // Chunk 2 is first sent with wrong bytes; completion then passes its checksum only because the
  // correct bytes come later and replace them.
  EXPECT_EQ(s.putChunk(uploadId, 2, "XXXX", kopf)->status, 204);
  EXPECT_EQ(s.putChunk(uploadId, 2, inhalt.substr(8, 4), kopf)->status, 204);  // replaces the first one
  // curl sends this POST without body and without Content-Length, as a client may well do.
  EXPECT_EQ(
      curl("-o /dev/null -w '%{http_code}' -X POST -H '" + kopf.begin()->first + ": " + kopf.begin()->second +
           "' " + s.server.BasisUrl() + "/api/uploads/" + uploadId + "/complete"),
      "204");
  // A second completion of an already completed upload answers 204 again instead of failing.
  EXPECT_EQ(s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "")->status, 204);
  EXPECT_EQ(json(s.client.Get("/api/uploads/" + uploadId, kopf))["completed"], true);

  // The summary carries the name from `extra`, the total size of 14 bytes and the share URL.
  auto fertig = s.client.Post("/api/pushes/" + push["id"].get<std::string>() + "/finalize", kopf, "", "");
  ASSERT_EQ(fertig->status, 200);
  auto summe = json(fertig);
  EXPECT_EQ(summe["name"], "Bericht");
  EXPECT_EQ(summe["totalSize"], inhalt.size());
  EXPECT_EQ(summe["fileCount"], 1);
  std::string url = summe["url"];
  ASSERT_EQ(url.rfind(s.server.BasisUrl() + "/s/", 0), 0u);

  // The client already knows the host, so only the path after the base URL is requested.
  std::string pfad = url.substr(s.server.BasisUrl().size());
  auto seite = s.client.Get(pfad);
  ASSERT_EQ(seite->status, 200);
  std::string link = pfad + "/" + ziel["fileId"].get<std::string>();
  // The share page links to the file by its fileId below the share path.
  EXPECT_NE(seite->body.find("href=\"" + link + "\""), std::string::npos);
  auto datei = s.client.Get(link);
  ASSERT_EQ(datei->status, 200);
  EXPECT_EQ(datei->body, inhalt);
  EXPECT_EQ(datei->get_header_value("Content-Length"), std::to_string(inhalt.size()));
  EXPECT_NE(datei->get_header_value("Content-Disposition").find("attachment"), std::string::npos);

  auto liste = json(s.client.Get("/api/pushes", kopf));
  ASSERT_EQ(liste.size(), 1u);
  // Only the file download counted; the earlier page view did not.
  EXPECT_EQ(liste[0]["downloadCount"], 1);
  EXPECT_TRUE(liste[0]["accessedAt"].is_string());

  // After assembly, the data folder holds only the assembled file, and deleting the push removes
  // that too.
  EXPECT_EQ(daten.dateien(), 1);  // the assembled file; its chunks are gone
  EXPECT_EQ(s.client.Delete("/api/pushes/" + push["id"].get<std::string>(), kopf)->status, 204);
  EXPECT_EQ(daten.dateien(), 0);
  EXPECT_EQ(s.client.Get(link)->status, 404);
  EXPECT_EQ(json(s.client.Get("/api/pushes", kopf)), nlohmann::json::array());
}

// A client that lost the answer to its completion asks again while the server still assembles the file:
// the second request waits for that assembly and gets its result, never a failure of its own.
TEST(Push, ACompleteDuringTheAssemblyGetsTheAssemblysResult) {
  TestOrdner daten;
  // 8 MiB chunks and a 64 MiB file give 8 chunks, enough for the assembly to take a while.
  Einstellungen o = kleineChunks(8 << 20);
  o.datenVerzeichnis = daten.pfad.string();
  LaufenderServer s(o);
  auto kopf = s.anmelden();
  // Every 4096th byte gets its block index, cast to char, so the chunks differ from each other and
  // a mix-up fails the checksum.
  std::string inhalt(64 << 20, '\0');
  for (std::size_t i = 0; i < inhalt.size(); i += 4096)
    inhalt[i] = static_cast<char>(i / 4096);
  auto push = s.erstellePush(kopf, "gross.bin", inhalt);
  const std::string uploadId = push["uploads"][0]["uploadId"];
  for (int n = 0; n < 8; ++n)
    ASSERT_EQ(
        s.putChunk(uploadId, n, inhalt.substr(static_cast<std::size_t>(n) << 23, 8 << 20), kopf)->status,
        204);

  // The first completion uses a client of its own in a thread, so s.client stays free for the
  // second one.
  httplib::Client erster(s.server.BasisUrl());
  std::atomic<bool> fertig = false;
  std::thread faden([&] {
    auto r = erster.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "");
    EXPECT_EQ(r ? r->status : 0, 204);
    fertig = true;
  });
  // The assembly writes into a temporary file next to its target: then the second request comes.
  auto inArbeit = [&] {
    for (const auto& e : std::filesystem::recursive_directory_iterator(daten.pfad))
      if (e.path().extension() == ".tmp") return true;
    return false;
  };
  while (!inArbeit())
    std::this_thread::yield();
  // Sent while the first assembly is still running, and it must also answer 204.
  auto zweiter = s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "");
  // Joined before the checks, so the first request's answer has been checked and the upload state
  // is final.
  faden.join();
  ASSERT_TRUE(zweiter);
  EXPECT_EQ(zweiter->status, 204) << zweiter->body;
  EXPECT_EQ(json(s.client.Get("/api/uploads/" + uploadId, kopf))["completed"], true);
}

TEST(Push, WrongContentFailsTheChecksum) {
  LaufenderServer s(kleineChunks());
  auto kopf = s.anmelden();
  // With 4-byte chunks, "abcdef" makes chunks "abcd" and "ef"; "eX" has the right length but wrong
  // bytes, so only the checksum at completion catches it.
  auto push = s.erstellePush(kopf, "a.txt", "abcdef");
  std::string uploadId = push["uploads"][0]["uploadId"];
  EXPECT_EQ(s.putChunk(uploadId, 0, "abcd", kopf)->status, 204);
  EXPECT_EQ(s.putChunk(uploadId, 1, "eX", kopf)->status, 204);
  auto res = s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "");
  // 422 with "checksum_mismatch", and the message begins with the file's name in a fixed German
  // sentence; the upload stays incomplete.
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(json(res)["error"], "checksum_mismatch");
  EXPECT_EQ(json(res)["message"].get<std::string>().rfind("Die Prüfsumme von \"a.txt\" stimmt nicht.", 0),
            0u);
  EXPECT_EQ(json(s.client.Get("/api/uploads/" + uploadId, kopf))["completed"], false);
}

TEST(Push, QuotaCountsStoredChunksAndResentChunksOnce) {
  Einstellungen o = kleineChunks();
  // A quota of 10 bytes: creating push b is not refused, because only stored chunk bytes count,
  // not announced sizes.
  o.kontingent = 10;
  LaufenderServer s(o);
  auto kopf = s.anmelden();
  std::string a = s.erstellePush(kopf, "a", "12345678")["uploads"][0]["uploadId"];
  std::string b = s.erstellePush(kopf, "b", "1234")["uploads"][0]["uploadId"];
  EXPECT_EQ(s.putChunk(a, 0, "1234", kopf)->status, 204);
  EXPECT_EQ(s.putChunk(a, 1, "5678", kopf)->status, 204);
  EXPECT_EQ(s.putChunk(a, 1, "5678", kopf)->status, 204);  // replaces, still 8 bytes stored
  // 8 stored bytes plus b's 4 would make 12, more than 10, so this chunk gets 413.
  auto voll = s.putChunk(b, 0, "1234", kopf);
  EXPECT_EQ(voll->status, 413);
  EXPECT_EQ(json(voll)["error"], "quota_exceeded");
  // The refusal read the body, so the same connection carries on.
  EXPECT_EQ(s.client.Get("/api/uploads/" + b, kopf)->status, 200);
  // One connection for the whole test shows that keep-alive survived the 413.
  EXPECT_EQ(s.server.Zaehlerstand().verbindungen, 1);
}

TEST(Push, ChunkNumberAndLengthAreChecked) {
  LaufenderServer s(kleineChunks());
  auto kopf = s.anmelden();
  // "123456" makes chunk 0 of 4 bytes and chunk 1 of 2 bytes.
  std::string id = s.erstellePush(kopf, "a", "123456")["uploads"][0]["uploadId"];
  struct Fall {
    std::string nummer;
    std::string bytes;
    int status;
  };
  // Refused: number 2 past the last chunk, -1 and "x" that are not chunk numbers, 3 bytes for
  // chunk 0 or chunk 1, and an empty chunk 1; only chunk 1 with exactly 2 bytes is accepted.
  for (const Fall& fall :
       {Fall{"2", "12", 400}, Fall{"-1", "1234", 400}, Fall{"x", "1234", 400}, Fall{"0", "123", 400},
        Fall{"1", "123", 400}, Fall{"1", "", 400}, Fall{"1", "56", 204}}) {
    auto res = s.client.Put("/api/uploads/" + id + "/chunks/" + fall.nummer, kopf, fall.bytes,
                            "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, fall.status) << fall.nummer << " " << fall.bytes << " " << res->body;
  }
  // Refused chunks leave nothing stored; only chunk 1 is listed.
  EXPECT_EQ(json(s.client.Get("/api/uploads/" + id, kopf))["receivedChunks"], nlohmann::json({1}));
}

TEST(Push, UnknownIdsAndPathsAreNotFound) {
  LaufenderServer s;
  auto kopf = s.anmelden();
  std::vector<httplib::Result> antworten;
  antworten.push_back(s.client.Get("/api/uploads/upl_unbekannt", kopf));
  antworten.push_back(
      s.client.Put("/api/uploads/upl_unbekannt/chunks/0", kopf, "x", "application/octet-stream"));
  antworten.push_back(s.client.Post("/api/uploads/upl_unbekannt/complete", kopf, "", ""));
  antworten.push_back(s.client.Post("/api/pushes/push_unbekannt/finalize", kopf, "", ""));
  antworten.push_back(s.client.Delete("/api/pushes/push_unbekannt", kopf));
  antworten.push_back(s.client.Get("/api/gibtsnicht", kopf));
  antworten.push_back(s.client.Get("/downloads/dervo-linux-amd64/metadata"));
  // Every API 404 has a non-empty JSON message; the unknown share page below is checked only for
  // its status.
  for (const auto& res : antworten) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_FALSE(json(res)["message"].get<std::string>().empty());
  }
  EXPECT_EQ(s.client.Get("/s/unbekannt")->status, 404);
}

TEST(Push, RequestsAreValidated) {
  LaufenderServer s;
  auto kopf = s.anmelden();
  const std::string summe = sha256("");
  // The SHA-256 of "" fits a file of size 0, so this file is valid, and each case changes only one
  // thing.
  auto datei = nlohmann::json{{"name", "a"}, {"size", 0}, {"checksum", summe}};
  struct Fall {
    nlohmann::json rumpf;
    int status;
    const char* code;
  };
  for (const Fall& fall : {
           // Accepted: "30m" and "12h". Refused: a zero amount, a leading zero, the unit "w", a
           // leading space, and a number instead of a string.
           Fall{{{"files", {datei}}, {"expiresIn", "30m"}}, 201, ""},
           Fall{{{"files", {datei}}, {"expiresIn", "12h"}}, 201, ""},
           Fall{{{"files", {datei}}, {"expiresIn", "0m"}}, 400, "invalid_expiry"},
           Fall{{{"files", {datei}}, {"expiresIn", "07d"}}, 400, "invalid_expiry"},
           Fall{{{"files", {datei}}, {"expiresIn", "1w"}}, 400, "invalid_expiry"},
           Fall{{{"files", {datei}}, {"expiresIn", " 1d"}}, 400, "invalid_expiry"},
           Fall{{{"files", {datei}}, {"expiresIn", 5}}, 400, "invalid_expiry"},
           Fall{{{"files", nlohmann::json::array()}}, 400, "invalid_request"},
           Fall{{{"files", {{{"name", "a"}, {"size", -1}, {"checksum", summe}}}}}, 400, "invalid_request"},
           Fall{{{"files", {{{"name", "a"}, {"size", 1.5}, {"checksum", summe}}}}}, 400, "invalid_request"},
           Fall{{{"files", {{{"name", "a"}, {"size", 1}, {"checksum", "abc"}}}}}, 400, "invalid_request"},
           Fall{{{"files", {datei}}, {"burnAfterAccess", "ja"}}, 400, "invalid_request"},
       }) {
    auto res = s.postJson("/api/pushes", fall.rumpf, kopf);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, fall.status) << fall.rumpf.dump();
    if (fall.status != 201) {
      EXPECT_EQ(json(res)["error"], fall.code) << fall.rumpf.dump();
    }
  }
  // A body that is not valid JSON gets 400 before any field is checked.
  EXPECT_EQ(s.client.Post("/api/pushes", kopf, "{kaputt", "application/json")->status, 400);
  // Without "expiresIn" the push lives seven days; the empty file has no chunks.
  auto push = s.erstellePush(kopf, "leer", "");
  EXPECT_TRUE(push["expiresAt"].is_string());
  // A file of size 0 needs no chunks, so it can be completed without any PUT.
  EXPECT_EQ(push["uploads"][0]["totalChunks"], 0);
}

// Builds a finalised push of one file and returns its share path and the file's download path.
std::pair<std::string, std::string> teile(LaufenderServer& s, const httplib::Headers& kopf, bool einmalig,
                                          std::string* pushId) {
  // Creates, uploads in one chunk, completes and finalises a push; it writes the push id through
  // `pushId` and returns both paths without the base URL.
  auto push = s.erstellePush(kopf, "x.txt", "inhalt", {{"burnAfterAccess", einmalig}});
  std::string uploadId = push["uploads"][0]["uploadId"];
  EXPECT_EQ(s.putChunk(uploadId, 0, "inhalt", kopf)->status, 204);
  EXPECT_EQ(s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "")->status, 204);
  *pushId = push["id"];
  auto summe = json(s.client.Post("/api/pushes/" + *pushId + "/finalize", kopf, "", ""));
  std::string pfad = summe["url"].get<std::string>().substr(s.server.BasisUrl().size());
  return {pfad, pfad + "/" + push["uploads"][0]["fileId"].get<std::string>()};
}

TEST(Freigabe, BurnAfterAccessEndsWithTheFirstDownload) {
  LaufenderServer s;
  auto kopf = s.anmelden();
  std::string pushId;
  auto [seite, datei] = teile(s, kopf, true, &pushId);
  EXPECT_EQ(s.client.Get(seite)->status, 200);  // looking at the page is no download
  EXPECT_EQ(s.client.Get(datei)->body, "inhalt");
  // The first download used up the push: the file and the page both answer 410 (Gone) afterwards.
  EXPECT_EQ(s.client.Get(datei)->status, 410);
  EXPECT_EQ(s.client.Get(seite)->status, 410);
  // The refused download does not add to downloadCount.
  EXPECT_EQ(json(s.client.Get("/api/pushes", kopf))[0]["downloadCount"], 1);
}

TEST(Freigabe, ExpiredPushAnswers410AndListsAsExpired) {
  LaufenderServer s;
  auto kopf = s.anmelden();
  std::string pushId;
  auto [seite, datei] = teile(s, kopf, false, &pushId);
  // LassePushAblaufen reports whether it found the push: true for a known id, false for an unknown
  // one.
  EXPECT_TRUE(s.server.LassePushAblaufen(pushId));
  EXPECT_FALSE(s.server.LassePushAblaufen("push_unbekannt"));
  EXPECT_EQ(s.client.Get(seite)->status, 410);
  EXPECT_EQ(s.client.Get(datei)->status, 410);
  std::string ablauf = json(s.client.Get("/api/pushes", kopf))[0]["expiresAt"];
  // expiresAt is compared as text with the current time written by formatiereZeit, showing that
  // the expiry now lies in the past.
  EXPECT_LT(ablauf, formatiereZeit(Uhr::now()));
}

}  // namespace
}  // namespace dervo::devserver
