/*
 * Checks how Store::ResolveProfile picks a profile from a saved config. An empty value takes the
 * default; any other value may be the profile key or the server address, with or without scheme
 * and trailing slash, compared case-sensitively. Without any config it reports not logged in. With
 * several profiles and no default it asks for --server, and a single profile is taken even when
 * the default names a missing one.
 */
#include <gtest/gtest.h>

#include "config/store.hpp"
#include "support/temp_dir.hpp"

namespace dervo::config {
namespace {

using testhilfe::TempDir;

// Profile A: host "files.example.org" behind https. Profile B: host with port behind http with a path.
Config zweiProfile(std::string standard) {
  Config c;
  c.DefaultProfile = std::move(standard);
  c.Profiles["files.example.org"] = Profile{"files.example.org", "https://files.example.org"};
  c.Profiles["localhost:8080"] = Profile{"localhost:8080", "http://localhost:8080/p"};
  return c;
}

TEST(ResolveProfile, ChoosesByKeyAddressNameOrDefault) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  ASSERT_TRUE(s.SaveConfig(zweiProfile("localhost:8080")));
  struct Fall {
    const char* wert;
    const char* name;
  };
  const Fall faelle[] = {
      {"", "localhost:8080"},
      {"files.example.org", "files.example.org"},
      {"https://files.example.org", "files.example.org"},
      {"https://files.example.org/", "files.example.org"},
      {"http://files.example.org", "files.example.org"},
      {"localhost:8080/p", "localhost:8080"},
      {"http://localhost:8080/p/", "localhost:8080"},
      {"https://localhost:8080/p", "localhost:8080"},
      {"localhost:8080", "localhost:8080"},
  };
  for (const auto& f : faelle) {
    auto w = s.ResolveProfile(f.wert);
    ASSERT_TRUE(w) << f.wert << ": " << w.error().Text();
    EXPECT_EQ(w->Name, f.name) << f.wert;
  }
  EXPECT_EQ(s.ResolveProfile("localhost:8080")->ServerURL, "http://localhost:8080/p");

  // Case counts, so this lookup fails, and the message lists every known name.
  auto falsch = s.ResolveProfile("Files.example.org");
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().Text(),
            "kein Profil für \"Files.example.org\"; bekannt sind: files.example.org, localhost:8080");
}

TEST(ResolveProfile, DefaultMissingOrAmbiguousAndNoProfiles) {
  TempDir d;
  Store s(d.Pfad(), d.Pfad());
  EXPECT_TRUE(s.ResolveProfile("").error().Is(ErrNichtAngemeldet));
  EXPECT_TRUE(s.ResolveProfile("irgendwas").error().Is(ErrNichtAngemeldet));

  ASSERT_TRUE(s.SaveConfig(zweiProfile("")));
  EXPECT_EQ(s.ResolveProfile("").error().Text(),
            "mehrere Profile vorhanden (files.example.org, localhost:8080); bitte eines mit --server wählen");

  // The default "weg" names no profile; with only one profile left, that one is still chosen.
  Config eins = zweiProfile("weg");
  eins.Profiles.erase("localhost:8080");
  ASSERT_TRUE(s.SaveConfig(eins));
  EXPECT_EQ(s.ResolveProfile("")->Name, "files.example.org");
}

}  // namespace
}  // namespace dervo::config
