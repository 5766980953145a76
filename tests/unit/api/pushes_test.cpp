// Pushes and uploads against the dev server, and the exact request body of the push creation.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>

#include "api/client.hpp"
#include "api/errors.hpp"
#include "net/http.hpp"
#include "support/angemeldet.hpp"
#include "support/laufender_devserver.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"

namespace dervo::api {
namespace {

std::string sha256Hex(const std::string& daten) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(daten.data()), daten.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string aus;
  for (unsigned char b : d) {
    aus += kHex[b >> 4];
    aus += kHex[b & 0xF];
  }
  return aus;
}

TEST(CreatePushRequest, LeavesOutEmptyNameExpiryAndContentType) {
  EXPECT_EQ(JsonKompakt(CreatePushRequestJson("", "", false, {{"a.txt", 3, "abc", ""}})),
            R"({"burnAfterAccess":false,"files":[{"name":"a.txt","size":3,"checksum":"abc"}]})");
  EXPECT_EQ(JsonKompakt(CreatePushRequestJson("Fotos & mehr", "7d", true, {{"b", 0, "c", "image/png"}})),
            R"({"name":"Fotos \u0026 mehr","expiresIn":"7d","burnAfterAccess":true,)"
            R"("files":[{"name":"b","size":0,"checksum":"c","mimeType":"image/png"}]})");
}

TEST(Pushes, AWholePushFromCreationToDeletion) {
  testhilfe::TempDir d;
  devserver::Einstellungen o;
  o.chunkGroesse = 4;
  testhilfe::LaufenderDevserver laufend(o);
  config::Store store(d.Pfad(), d.Pfad());
  testhilfe::SpeichereAnmeldung(laufend.server, store, "p");
  Client client(laufend.url, store, "p");
  Context ctx = Context::Background();

  const std::string inhalt = "0123456789";
  auto push =
      client.CreatePush(ctx, "Test", "30m", false,
                        {{"zehn.txt", 10, sha256Hex(inhalt), "text/plain"}, {"leer", 0, sha256Hex(""), ""}});
  ASSERT_TRUE(push) << push.error().Text();
  ASSERT_EQ(push->Uploads.size(), 2u);
  const auto& ziel = push->Uploads[0];
  EXPECT_EQ(ziel.ChunkSize, 4);
  EXPECT_EQ(ziel.TotalChunks, 3);
  EXPECT_EQ(push->Uploads[1].TotalChunks, 0);
  ASSERT_TRUE(push->ExpiresAt);

  for (std::int64_t n : {2, 0}) {
    std::string teil = inhalt.substr(static_cast<std::size_t>(n * 4), 4);
    ASSERT_TRUE(client.PutChunk(ctx, ziel.UploadID, n, [teil] {
      return Result<net::Koerper>(
          net::Koerper{net::SpeicherQuelle(teil), static_cast<std::int64_t>(teil.size())});
    }));
  }
  auto status = client.UploadStatus(ctx, ziel.UploadID);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ReceivedChunks, (std::vector<std::int64_t>{0, 2}));
  EXPECT_FALSE(status->Completed);

  Status unvollstaendig = client.CompleteUpload(ctx, ziel.UploadID);
  ASSERT_FALSE(unvollstaendig);
  EXPECT_EQ(unvollstaendig.error().As<APIError>()->Missing, std::vector<std::int64_t>{1});

  ASSERT_TRUE(client.PutChunk(ctx, ziel.UploadID, 1, [] {
    return Result<net::Koerper>(net::Koerper{net::SpeicherQuelle("4567"), 4});
  }));
  ASSERT_TRUE(client.CompleteUpload(ctx, ziel.UploadID));
  ASSERT_TRUE(client.CompleteUpload(ctx, push->Uploads[1].UploadID));
  EXPECT_TRUE(client.UploadStatus(ctx, ziel.UploadID)->Completed);

  auto summe = client.FinalizePush(ctx, push->ID);
  ASSERT_TRUE(summe) << summe.error().Text();
  EXPECT_EQ(summe->ID, push->ID);
  EXPECT_EQ(summe->Name, "Test");
  EXPECT_EQ(summe->TotalSize, 10);
  EXPECT_EQ(summe->FileCount, 2);
  EXPECT_TRUE(summe->URL.starts_with(client.BaseURL() + "/s/"));

