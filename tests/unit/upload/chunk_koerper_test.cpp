// The body of one chunk: exactly its byte range, read from the file that was measured, and a clear failure
// when the file is gone or no longer that file.
#include "upload/chunk_koerper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.hpp"
#include "upload/uploader.hpp"

namespace dervo::upload {
namespace {

// Builds n lowercase letters from i*7 mod 26, with an extra shift at each multiple of 251, so the
// content is not plain 26-byte repeats. For example, i=0 gives 'a', i=1 gives 'h' and i=251 gives
// 'q'.
std::string muster(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Drains a source through a buffer of stueck bytes and appends only the count each Lies reports. A
// result of 0 ends the body, and an error is passed on at once, dropping what was already read.
Result<std::string> leseAlles(net::Quelle& quelle, std::size_t stueck) {
  std::string aus;
  std::string puffer(stueck, '\0');
  for (;;) {
    auto n = quelle.Lies(puffer);
    if (!n) return Fehlschlag(n.error());
    if (*n == 0) return aus;
    aus.append(puffer, 0, *n);
  }
}

// Writes 100000 pattern bytes to a temporary file and fills a StateFile with its path, display
// name, size and stat identity, as a freshly measured file.
class ChunkKoerperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inhalt_ = muster(100000);
    // The temporary ofstream is closed at the end of this statement, so the stat below sees the
    // full size.
    std::ofstream(pfad(), std::ios::binary) << inhalt_;
    datei_.Path = pfad();
    datei_.Display = "mein/datei.bin";
    datei_.Size = static_cast<std::int64_t>(inhalt_.size());
    struct stat st {};
    ASSERT_EQ(::stat(pfad().c_str(), &st), 0);
    datei_.Identity = StandVon(st);
  }
  std::string pfad() const { return ordner_.Pfad() + "/datei.bin"; }

  testhilfe::TempDir ordner_;
  std::string inhalt_;
  StateFile datei_;
};

TEST_F(ChunkKoerperTest, ReadsExactlyTheRangeInAnyPieces) {
  struct Fall {
    std::int64_t offset, laenge;
    std::size_t stueck;
  };
  // The cases are the whole file in one 65536-byte piece, a middle range in 100-byte pieces, the
  // last 10 bytes in pieces of 3+3+3+1, and an empty range at 500 that must end at once.
  for (const Fall& f :
       {Fall{0, 100000, 65536}, Fall{12345, 777, 100}, Fall{99990, 10, 3}, Fall{500, 0, 10}}) {
    SCOPED_TRACE(std::to_string(f.offset) + "+" + std::to_string(f.laenge));
    auto k = ChunkKoerper(datei_, f.offset, f.laenge);
    ASSERT_TRUE(k) << k.error().Text();
    EXPECT_EQ(k->laenge, f.laenge);
    auto gelesen = leseAlles(*k->quelle, f.stueck);
    ASSERT_TRUE(gelesen) << gelesen.error().Text();
    EXPECT_TRUE(*gelesen ==
                inhalt_.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.laenge)));
  }
}

TEST_F(ChunkKoerperTest, ReadsFromTheFileItOpenedEvenWhenTheNameGoes) {
  auto k = ChunkKoerper(datei_, 1000, 3000);
  ASSERT_TRUE(k);
  // Unlinking after ChunkKoerper returns shows that the body reads through what it already opened,
  // not by name.
  ASSERT_EQ(::unlink(pfad().c_str()), 0);
  auto gelesen = leseAlles(*k->quelle, 1024);
  ASSERT_TRUE(gelesen) << gelesen.error().Text();
  EXPECT_TRUE(*gelesen == inhalt_.substr(1000, 3000));
}

// The range 90000..100000 passes the checks at open time. The file is then cut to 95000, so
// reading runs out 5000 bytes in, and this must be reported as DateiVeraendert, not as a short
// body.
TEST_F(ChunkKoerperTest, AFileThatShrankWhileReadIsAChangedFile) {
  auto k = ChunkKoerper(datei_, 90000, 10000);
  ASSERT_TRUE(k);
  ASSERT_EQ(::truncate(pfad().c_str(), 95000), 0);
  auto gelesen = leseAlles(*k->quelle, 4096);
  ASSERT_FALSE(gelesen);
  ASSERT_NE(gelesen.error().As<DateiVeraendert>(), nullptr);
  EXPECT_EQ(gelesen.error().Text(),
            "Die Datei \"mein/datei.bin\" wurde verändert, während sie hochgeladen wurde. Schicke sie neu.");
}

TEST_F(ChunkKoerperTest, AnotherFileUnderTheNameIsRefusedBeforeAnyByte) {
  struct Fall {
    std::string name;
    std::function<void()> aendere;
  };
  const std::vector<Fall> faelle = {
      {"kürzer", [&] { ASSERT_EQ(::truncate(pfad().c_str(), 10), 0); }},
      {"ein Ordner",
       [&] {
         std::filesystem::remove(pfad());
         std::filesystem::create_directory(pfad());
       }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Runs SetUp again for each case, because the previous case left a cut file or a folder at the
    // path; remove_all at the end of the loop clears either.
    SetUp();
    f.aendere();
    auto k = ChunkKoerper(datei_, 0, 10);
    ASSERT_FALSE(k);
    EXPECT_NE(k.error().As<DateiVeraendert>(), nullptr) << k.error().Text();
    std::filesystem::remove_all(pfad());
  }
}

TEST_F(ChunkKoerperTest, ANewTimeAloneLeavesTheVerdictToTheBytes) {
  // UTIME_OMIT keeps the access time, while the modification time is set to a fixed value that
  // differs from the one recorded in SetUp; the size stays the same.
  struct timespec zeiten[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pfad().c_str(), zeiten, 0), 0);
  auto k = ChunkKoerper(datei_, 0, 10);
  ASSERT_FALSE(k);
  // A changed time alone gives DateiBeruehrt and not DateiVeraendert, so a touched file is told
  // apart from one known to be different.
  EXPECT_NE(k.error().As<DateiBeruehrt>(), nullptr) << k.error().Text();
  EXPECT_EQ(k.error().As<DateiVeraendert>(), nullptr);
}

TEST_F(ChunkKoerperTest, WithoutAKnownTimeOnlyTheSizeCounts) {
  // A resumed state knows no modification time.
  datei_.Identity.reset();
  struct timespec zeiten[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pfad().c_str(), zeiten, 0), 0);
  EXPECT_TRUE(ChunkKoerper(datei_, 0, 10));
}

TEST_F(ChunkKoerperTest, AMissingFileSaysSoAndCanBeResumedLater) {
  ASSERT_EQ(::unlink(pfad().c_str()), 0);
  auto k = ChunkKoerper(datei_, 0, 10);
  ASSERT_FALSE(k);
  EXPECT_NE(k.error().As<DateiFehlt>(), nullptr);
  // The missing file gives DateiFehlt with ENOENT, and the message shows the display name followed
  // by the real path.
  EXPECT_EQ(OsCode(k.error()), ENOENT);
  EXPECT_EQ(k.error().Text(), "Die Datei \"mein/datei.bin\" ließ sich nicht öffnen: open " + pfad() +
                                  ": no such file or directory");
}

}  // namespace
}  // namespace dervo::upload
