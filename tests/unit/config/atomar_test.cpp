#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "base/notaus.hpp"
#include "config/store.hpp"
#include "support/notaus_kind.hpp"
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

// A writer killed by a signal it cannot catch leaves "NAME.tmpDIGITS" behind, with tokens in it. The next
// write of NAME removes it, unless its writer still holds it (locked), and nothing of other names.
TEST(SchreibeAtomar, TheNextWriteRemovesLeftoversOfItsOwnFileOnly) {
  TempDir d;
  Store s(d / "config", d / "cache");
  const std::string ordner = d / "config/dervo";
  std::filesystem::create_directories(ordner);
  auto lege = [&](const std::string& name) { std::ofstream(ordner + "/" + name) << R"({"a": "geheim"})"; };
  for (const char* name : {"credentials.json.tmp123", "credentials.json.tmp4294967295", "config.json.tmp5",
                           "credentials.json.tmp", "credentials.json.tmp12x", "credentials.json.tmp-1",
                           "xcredentials.json.tmp7", "credentials.json.tmp8.bak"})
    lege(name);
  std::filesystem::create_directories(ordner + "/credentials.json.tmp9");  // no file: stays
  std::filesystem::create_symlink(ordner + "/credentials.json.tmp123",
                                  ordner + "/credentials.json.tmp10");  // a link is not followed
  // One in the making: its writer holds the lock.
  lege("credentials.json.tmp77");
  Fd schreiber(::open((ordner + "/credentials.json.tmp77").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(schreiber.Get(), LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(s.SaveCredentials("a", Credentials{"x", "y", {}, ""}));
  std::set<std::string> namen;
  for (const auto& e : std::filesystem::directory_iterator(ordner))
    namen.insert(e.path().filename().string());
  EXPECT_EQ(namen,
            (std::set<std::string>{
                "credentials.json", "config.json.tmp5", "credentials.json.tmp", "credentials.json.tmp12x",
                "credentials.json.tmp-1", "xcredentials.json.tmp7", "credentials.json.tmp8.bak",
                "credentials.json.tmp9", "credentials.json.tmp10", "credentials.json.tmp77"}));

  Config c;
  ASSERT_TRUE(s.SaveConfig(c));
  EXPECT_FALSE(std::filesystem::exists(ordner + "/config.json.tmp5"));
  EXPECT_TRUE(std::filesystem::exists(ordner + "/credentials.json.tmp77"));
}

// A file in the making stands on the list that an ending signal clears; once in place it is off the list.
TEST(SchreibeAtomar, AFileInTheMakingIsOnTheListOfFilesASignalRemoves) {
  TempDir d;
  const std::string ziel = d / "credentials.json";
  ASSERT_TRUE(SchreibeAtomar(ziel, "alt\n", 0600));
  auto datei = AtomareDatei::Ersetze(ziel, 0600);
  ASSERT_TRUE(datei);
  ASSERT_TRUE(datei->Schreibe("{\"accessToken\": \"geheim\"}\n"));
  ASSERT_TRUE(hatTemporaere(d.Pfad()));
  (void)testhilfe::SignalImKind();
  EXPECT_FALSE(hatTemporaere(d.Pfad()));
  EXPECT_EQ(*LeseDatei(ziel), "alt\n");

  auto fertig = AtomareDatei::Ersetze(ziel, 0600);
  ASSERT_TRUE(fertig);
  ASSERT_TRUE(fertig->Schreibe("neu\n"));
  ASSERT_TRUE(fertig->Commit());
  (void)testhilfe::SignalImKind();
  EXPECT_EQ(*LeseDatei(ziel), "neu\n");
}

}  // namespace
}  // namespace dervo::config
