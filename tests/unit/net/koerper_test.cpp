// The ready-made sources and the bounded sink.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

// Reads `quelle` to its end in pieces of `stueck` bytes.
Result<std::string> leseAlles(Quelle& quelle, std::size_t stueck) {
  std::string aus;
  std::string puffer(stueck, '\0');
  for (;;) {
    auto n = quelle.Lies(puffer);
    if (!n) return Fehlschlag(n.error());
    if (*n == 0) return aus;
    aus.append(puffer, 0, *n);
  }
}

class DateiAusschnittTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char vorlage[] = "/tmp/dervo-ausschnitt-XXXXXX";
    const int fd = ::mkstemp(vorlage);
    ASSERT_GE(fd, 0);
    pfad_ = vorlage;
    inhalt_ = test::Muster(100000);
    ASSERT_EQ(::write(fd, inhalt_.data(), inhalt_.size()), static_cast<ssize_t>(inhalt_.size()));
    ::close(fd);
  }
  void TearDown() override { std::remove(pfad_.c_str()); }
  std::string pfad_, inhalt_;
};

TEST_F(DateiAusschnittTest, ReadsExactlyTheRange) {
  struct Fall {
    std::int64_t offset, laenge;
    std::size_t stueck;
    std::size_t erwartet;  // bytes: the range, cut at the file's end
  };
  const Fall faelle[] = {{0, 100000, 65536, 100000}, {12345, 777, 100, 777}, {99990, 10, 3, 10},
                         {99990, 50, 7, 10},         {200000, 5, 10, 0},     {500, 0, 10, 0}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.offset) + "+" + std::to_string(f.laenge));
    auto quelle = DateiAusschnitt(pfad_, f.offset, f.laenge);
    ASSERT_TRUE(quelle) << quelle.error().Text();
    auto gelesen = leseAlles(**quelle, f.stueck);
    ASSERT_TRUE(gelesen) << gelesen.error().Text();
    EXPECT_TRUE(*gelesen == inhalt_.substr(std::min<std::size_t>(f.offset, inhalt_.size()), f.erwartet));
  }
}

TEST_F(DateiAusschnittTest, ReadsWithItsOwnOffsetAndOpensOnce) {
  auto quelle = DateiAusschnitt(pfad_, 1000, 3000);
  ASSERT_TRUE(quelle);
  // Removed after opening: the source reads from the descriptor it already holds.
  ASSERT_EQ(std::remove(pfad_.c_str()), 0);
  auto gelesen = leseAlles(**quelle, 1024);
  ASSERT_TRUE(gelesen);
  EXPECT_TRUE(*gelesen == inhalt_.substr(1000, 3000));
}

TEST(DateiAusschnitt, ErrorsNameOperationAndPath) {
  auto fehlt = DateiAusschnitt("/nonexistent/dervo/chunk", 0, 10);
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().Text(), "open /nonexistent/dervo/chunk: no such file or directory");
  EXPECT_EQ(OsCode(fehlt.error()), ENOENT);

  auto ordner = DateiAusschnitt("/tmp", 0, 10);
  ASSERT_TRUE(ordner);
  std::string puffer(10, '\0');
  auto n = (*ordner)->Lies(puffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "read /tmp: is a directory");
  EXPECT_EQ(OsCode(n.error()), EISDIR);

  EXPECT_FALSE(DateiAusschnitt("/tmp", -1, 10));
  EXPECT_FALSE(DateiAusschnitt("/tmp", 0, -1));
}

TEST(PufferSenke, KeepsAtMostItsLimit) {
  struct Fall {
    std::vector<std::string> stuecke;
    std::string inhalt;
    bool abgeschnitten;
    std::size_t angenommen;  // pieces accepted with true
  };
  const Fall faelle[] = {
      {{"abc", "de"}, "abcde", false, 2}, {{"abcde"}, "abcde", false, 1},
      {{"abc", "def"}, "abcde", true, 1}, {{"abcdefgh", "x"}, "abcde", true, 0},
      {{"", ""}, "", false, 2},
  };
  for (const auto& f : faelle) {
    PufferSenke senke(5);
    std::size_t angenommen = 0;
    for (const auto& s : f.stuecke) {
      auto r = senke.Schreibe(s);
      ASSERT_TRUE(r);
      if (!*r) break;
      ++angenommen;
    }
    EXPECT_EQ(senke.Inhalt(), f.inhalt);
    EXPECT_EQ(senke.Abgeschnitten(), f.abgeschnitten);
    EXPECT_EQ(angenommen, f.angenommen);
  }
}

}  // namespace
}  // namespace dervo::net