  auto liste = client.ListPushes(ctx);
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 1u);
  EXPECT_EQ(liste->front().URL, summe->URL);

  ASSERT_TRUE(client.DeletePush(ctx, push->ID));
  Status weg = client.DeletePush(ctx, push->ID);
  EXPECT_TRUE(IsCode(weg, "not_found"));
  EXPECT_TRUE(IsCode(client.FinalizePush(ctx, push->ID).error(), "not_found"));
}

TEST(Pushes, AWrongChecksumIsRefusedAtCompletion) {
  testhilfe::TempDir d;
  testhilfe::LaufenderDevserver laufend;
  config::Store store(d.Pfad(), d.Pfad());
  testhilfe::SpeichereAnmeldung(laufend.server, store, "p");
  Client client(laufend.url, store, "p");
  Context ctx = Context::Background();
  auto push = client.CreatePush(ctx, "", "", false, {{"a", 3, sha256Hex("abd"), ""}});
  ASSERT_TRUE(push);
  ASSERT_TRUE(client.PutChunk(ctx, push->Uploads[0].UploadID, 0, [] {
    return Result<net::Koerper>(net::Koerper{net::SpeicherQuelle("abc"), 3});
  }));
  Status s = client.CompleteUpload(ctx, push->Uploads[0].UploadID);
  EXPECT_TRUE(IsCode(s, "checksum_mismatch"));
}

// A client logged in at a dev server with one push of three chunks, to see how each fault reaches the
// caller: a server refusal as an APIError, a missing answer as a transport error without one.
class UploadStoerungen : public ::testing::Test {
 protected:
  void SetUp() override {
    testhilfe::SpeichereAnmeldung(server, store, "p", 3600);
    auto push = client.CreatePush(ctx, "", "", false, {{"a", 10, sha256Hex("0123456789"), ""}});
    ASSERT_TRUE(push) << push.error().Text();
    pushId = push->ID;
    uploadId = push->Uploads[0].UploadID;
  }
  Status sende(std::int64_t n) {
    std::string teil = std::string("0123456789").substr(static_cast<std::size_t>(n * 4), 4);
    return client.PutChunk(ctx, uploadId, n, [teil] {
      return Result<net::Koerper>(
          net::Koerper{net::SpeicherQuelle(teil), static_cast<std::int64_t>(teil.size())});
    });
  }
  static bool ohneAntwort(const Error& e) { return e.As<net::TransportFehler>() && !e.As<APIError>(); }

  testhilfe::TempDir d;
  devserver::Einstellungen o = [] {
    devserver::Einstellungen o;
    o.chunkGroesse = 4;
    return o;
  }();
  testhilfe::LaufenderDevserver laufend{o};
  devserver::Server& server = laufend.server;
  config::Store store{d.Pfad(), d.Pfad()};
  Client client{laufend.url, store, "p"};
  Context ctx = Context::Background();
  std::string pushId;
  std::string uploadId;
};

