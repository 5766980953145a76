// The self-update downloads served from the update folder.
#include "devserver/tests/hilfen.hpp"

namespace dervo::devserver {
namespace {

TEST(Updates, DescribesAndServesTheOfferedFile) {
  TestOrdner updates;
  // The explicit length makes the string take all 10 bytes of the literal, rather than stopping at
  // a zero byte.
  const std::string programm(
      "\x7f"
      "ELF\0binär",
      10);
  updates.schreibe("dervo-linux-amd64", programm);
  // The spaces and newline around the version are trimmed in the metadata, which reports "1.4.2".
  updates.schreibe("dervo-linux-amd64.version", "  1.4.2\n");
  // No version file accompanies this one, so its metadata reports "unbekannt".
  updates.schreibe("dervo-linux-arm64", "arm");
  Einstellungen o;
  o.updateVerzeichnis = updates.pfad.string();
  LaufenderServer s(o);

  auto metadaten = s.client.Get("/downloads/dervo-linux-amd64/metadata");
  ASSERT_EQ(metadaten->status, 200);
  EXPECT_EQ(json(metadaten), (nlohmann::json{{"version", "1.4.2"},
                                             {"sha256", sha256(programm)},
                                             {"size", programm.size()},
                                             {"downloadUrl", "/downloads/dervo-linux-amd64"}}));
  auto datei = s.client.Get("/downloads/dervo-linux-amd64");
  ASSERT_EQ(datei->status, 200);
  EXPECT_EQ(datei->body, programm);
  EXPECT_EQ(json(s.client.Get("/downloads/dervo-linux-arm64/metadata"))["version"], "unbekannt");

  // A name without a file and a name containing an escaped slash and dots both get 404 with a
  // non-empty message.
  for (const char* pfad : {"/downloads/dervo-windows/metadata", "/downloads/dervo-windows",
                           "/downloads/dervo-..%2Fdervo-linux-amd64/metadata"}) {
    auto res = s.client.Get(pfad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << pfad;
    EXPECT_FALSE(json(res)["message"].get<std::string>().empty()) << pfad;
  }
}

}  // namespace
}  // namespace dervo::devserver
