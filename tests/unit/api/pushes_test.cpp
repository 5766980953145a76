// Pushes and uploads against the dev server, and the exact request body of the push creation.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "api/client.hpp"
#include "api/errors.hpp"
#include "support/angemeldet.hpp"
#include "support/laufender_devserver.hpp"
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
  devserver::Optionen o;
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

}  // namespace
}  // namespace dervo::api