TEST_F(UploadStoerungen, MissingAnswersAreTransportErrorsRefusalsAreAPIErrors) {
  server.SpeichereUndTrenneChunks(1, 1);
  server.TrenneChunks(1, 2);
  ASSERT_TRUE(sende(0));
  Status gespeichert = sende(1);
  ASSERT_FALSE(gespeichert);
  EXPECT_TRUE(ohneAntwort(gespeichert.error())) << gespeichert.error().Text();
  Status getrennt = sende(2);
  ASSERT_FALSE(getrennt);
  EXPECT_TRUE(ohneAntwort(getrennt.error())) << getrennt.error().Text();

  server.ScheitereRoute(devserver::Route::uploadStatus, 1, 503, "busy");
  auto status = client.UploadStatus(ctx, uploadId);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().As<APIError>()->Status, 503);
  EXPECT_TRUE(IsCode(status.error(), "busy"));
  status = client.UploadStatus(ctx, uploadId);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->ReceivedChunks,
            (std::vector<std::int64_t>{0, 1}));  // the answer to 1 was lost, not the chunk

  ASSERT_TRUE(sende(2));
  server.TrenneRoute(devserver::Route::completeUpload, 1);
  Status abschluss = client.CompleteUpload(ctx, uploadId);
  ASSERT_FALSE(abschluss);
  EXPECT_TRUE(ohneAntwort(abschluss.error())) << abschluss.error().Text();
  ASSERT_TRUE(client.CompleteUpload(ctx, uploadId));
  server.ScheitereRoute(devserver::Route::finalizePush, 1, 500, "kaputt");
  auto summe = client.FinalizePush(ctx, pushId);
  ASSERT_FALSE(summe);
  EXPECT_TRUE(IsCode(summe.error(), "kaputt"));
  ASSERT_TRUE(client.FinalizePush(ctx, pushId));

  auto stand = server.Zaehlerstand();
  EXPECT_EQ(stand.ChunkAnfragen(uploadId, 0), 1);
  EXPECT_EQ(stand.ChunkAnfragen(uploadId, 1), 1);
  EXPECT_EQ(stand.ChunkAnfragen(uploadId, 2), 2);
}

TEST_F(UploadStoerungen, ADeletedPushIsNotFoundOnEveryUploadCall) {
  ASSERT_TRUE(client.DeletePush(ctx, pushId));
  EXPECT_TRUE(IsCode(client.UploadStatus(ctx, uploadId).error(), "not_found"));
  EXPECT_TRUE(IsCode(sende(0), "not_found"));
  EXPECT_TRUE(IsCode(client.CompleteUpload(ctx, uploadId), "not_found"));
  EXPECT_TRUE(IsCode(client.FinalizePush(ctx, pushId).error(), "not_found"));
}

// The body function's own failure comes back as that very error, payload and all, and nothing is sent.
TEST_F(UploadStoerungen, ABodyFailureIsReturnedUnchanged) {
  const Error fehler = OsFehler("open", "/daten/weg", ENOENT);
  int aufrufe = 0;
  Status s = client.PutChunk(ctx, uploadId, 0, [&]() -> Result<net::Koerper> {
    ++aufrufe;
    return Fehlschlag(fehler);
  });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(fehler));
  EXPECT_EQ(s.error().Text(), fehler.Text());
  ASSERT_NE(s.error().As<OsFehlerCode>(), nullptr);
  EXPECT_EQ(aufrufe, 1);
  EXPECT_EQ(server.Zaehlerstand().Anfragen("PUT /api/uploads/*/chunks/*"), 0);
}

// What a chunk request carries: exactly these headers and the chunk's bytes.
TEST(PutChunk, SendsTheChunkAsOctetStream) {
  testhilfe::TempDir d;
  config::Store store(d.Pfad(), d.Pfad());
  ASSERT_TRUE(
      store.SaveCredentials("p", config::Credentials{"tok", "r", Zeitpunkt::Jetzt().PlusSekunden(3600), ""}));
  testhilfe::SkriptServer skript;
  std::mutex mu;
  httplib::Headers kopf;
  std::string koerper;
  skript.server.Put("/api/uploads/u/chunks/7", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mu);
    kopf = req.headers;
    koerper = req.body;
    res.status = 204;
  });
  Client client(skript.Starte(), store, "p");
  ASSERT_TRUE(client.PutChunk(Context::Background(), "u", 7, [] {
    return Result<net::Koerper>(net::Koerper{net::SpeicherQuelle("teil"), 4});
  }));
  std::lock_guard l(mu);
  std::multimap<std::string, std::string> gesehen;
  for (const auto& [name, wert] : kopf) {
    std::string klein;
    for (char c : name)
      klein += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!klein.starts_with("remote_") && !klein.starts_with("local_") && klein != "host")
      gesehen.emplace(klein, wert);
  }
  EXPECT_EQ(gesehen, (std::multimap<std::string, std::string>{{"accept", "application/json"},
                                                              {"authorization", "Bearer tok"},
                                                              {"content-length", "4"},
                                                              {"content-type", "application/octet-stream"}}));
  EXPECT_EQ(koerper, "teil");
}

}  // namespace
}  // namespace dervo::api
