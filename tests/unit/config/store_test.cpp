#include "config/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "base/datei.hpp"
#include "support/temp_dir.hpp"

namespace dervo::config {
namespace {

using testhilfe::TempDir;

void schreibe(const std::string& pfad, const std::string& inhalt) {
  std::filesystem::create_directories(Verzeichnis(pfad));
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

mode_t modus(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class UmgebungsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* v = std::getenv(n);
      gesichert_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [n, v] : gesichert_) {
      if (v) {
        setenv(n.c_str(), v->c_str(), 1);
      } else {
        unsetenv(n.c_str());
      }
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> gesichert_;
};

TEST_F(UmgebungsTest, FoldersFollowXdgAndFallBackToHome) {
  setenv("HOME", "/home/u", 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("XDG_CACHE_HOME", "", 1);
  auto s = DefaultStore();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->configPath(), "/home/u/.config/dervo/config.json");
  EXPECT_EQ(s->credentialsPath(), "/home/u/.config/dervo/credentials.json");
  EXPECT_EQ(s->UploadStateDir(), "/home/u/.cache/dervo/uploads");
  EXPECT_EQ(s->ArchiveDir(), "/home/u/.cache/dervo/archives");
  EXPECT_EQ(s->UploadStatePath("p1"), "/home/u/.cache/dervo/uploads/p1.json");
  EXPECT_EQ(s->UploadStatePath("../x/y"), "/home/u/.cache/dervo/uploads/%2E.%2Fx%2Fy.json");

  setenv("XDG_CONFIG_HOME", "/c", 1);
  setenv("XDG_CACHE_HOME", "rel//cache/", 1);
  ASSERT_TRUE(DefaultStore());
  EXPECT_EQ(DefaultStore()->configPath(), "/c/dervo/config.json");
  EXPECT_EQ(DefaultStore()->UploadStateDir(), "rel/cache/dervo/uploads");

  setenv("XDG_CACHE_HOME", "", 1);
  unsetenv("HOME");
  EXPECT_FALSE(DefaultStore());
}

TEST(Config, LoadsMissingEmptyAndNullProfilesAsEmpty) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  for (const char* inhalt : {"", "{}", R"({"profiles": null})", "null"}) {
    if (*inhalt) schreibe(s.configPath(), inhalt);
    auto c = s.LoadConfig();
    ASSERT_TRUE(c) << inhalt;
    EXPECT_TRUE(c->Profiles.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(d / "dervo/credentials.json"));
}

TEST(Config, DamagedOrHostileFilesAreReportedAsDamaged) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  // Broken in a way either file can be.
  const std::string kaputt[] = {
      "",
      "{",
      "[]",
      "{\"x\": \"\xff\xfe\"}",
      std::string(200000, '[') + std::string(200000, ']'),
      "{\"x\": " + std::string(100000, '{') + std::string(100000, '}') + "}",
  };
  const std::string configFaelle[] = {
      R"({"profiles": []})",
      R"({"profiles": {"a": 5}})",
      R"({"profiles": {"a": {"name": 5}}})",
      R"({"defaultProfile": 1e999})",
      R"({"defaultProfile": 123456789012345678901234567890})",
      "{\"defaultProfile\": \"\xc3\"}",
  };
  for (const auto& faelle :
       {std::span<const std::string>(kaputt), std::span<const std::string>(configFaelle)}) {
    for (const auto& f : faelle) {
      schreibe(s.configPath(), f);
      auto c = s.LoadConfig();
      ASSERT_FALSE(c) << f.substr(0, 40);
      EXPECT_TRUE(c.error().Text().starts_with("config.json ist beschädigt: ")) << c.error().Text();
    }
  }
  const std::string credentialsFaelle[] = {
      "{\"a\": {\"accessExpiresAt\": \"gestern\"}}",
      "[1]",
      "{\"a\": {\"refreshToken\": true}}",
      "{\"a\": 7}",
      "{\"a\": {\"accessExpiresAt\": \"99999-01-01T00:00:00Z\"}}",
  };
  for (const auto& faelle :
       {std::span<const std::string>(kaputt), std::span<const std::string>(credentialsFaelle)}) {
    for (const auto& f : faelle) {
      schreibe(s.credentialsPath(), f);
      auto c = s.LoadCredentials("a");
      ASSERT_FALSE(c);
      EXPECT_TRUE(c.error().Text().starts_with("credentials.json ist beschädigt: ")) << c.error().Text();
      EXPECT_FALSE(c.error().Is(ErrNichtAngemeldet));
      EXPECT_FALSE(s.SaveCredentials("b", Credentials{"x", "y", {}, ""}));
      EXPECT_FALSE(s.DeleteCredentials("a"));
      EXPECT_EQ(*LeseDatei(s.credentialsPath()), f);  // nothing written
    }
  }
}

TEST(Config, SavedLayoutIsByteExactAndSurvivesARoundTrip) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  auto fixture = LeseDatei(DERVO_FIXTURES "/config.json");
  ASSERT_TRUE(fixture);
  schreibe(s.configPath(), *fixture);
  auto c = s.LoadConfig();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->DefaultExpiry, "7d");
  ASSERT_TRUE(s.SaveConfig(*c));
  EXPECT_EQ(*LeseDatei(s.configPath()), *fixture);

