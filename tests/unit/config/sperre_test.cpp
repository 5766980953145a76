// The lock around every read-modify-write of the two files: other processes wait for it, the same thread may
// take it again, and it leaves no file behind.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "config/store.hpp"
#include "support/temp_dir.hpp"

namespace dervo::config {
namespace {

using testhilfe::TempDir;

// All four fields derive from the token, and the refresh token always has the "erneuern-" prefix,
// so each writer's entry counts as a login that LoadCredentials finds.
Credentials anmeldung(const std::string& token) {
  return Credentials{"zugang-" + token, "erneuern-" + token, {}, token + "@example.org"};
}

// Runs `tu` in a child process; the child's exit code is 0 when it succeeded.
pid_t imKind(const std::function<bool()>& tu) {
  // The child leaves through _exit, so the parent's atexit handlers and stdio buffers are neither
  // run nor flushed a second time in the child.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(tu() ? 0 : 1);
  return pid;
}

int warteAufEnde(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal yields 128 plus the signal number, for example 137 for signal 9, so
  // it never reads as 0; -1 means waitpid did not return this child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until `pid` is queued for an flock (a "->" line of /proc/locks names it): true. False when the
// process ended first; its exit code then lands in `code`.
bool wartetAufFlock(pid_t pid, int& code) {
  // Rereads /proc/locks every 2 ms with no time limit; the loop ends only when the child shows up
  // queued or has exited.
  for (;;) {
    std::ifstream locks("/proc/locks");
    std::string zeile;
    while (std::getline(locks, zeile)) {
      // "3: -> FLOCK  ADVISORY  WRITE 4711 00:2b:1234 0 EOF"
      std::istringstream w(zeile);
      std::string nr, pfeil, art, beratend, modus;
      pid_t wer = 0;
      // Lines of another shape fail the extraction and are skipped; "->" marks a blocked request,
      // and the sixth field is the process id of the one that waits.
      if (w >> nr >> pfeil >> art >> beratend >> modus >> wer && pfeil == "->" && art == "FLOCK" &&
          wer == pid)
        return true;
    }
    int status = 0;
    // WNOHANG reaps the child if it has already ended, which means it ran its change without
    // waiting for the lock.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::set<std::string> namenIn(const std::string& ordner) {
  std::set<std::string> namen;
  for (const auto& e : std::filesystem::directory_iterator(ordner))
    namen.insert(e.path().filename().string());
  return namen;
}

// For each of the four changing operations, a child process must block while the parent holds the
// lock, and must complete once the lock is released.
TEST(Sperre, EveryChangeOfAnotherProcessWaitsWhileItIsHeld) {
  struct Fall {
    const char* was;
    std::function<Status(const Store&)> aendere;
    std::function<bool(const Store&)> geaendert;
  };
  const Fall faelle[] = {
      {"SaveCredentials", [](const Store& s) { return s.SaveCredentials("kind", anmeldung("kind")); },
       [](const Store& s) { return s.LoadCredentials("kind").has_value(); }},
      {"DeleteCredentials", [](const Store& s) { return s.DeleteCredentials("weg"); },
       [](const Store& s) { return !s.LoadCredentials("weg").has_value(); }},
      {"SaveConfig",
       [](const Store& s) {
         Config c;
         c.Profiles["kind"] = Profile{"kind", "https://kind"};
         return s.SaveConfig(c);
       },
       [](const Store& s) { return s.LoadConfig()->Profiles.contains("kind"); }},
      {"AktualisiereConfig",
       [](const Store& s) {
         return s.AktualisiereConfig([](Config& c) { c.Profiles["kind"] = Profile{"kind", "https://kind"}; });
       },
       [](const Store& s) { return s.LoadConfig()->Profiles.contains("kind"); }},
  };
  for (const auto& f : faelle) {
    TempDir d;
    const Store s(d / "config", d / "cache");
    ASSERT_TRUE(s.SaveCredentials("weg", anmeldung("weg")));

    auto sperre = s.Sperre();
    ASSERT_TRUE(sperre) << f.was;
    EXPECT_TRUE(sperre->Gehalten());
    pid_t kind = imKind([&] { return f.aendere(s).has_value(); });
    int code = -1;
    // Only once the child is queued is it proven that it waits; the parent's own changes below
    // then run while the child is still blocked.
    ASSERT_TRUE(wartetAufFlock(kind, code)) << f.was << " lief ohne zu warten, Ende " << code;
    // The holder's own changes nest inside its lock; the waiting one has changed nothing yet.
    ASSERT_TRUE(s.SaveCredentials("eltern", anmeldung("eltern"))) << f.was;
    ASSERT_TRUE(s.AktualisiereConfig([](Config& c) {
      c.Profiles["eltern"] = Profile{"eltern", "https://e"};
    }));
    EXPECT_FALSE(f.geaendert(s)) << f.was;

    *sperre = KonfigSperre();  // released
    EXPECT_FALSE(sperre->Gehalten());
    ASSERT_EQ(warteAufEnde(kind), 0) << f.was;
    EXPECT_TRUE(f.geaendert(s)) << f.was;
    EXPECT_TRUE(s.LoadCredentials("eltern")) << f.was;
  }
}

TEST(Sperre, ManyProcessesChangingAtOnceLoseNothingAndLeaveNoLockFile) {
  TempDir d;
  const Store s(d / "config", d / "cache");
  // 8 processes with 6 rounds each must leave 48 profiles and 48 logins; a change lost between
  // reading and writing either file would leave fewer.
  constexpr int kProzesse = 8, kRunden = 6;
  std::vector<pid_t> kinder;
  for (int p = 0; p < kProzesse; ++p) {
    kinder.push_back(imKind([&s, p] {
      for (int r = 0; r < kRunden; ++r) {
        const std::string name = fmt::format("p{}-{}", p, r);
        if (!s.SaveCredentials(name, anmeldung(name))) return false;
        if (!s.AktualisiereConfig([&](Config& c) { c.Profiles[name] = Profile{name, "https://" + name}; }))
          return false;
      }
      return true;
    }));
  }
  for (pid_t k : kinder)
    EXPECT_EQ(warteAufEnde(k), 0);
  auto config = s.LoadConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Profiles.size(), std::size_t{kProzesse * kRunden});
  for (int p = 0; p < kProzesse; ++p) {
    for (int r = 0; r < kRunden; ++r) {
      const std::string name = fmt::format("p{}-{}", p, r);
      EXPECT_TRUE(s.LoadCredentials(name)) << name;
    }
  }
  // Only the two data files remain, so neither the lock nor the atomic writes leave any other name
  // in the folder.
  EXPECT_EQ(namenIn(d / "config/dervo"), (std::set<std::string>{"config.json", "credentials.json"}));
}

TEST(Sperre, NestsInOneThreadAndMakesOtherThreadsWait) {
  TempDir d;
  const Store s(d / "config", d / "cache");
  // Another spelling of the same folder is the same lock, not a second one that would wait for the first.
  const Store anders(d / "config/./", d / "cache");
  // The outer lock stays held until it is released below; the inner one, taken through the other
  // spelling, must succeed at once.
  auto aussen = s.Sperre();
  ASSERT_TRUE(aussen);
  {
    auto innen = anders.Sperre();
    ASSERT_TRUE(innen);
    ASSERT_TRUE(anders.SaveCredentials("innen", anmeldung("innen")));
  }
  std::atomic<bool> gestartet = false, fertig = false;
  // The thread sets gestartet before saving; its save must wait for the outer lock even though it
  // runs in the same process.
  std::thread faden([&] {
    gestartet = true;
    EXPECT_TRUE(s.SaveCredentials("faden", anmeldung("faden")));
    fertig = true;
  });
  while (!gestartet)
    std::this_thread::yield();
  ASSERT_TRUE(s.SaveCredentials("aussen", anmeldung("aussen")));
  EXPECT_FALSE(fertig);
  EXPECT_FALSE(s.LoadCredentials("faden"));
  *aussen = KonfigSperre();
  faden.join();
  EXPECT_TRUE(s.LoadCredentials("faden"));

  // Released for other processes, too.
  pid_t kind = imKind([&] { return s.Sperre().has_value(); });
  EXPECT_EQ(warteAufEnde(kind), 0);
}

TEST(Sperre, CreatesTheMissingFolderPrivatelyAndReportsWhatStandsInItsWay) {
  TempDir d;
  // With umask 0 the folder would get whatever mode the store asks for, so 0700 shows that the
  // store restricts the folder itself.
  mode_t alt = ::umask(0);
  const Store s(d / "config", d / "cache");
  auto sperre = s.Sperre();
  ::umask(alt);
  ASSERT_TRUE(sperre);
  struct stat st {};
  ASSERT_EQ(::stat((d / "config/dervo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Taking the lock creates the folder but leaves no file in it.
  EXPECT_TRUE(namenIn(d / "config/dervo").empty());
  *sperre = KonfigSperre();

  std::ofstream(d / "datei") << "x";
  // The config root is a regular file, so creating the folder below it fails with mkdir's error,
  // and saving credentials fails as well.
  const Store versperrt(d / "datei", d / "cache");
  auto fehler = versperrt.Sperre();
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.error().Text(), "mkdir " + (d / "datei") + ": not a directory");
  EXPECT_FALSE(versperrt.SaveCredentials("a", anmeldung("a")));
}

}  // namespace
}  // namespace dervo::config
