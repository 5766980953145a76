#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/datei.hpp"
#include "config/store.hpp"
#include "support/temp_dir.hpp"

namespace dervo::config {
namespace {

using testhilfe::TempDir;

bool hatTemporaere(const std::string& ordner) {
  for (const auto& e : std::filesystem::directory_iterator(ordner)) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
  }
  return false;
}

TEST(SchreibeAtomar, ReplacesTheWholeFile) {
  TempDir d;
  std::string ziel = d / "a/b/datei.json";
  ASSERT_TRUE(SchreibeAtomar(ziel, "lang und alt\n", 0600));
  ASSERT_TRUE(SchreibeAtomar(ziel, "neu\n", 0640));
  EXPECT_EQ(*LeseDatei(ziel), "neu\n");
  EXPECT_FALSE(hatTemporaere(d / "a/b"));
}

TEST(SchreibeAtomar, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir d;
  std::string ziel = d / "datei.json";
  ASSERT_TRUE(SchreibeAtomar(ziel, "alt\n", 0600));

  // The write step fails: the file size limit refuses more than 4 bytes.
  auto altesSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit alt{};
  ::getrlimit(RLIMIT_FSIZE, &alt);
  rlimit klein = alt;
  klein.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &klein);
  Status s = SchreibeAtomar(ziel, "viel zu lang\n", 0600);
  ::setrlimit(RLIMIT_FSIZE, &alt);
  std::signal(SIGXFSZ, altesSignal);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("write " + ziel + ".tmp")) << s.error().Text();
  EXPECT_EQ(*LeseDatei(ziel), "alt\n");
  EXPECT_FALSE(hatTemporaere(d.Pfad()));

  // The rename step fails: the target is a folder that is not empty.
  std::string ordner = d / "ordner";
  std::filesystem::create_directories(ordner + "/drin");
  Status r = SchreibeAtomar(ordner, "x", 0600);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("rename ")) << r.error().Text();
  EXPECT_FALSE(hatTemporaere(d.Pfad()));

  // The folder cannot be created: a file stands in its way.
  Status m = SchreibeAtomar(ziel + "/unter/x.json", "x", 0600);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "mkdir " + ziel + ": not a directory");
  EXPECT_EQ(*LeseDatei(ziel), "alt\n");
}

}  // namespace
}  // namespace dervo::config
