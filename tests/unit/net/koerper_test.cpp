// The bounded sink.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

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
