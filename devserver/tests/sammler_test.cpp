// Chunk bodies reach the disk in large blocks, whole and in order, however small the pieces they come in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/sammler.hpp"
#include "devserver/tests/hilfen.hpp"

namespace dervo::devserver {
namespace {

// Distinct bytes, so that a lost or repeated piece shows.
std::string muster(std::size_t n) {
  std::string aus(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    aus[i] = static_cast<char>((i * 131 + i / 251) % 256);
  return aus;
}

struct Fall {
  const char* name;
  std::size_t block;
  std::size_t gesamt;
  std::size_t stueck;                // the size of the pieces handed in
  std::vector<std::size_t> bloecke;  // the writes expected
};

TEST(Sammler, WritesFullBlocksAndTheRest) {
  const std::size_t mib = 1 << 20;
  const Fall faelle[] = {
      {"4KiB-Stuecke", mib, 2 * mib + 4096 + 7, 4096, {mib, mib, 4096 + 7}},
      {"genau ein Block", mib, mib, 4096, {mib}},
      {"grosse Stuecke", 10, 35, 25, {10, 10, 10, 5}},
      {"weniger als ein Block", mib, 3, 1, {3}},
      {"nichts", mib, 0, 1, {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string daten = muster(f.gesamt);
    std::string geschrieben;
    std::vector<std::size_t> bloecke;
    Sammler sammler(f.block, [&](std::string_view block) {
      geschrieben += block;
      bloecke.push_back(block.size());
      return true;
    });
    for (std::size_t pos = 0; pos < daten.size(); pos += f.stueck)
      ASSERT_TRUE(sammler.fuege(std::string_view(daten).substr(pos, f.stueck)));
    ASSERT_TRUE(sammler.leere());
    EXPECT_EQ(bloecke, f.bloecke);
    EXPECT_TRUE(geschrieben == daten);
  }
}

TEST(Sammler, StopsWritingAfterAFailure) {
  int schreibversuche = 0;
  Sammler sammler(4, [&](std::string_view) { return ++schreibversuche < 2; });
  EXPECT_TRUE(sammler.fuege("abcd"));
  EXPECT_FALSE(sammler.fuege("efghijkl"));
  EXPECT_FALSE(sammler.fuege("mn"));
  EXPECT_FALSE(sammler.leere());
  EXPECT_EQ(schreibversuche, 2);
}

// A chunk of several MiB whose size is no multiple of anything goes through the server intact.
TEST(Sammler, LargeChunksArriveWhole) {
  Einstellungen o;
  o.chunkGroesse = 3 * (1 << 20) + 5;
  LaufenderServer s(o);
  auto kopf = s.anmelden();
  const std::string inhalt = muster(static_cast<std::size_t>(o.chunkGroesse) + (1 << 20) / 2 + 11);
  auto push = s.erstellePush(kopf, "gross.bin", inhalt);
  std::string uploadId = push["uploads"][0]["uploadId"];
  const auto laenge = static_cast<std::size_t>(o.chunkGroesse);
  EXPECT_EQ(s.putChunk(uploadId, 1, inhalt.substr(laenge), kopf)->status, 204);
  EXPECT_EQ(s.putChunk(uploadId, 0, inhalt.substr(0, laenge), kopf)->status, 204);
  // The checksum of the assembled file is checked against the announced one.
  ASSERT_EQ(s.client.Post("/api/uploads/" + uploadId + "/complete", kopf, "", "")->status, 204);
  auto summe =
      json(s.client.Post("/api/pushes/" + push["id"].get<std::string>() + "/finalize", kopf, "", ""));
  std::string pfad = summe["url"].get<std::string>().substr(s.server.BasisUrl().size());
  auto datei = s.client.Get(pfad + "/" + push["uploads"][0]["fileId"].get<std::string>());
  ASSERT_TRUE(datei);
  EXPECT_TRUE(datei->body == inhalt);
}

}  // namespace
}  // namespace dervo::devserver