  Config ohne;
  ohne.Profiles["h"] = Profile{"h", "https://h"};
  ASSERT_TRUE(s.SaveConfig(ohne));
  EXPECT_EQ(*LeseDatei(s.configPath()),
            "{\n  \"defaultProfile\": \"\",\n  \"profiles\": {\n    \"h\": {\n      \"name\": \"h\",\n"
            "      \"serverUrl\": \"https://h\"\n    }\n  }\n}\n");
}

TEST(Credentials, LayoutTimesAndEntriesOfOtherProfiles) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  EXPECT_TRUE(s.LoadCredentials("a.example").error().Is(ErrNichtAngemeldet));
  EXPECT_TRUE(s.DeleteCredentials("a.example").error().Is(ErrNichtAngemeldet));

  Credentials a{"at<&>", "rt", *ParseRFC3339("2026-12-16T11:29:30.25+01:00"), "ä@example.org"};
  ASSERT_TRUE(s.SaveCredentials("b.example", Credentials{}));
  ASSERT_TRUE(s.SaveCredentials("a.example", a));
  EXPECT_EQ(*LeseDatei(s.credentialsPath()), *LeseDatei(DERVO_FIXTURES "/credentials.json"));

  auto geladen = s.LoadCredentials("a.example");
  ASSERT_TRUE(geladen);
  EXPECT_EQ(geladen->AccessToken, "at<&>");
  EXPECT_EQ(geladen->AccessExpiresAt, a.AccessExpiresAt);
  EXPECT_EQ(geladen->Email, "ä@example.org");
  // An entry without refresh token is no login.
  EXPECT_TRUE(s.LoadCredentials("b.example").error().Is(ErrNichtAngemeldet));
  EXPECT_TRUE(s.LoadCredentials("c.example").error().Is(ErrNichtAngemeldet));

  ASSERT_TRUE(s.DeleteCredentials("c.example"));  // absent entry: no error, file rewritten
  ASSERT_TRUE(s.DeleteCredentials("b.example"));
  EXPECT_TRUE(s.LoadCredentials("a.example"));
  EXPECT_EQ(LeseDatei(s.credentialsPath())->find("b.example"), std::string::npos);
}

TEST(Dateien, ModesAreExactWhateverTheUmask) {
  for (mode_t maske : {mode_t{0}, mode_t{077}, mode_t{022}}) {
    TempDir d;
    mode_t alt = ::umask(maske);
    Store s(d / "tief/config", d / "cache");
    Config c;
    c.Profiles["h"] = Profile{"h", "https://h"};
    Status a = s.SaveConfig(c);
    Status b = s.SaveCredentials("h", Credentials{"a", "r", {}, ""});
    ::umask(alt);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(modus(s.configPath()), 0600u) << maske;
    EXPECT_EQ(modus(s.credentialsPath()), 0600u) << maske;
    EXPECT_EQ(modus(d / "tief/config/dervo"), 0700u) << maske;
    EXPECT_EQ(modus(d / "tief"), 0700u) << maske;
  }
}

}  // namespace
}  // namespace dervo::config
