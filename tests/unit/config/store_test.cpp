/*
 * Exercises how Store handles its files and folders. DefaultStore derives the config and cache
 * folders from XDG_CONFIG_HOME, XDG_CACHE_HOME, $HOME and the user database, and names the folder
 * it cannot determine. LoadConfig and LoadCredentials treat a missing file as empty or as not
 * logged in. Damaged, oversized or non-regular files are reported as damaged and left untouched by
 * every change. Saved files must match the fixtures byte for byte, files and folders get fixed
 * modes whatever the umask, and rights are restored only to the store's own folders.
 */
#include "config/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>

#include "base/datei.hpp"
#include "support/temp_dir.hpp"

namespace dervo::config {
namespace {

using testhilfe::TempDir;

// Creates the folder that Verzeichnis takes from the path, then writes the bytes unchanged,
// replacing any earlier content.
void schreibe(const std::string& pfad, const std::string& inhalt) {
  std::filesystem::create_directories(Verzeichnis(pfad));
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

// Returns the permission bits including setuid, setgid and sticky; a path that cannot be stat'ed
// also gives 0, the same as a folder chmod'ed to 0.
mode_t modus(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Saves the three variables before each test and restores them afterwards, unsetting those that
// were unset, so a setenv in one test does not reach the next.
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
  // An empty XDG_CACHE_HOME counts as unset, so the cache falls back to $HOME/.cache.
  setenv("XDG_CACHE_HOME", "", 1);
  auto s = DefaultStore();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->configPath(), "/home/u/.config/dervo/config.json");
  EXPECT_EQ(s->credentialsPath(), "/home/u/.config/dervo/credentials.json");
  EXPECT_EQ(s->UploadStateDir(), "/home/u/.cache/dervo/uploads");
  EXPECT_EQ(s->ArchiveDir(), "/home/u/.cache/dervo/archives");
  EXPECT_EQ(s->UploadStatePath("p1"), "/home/u/.cache/dervo/uploads/p1.json");
  // The upload id is encoded into a single file name: "../x/y" becomes "%2E.%2Fx%2Fy", with the
  // leading dot and each slash escaped, so the state file stays inside the uploads folder.
  EXPECT_EQ(s->UploadStatePath("../x/y"), "/home/u/.cache/dervo/uploads/%2E.%2Fx%2Fy.json");

  // A relative folder is made absolute once, against the working folder of the moment.
  setenv("XDG_CONFIG_HOME", "/c", 1);
  // Doubled and trailing slashes are dropped: "rel//cache/" ends up as the working folder plus
  // /rel/cache.
  setenv("XDG_CACHE_HOME", "rel//cache/", 1);
  ASSERT_TRUE(DefaultStore());
  EXPECT_EQ(DefaultStore()->configPath(), "/c/dervo/config.json");
  EXPECT_EQ(DefaultStore()->UploadStateDir(), Arbeitsordner() + "/rel/cache/dervo/uploads");

  // Without $HOME the user database knows the home folder.
  setenv("XDG_CACHE_HOME", "", 1);
  unsetenv("HOME");
  auto ohneHome = DefaultStore();
  ASSERT_TRUE(ohneHome) << ohneHome.error().Text();
  // The expected path comes from getpwuid for the real user id.
  EXPECT_EQ(ohneHome->ArchiveDir(), std::string(::getpwuid(::getuid())->pw_dir) + "/.cache/dervo/archives");
}

// What DefaultStore says when a folder cannot be found; each case in a child process, which may lose its
// working folder or its user.
TEST_F(UmgebungsTest, FoldersThatCannotBeDeterminedAreNamed) {
  // Forks a child that first breaks its own surroundings with vorher, then sends "ok" or
  // DefaultStore's error text through a pipe. The parent closes its write end first, so read
  // returns 0 once the child exits, and then reaps the child.
  auto imKind = [](const std::function<void()>& vorher) {
    int fd[2];
    EXPECT_EQ(::pipe(fd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      vorher();
      auto s = DefaultStore();
      const std::string text = s ? "ok" : s.error().Text();
      (void)::write(fd[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(fd[1]);
    std::string text;
    char puffer[512];
    for (ssize_t n; (n = ::read(fd[0], puffer, sizeof puffer)) > 0;)
      text.append(puffer, static_cast<std::size_t>(n));
    ::close(fd[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
  };
  TempDir d;
  setenv("XDG_CONFIG_HOME", "/c", 1);
  setenv("XDG_CACHE_HOME", "cache", 1);
  // The child moves into the temporary folder and removes it, so the relative XDG_CACHE_HOME has
  // no working folder to be resolved against.
  EXPECT_EQ(imKind([&] {
              (void)::chdir(d.Pfad().c_str());
              (void)::rmdir(d.Pfad().c_str());
            }),
            "Der Ordner \"cache\" aus XDG_CACHE_HOME ist relativ, und der Arbeitsordner ließ sich nicht "
            "bestimmen.");
  // Switching to a user id without an entry in the user database needs root; other users skip the
  // rest of the test.
  if (::geteuid() != 0) GTEST_SKIP() << "a user without an entry in the user database needs root";
  unsetenv("HOME");
  setenv("XDG_CACHE_HOME", "", 1);
  EXPECT_EQ(
      imKind([] { (void)::setuid(4711042); }),
      "Das Home-Verzeichnis ließ sich nicht bestimmen: $HOME ist nicht gesetzt, und die Benutzerdatenbank "
      "kennt keins.");
}

TEST(Config, LoadsMissingEmptyAndNullProfilesAsEmpty) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  // The first case, "", writes nothing, so the file is missing; the others are an empty object,
  // null profiles and a bare null, and all of them load as no profiles.
  for (const char* inhalt : {"", "{}", R"({"profiles": null})", "null"}) {
    if (*inhalt) schreibe(s.configPath(), inhalt);
    auto c = s.LoadConfig();
    ASSERT_TRUE(c) << inhalt;
    EXPECT_TRUE(c->Profiles.empty());
  }
  // Loading the config does not create the credentials file.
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
  // Valid JSON of the wrong shape or range: profiles as an array, a profile or a name of the wrong
  // type, a number beyond double range, an oversized integer, and a cut-off UTF-8 sequence.
  const std::string configFaelle[] = {
      R"({"profiles": []})",
      R"({"profiles": {"a": 5}})",
      R"({"profiles": {"a": {"name": 5}}})",
      R"({"defaultProfile": 1e999})",
      R"({"defaultProfile": 123456789012345678901234567890})",
      "{\"defaultProfile\": \"\xc3\"}",
  };
  // The shared broken inputs, including the very deep nesting, and the config-only cases must all
  // fail with the damaged-file prefix.
  for (const auto& faelle :
       {std::span<const std::string>(kaputt), std::span<const std::string>(configFaelle)}) {
    for (const auto& f : faelle) {
      schreibe(s.configPath(), f);
      auto c = s.LoadConfig();
      ASSERT_FALSE(c) << f.substr(0, 40);
      EXPECT_TRUE(c.error().Text().starts_with("config.json ist beschädigt: ")) << c.error().Text();
    }
  }
  // Credentials-only cases: an unparsable expiry time, a top level that is not an object, fields
  // of the wrong type, and a five-digit year.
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
      // A damaged file is not the same as not logged in, and both saving another entry and
      // deleting refuse, so the file keeps its exact bytes.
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
  // Loading the fixture and saving it again must reproduce it byte for byte, which fixes field
  // order, indentation and the trailing newline.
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
  // An empty default is written as "", while the unset DefaultExpiry does not appear at all.
  EXPECT_EQ(*LeseDatei(s.configPath()),
            "{\n  \"defaultProfile\": \"\",\n  \"profiles\": {\n    \"h\": {\n      \"name\": \"h\",\n"
            "      \"serverUrl\": \"https://h\"\n    }\n  }\n}\n");
}

TEST(Credentials, LayoutTimesAndEntriesOfOtherProfiles) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  // Without a credentials file, both loading and deleting report not logged in.
  EXPECT_TRUE(s.LoadCredentials("a.example").error().Is(ErrNichtAngemeldet));
  EXPECT_TRUE(s.DeleteCredentials("a.example").error().Is(ErrNichtAngemeldet));

  // An expiry with fractional seconds and a +01:00 offset, a token containing <&>, and a non-ASCII
  // address; after both saves the file must equal the fixture.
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

  // Once the file exists, deleting a profile it does not contain succeeds, unlike the missing-file
  // case at the top of this test.
  ASSERT_TRUE(s.DeleteCredentials("c.example"));  // absent entry: no error, file rewritten
  ASSERT_TRUE(s.DeleteCredentials("b.example"));
  EXPECT_TRUE(s.LoadCredentials("a.example"));
  EXPECT_EQ(LeseDatei(s.credentialsPath())->find("b.example"), std::string::npos);
}

TEST(Dateien, ModesAreExactWhateverTheUmask) {
  // A umask of 0777 would clear every bit; even so, files must come out as exactly 0600 and every
  // folder created, including tief, as 0700.
  for (mode_t maske : {mode_t{0}, mode_t{077}, mode_t{022}, mode_t{0777}}) {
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

// A umask of an earlier run can leave our own folders without their owner's rights; they get them back. A
// link in their place, or another user's folder, is left as it is.
TEST(Dateien, OwnFoldersGetTheirOwnersRightsBack) {
  TempDir d;
  Store s(d / "config", d / "cache");
  const std::string fremd = d / "fremd";
  for (const std::string& o : {s.KonfigOrdner(), s.UploadStateDir(), fremd}) {
    std::filesystem::create_directories(o);
  }
  // ArchiveDir is a link to fremd; with every folder chmod'ed to 0, only the store's own folders
  // may get 0700 back.
  std::filesystem::create_directory_symlink(fremd, s.ArchiveDir());
  for (const std::string& o : {s.KonfigOrdner(), s.UploadStateDir(), d / "cache/dervo", fremd})
    ASSERT_EQ(::chmod(o.c_str(), 0), 0);

  ASSERT_TRUE(s.BereiteOrdner(s.UploadStateDir()));
  s.GibOrdnerRechteZurueck(s.ArchiveDir());
  ASSERT_TRUE(s.SaveConfig(Config{}));
  EXPECT_EQ(modus(s.KonfigOrdner()), 0700u);
  EXPECT_EQ(modus(d / "cache/dervo"), 0700u);
  EXPECT_EQ(modus(s.UploadStateDir()), 0700u);
  EXPECT_EQ(modus(fremd), 0u);  // behind a link

  if (::geteuid() != 0) return;
  // Root only: a folder handed to another user id keeps mode 0 after BereiteOrdner.
  ASSERT_EQ(::chown(s.UploadStateDir().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(s.UploadStateDir().c_str(), 0), 0);
  ASSERT_TRUE(s.BereiteOrdner(s.UploadStateDir()));
  EXPECT_EQ(modus(s.UploadStateDir()), 0u);  // another user's
}

// What stands under the name of either file: a link to a device, a FIFO without writer, a folder, a file
// above 16 MiB. None is read (nothing blocks, nothing fills the memory); each is reported as a damaged file,
// and a change leaves it where it is.
TEST(Dateien, OnlyRegularFilesOfAtMost16MiBAreRead) {
  // Each case builds something under the file's name with lege; grund is the reason the message
  // must end with.
  struct Fall {
    const char* was;
    std::function<void(const std::string&)> lege;
    std::string grund;
  };
  const Fall faelle[] = {
      {"Link auf /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "keine gewöhnliche Datei"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "keine gewöhnliche Datei"},
      {"Link auf eine FIFO",
       [](const std::string& p) {
         ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(p + ".fifo", p);
       },
       "keine gewöhnliche Datei"},
      {"Ordner", [](const std::string& p) { std::filesystem::create_directories(p + "/x"); },
       "keine gewöhnliche Datei"},
      {"16 MiB und ein Byte",
       [](const std::string& p) {
         std::ofstream{p};
         // 16u << 20 is 16777216, so the file has 16777217 bytes, one above the limit.
         std::filesystem::resize_file(p, (16u << 20) + 1);
       },
       "größer als 16 MiB"},
  };
  auto text = [](const auto& r) { return r ? std::string("(kein Fehler)") : r.error().Text(); };
  // Both files are checked. For config.json every path that reads it (LoadConfig, ResolveProfile,
  // AktualisiereConfig) must give the same message; for credentials.json the same holds for load,
  // save and delete.
  for (const bool config : {true, false}) {
    const std::string datei = config ? "config.json" : "credentials.json";
    for (const auto& f : faelle) {
      TempDir d;
      Store s(d.Pfad(), d.Pfad());
      std::filesystem::create_directories(d / "dervo");
      const std::string pfad = d / ("dervo/" + datei);
      f.lege(pfad);
      struct stat vorher {};
      ASSERT_EQ(::lstat(pfad.c_str(), &vorher), 0);
      const std::string erwartet = datei + " ist beschädigt: " + f.grund;
      if (config) {
        EXPECT_EQ(text(s.LoadConfig()), erwartet) << f.was;
        EXPECT_EQ(text(s.ResolveProfile("")), erwartet) << f.was;
        EXPECT_EQ(text(s.AktualisiereConfig([](Config&) {})), erwartet) << f.was;
      } else {
        auto k = s.LoadCredentials("a");
        EXPECT_EQ(text(k), erwartet) << f.was;
        EXPECT_FALSE(!k && k.error().Is(ErrNichtAngemeldet)) << f.was;
        EXPECT_EQ(text(s.SaveCredentials("b", Credentials{"x", "y", {}, ""})), erwartet) << f.was;
        EXPECT_EQ(text(s.DeleteCredentials("a")), erwartet) << f.was;
      }
      struct stat nachher {};
      ASSERT_EQ(::lstat(pfad.c_str(), &nachher), 0);
      // lstat looks at the name itself, not at a link target; the same inode and size show that
      // nothing was replaced or truncated.
      EXPECT_EQ(nachher.st_ino, vorher.st_ino) << f.was;
      EXPECT_EQ(nachher.st_size, vorher.st_size) << f.was;
    }
  }
}

TEST(Dateien, ALinkToARegularFileAndAFileOfExactly16MiBAreRead) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  schreibe(d / "echt/config.json", R"({"profiles": {"h": {"name": "h", "serverUrl": "https://h"}}})");
  schreibe(d / "echt/credentials.json", R"({"h": {"refreshToken": "r"}})");
  std::filesystem::create_directories(d / "dervo");
  // Links to regular files are followed and read.
  std::filesystem::create_symlink(d / "echt/config.json", d / "dervo/config.json");
  std::filesystem::create_symlink(d / "echt/credentials.json", d / "dervo/credentials.json");
  ASSERT_TRUE(s.LoadConfig());
  EXPECT_EQ(s.LoadConfig()->Profiles.at("h").ServerURL, "https://h");
  ASSERT_TRUE(s.LoadCredentials("h"));
  EXPECT_EQ(s.LoadCredentials("h")->RefreshToken, "r");

  // A link that leads nowhere is a missing file.
  std::filesystem::remove(d / "echt/config.json");
  std::filesystem::remove(d / "echt/credentials.json");
  ASSERT_TRUE(s.LoadConfig());
  EXPECT_TRUE(s.LoadConfig()->Profiles.empty());
  EXPECT_TRUE(s.LoadCredentials("h").error().Is(ErrNichtAngemeldet));

  // Exactly 16 MiB are read and reach the decoder (which stops at the first byte here).
  std::string gross = "x";
  // The file is exactly 16777216 bytes, an x followed by spaces. Decoding fails at the x, and the
  // message names no size, which shows the file was not refused for its size.
  gross.resize(16u << 20, ' ');
  std::filesystem::remove(d / "dervo/config.json");
  schreibe(s.configPath(), gross);
  auto c = s.LoadConfig();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Text().starts_with("config.json ist beschädigt: ")) << c.error().Text();
  EXPECT_EQ(c.error().Text().find("16 MiB"), std::string::npos) << c.error().Text();
}

}  // namespace
}  // namespace dervo::config
