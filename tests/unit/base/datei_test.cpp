#include "base/datei.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace dervo {
namespace {

TEST(Pfad, CleansLexically) {
  struct Fall {
    const char *ein, *aus;
  };
  const Fall faelle[] = {
      {"", "."},  {"a//b/./c/..", "a/b"}, {"/../a", "/a"}, {"../../a", "../../a"}, {"a/../..", ".."},
      {"/", "/"}, {"docs/", "docs"},      {"./", "."}};
  for (const auto& f : faelle)
    EXPECT_EQ(SaeuberePfad(f.ein), f.aus) << f.ein;
  EXPECT_EQ(VerbindePfad({"/home/u", ".config", "dervo", "config.json"}),
            "/home/u/.config/dervo/config.json");
  EXPECT_EQ(VerbindePfad({"rel/", "", "x"}), "rel/x");
  EXPECT_EQ(Verzeichnis("/a/b/c.json"), "/a/b");
  EXPECT_EQ(Verzeichnis("c.json"), ".");
  EXPECT_EQ(Basisname("a/b/"), "b");
}

TEST(Pfad, AbsoluteKeepsDotDotAndDropsDotsAndRepeatedSlashes) {
  struct Fall {
    const char *pfad, *ordner, *aus;
  };
  const Fall faelle[] = {{"a.txt", "/home/u", "/home/u/a.txt"},
                         {"./x//y/./z", "/w", "/w/x/y/z"},
                         {"../up/f", "/w/sub", "/w/sub/../up/f"},
                         {"/abs//p/.", "/ignored", "/abs/p"},
                         {".", "/w", "/w"},
                         {"rel", "", "rel"}};
  for (const auto& f : faelle)
    EXPECT_EQ(AbsoluterPfad(f.pfad, f.ordner), f.aus) << f.pfad;
}

TEST(Datei, ReadErrorsNameOperationAndPath) {
  auto r = LeseDatei("/nonexistent/dervo/x.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open /nonexistent/dervo/x.json: no such file or directory");
  EXPECT_EQ(OsCode(r.error()), ENOENT);
}

}  // namespace
}  // namespace dervo
