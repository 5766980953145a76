/*
 * Tests the RFC 3339 time layer: formatting with an offset and the shortest fraction, round trips
 * through the parser, refusal of malformed texts, and offsets taken from the local zone. It also
 * covers the fall back to UTC for offsets the text cannot carry, second 60, and clamped lifetimes
 * with saturating addition. Tests that set TZ call tzset after each change and unset TZ at the
 * end, since later tests read the local zone.
 */
#include "base/zeit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace dervo {
namespace {

TEST(Zeit, FormatsWithOffsetAndShortestFraction) {
  struct Fall {
    Zeitpunkt t;
    std::string text;
  };
  // Zeitpunkt{} formats as year 0001 while {0, 0, 0} is the Unix epoch, so the default seconds are
  // not zero. The fraction loses its trailing zeros: 500000000 ns becomes ".5", 1000 ns becomes
  // ".000001".
  const Fall faelle[] = {
      {Zeitpunkt{}, "0001-01-01T00:00:00Z"},
      {Zeitpunkt{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {Zeitpunkt{1797416970, 500000000, 0}, "2026-12-16T10:29:30.5Z"},
      {Zeitpunkt{1797416970, 123456789, 3600}, "2026-12-16T11:29:30.123456789+01:00"},
      {Zeitpunkt{1797416970, 1000, -(5 * 3600 + 30 * 60)}, "2026-12-16T04:59:30.000001-05:30"},
      {Zeitpunkt{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(FormatRFC3339(f.t), f.text);
    auto zurueck = ParseRFC3339(f.text);
    ASSERT_TRUE(zurueck) << f.text;
    EXPECT_EQ(*zurueck, f.t);
    // Equality compares the instant only (a +01:00 time equals its Z form below), so the offset is
    // checked on its own.
    EXPECT_EQ(zurueck->versatz, f.t.versatz);
    EXPECT_EQ(FormatRFC3339(*zurueck), f.text);
  }
}

TEST(Zeit, RefusesWhatIsNoDateTime) {
  // Refused are a date without a time, a blank for 'T', month 13, February 29 of a common year,
  // hour 24, a missing zone, an empty fraction, an offset without a colon, trailing text, a
  // five-digit year and second 61.
  for (const char* text :
       {"", "2026-12-16", "2026-12-16 10:29:30Z", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
        "2026-12-16T24:00:00Z", "2026-12-16T10:29:30", "2026-12-16T10:29:30.Z", "2026-12-16T10:29:30+0100",
        "2026-12-16T10:29:30Zx", "99999-01-01T00:00:00Z", "2026-12-16T10:29:61Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

TEST(Zeit, NowIsShownInTheLocalZone) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Lokal takes the offset in force at that instant. Adding 183 days moves into summer time, and
  // the result shows +02:00, so PlusSekunden works out the offset anew.
  Zeitpunkt winter = Zeitpunkt::Lokal(1797416970);
  EXPECT_EQ(FormatRFC3339(winter), "2026-12-16T11:29:30+01:00");
  EXPECT_EQ(FormatRFC3339(winter.PlusSekunden(183 * 86400)), "2027-06-17T12:29:30+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  // A zero offset is written as "Z".
  EXPECT_EQ(FormatRFC3339(Zeitpunkt::Lokal(1797416970)), "2026-12-16T10:29:30Z");
  unsetenv("TZ");
  tzset();
}

// Offsets that "+hh:mm" cannot carry exactly are written in UTC, so every written time reads back as the
// same instant.
TEST(Zeit, OffsetsTheTextCannotCarryAreWrittenInUtc) {
  // None of these offsets can be written as "+hh:mm" and read back: one is a full day, one is
  // beyond it, and one has seconds. Each time is therefore written in UTC, keeping its 5 ns.
  for (const char* zone : {"XXX-24", "XXX+24:59", "XXX-5:30:15"}) {
    setenv("TZ", zone, 1);
    tzset();
    Zeitpunkt t = Zeitpunkt::Lokal(1797416970, 5);
    std::string text = FormatRFC3339(t);
    auto zurueck = ParseRFC3339(text);
    ASSERT_TRUE(zurueck) << zone << ": " << text;
    EXPECT_EQ(*zurueck, t) << zone << ": " << text;
    EXPECT_EQ(text, "2026-12-16T10:29:30.000000005Z") << zone;
  }
  // In POSIX TZ strings the sign is inverted, so XXX-5:30 is five and a half hours east and is
  // written as +05:30.
  setenv("TZ", "XXX-5:30", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339(Zeitpunkt::Lokal(1797416970)), "2026-12-16T15:59:30+05:30");
  unsetenv("TZ");
  tzset();
}

// A leap second is read as the first second of the next minute: one odd time must not make a whole answer
// unreadable.
TEST(Zeit, SecondSixtyIsTheNextSecond) {
  struct Fall {
    const char *mit60, *danach;
  };
  for (const Fall f : {Fall{"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
                       Fall{"2016-12-31T23:59:60.25Z", "2017-01-01T00:00:00.25Z"},
                       Fall{"2017-01-01T00:59:60+01:00", "2017-01-01T00:00:00Z"},
                       Fall{"2015-06-30T23:59:60-05:00", "2015-07-01T05:00:00Z"}}) {
    // Second 60 becomes second 0 of the next minute, the fraction is kept, and the offset applies
    // afterwards: 00:59:60+01:00 is midnight UTC.
    auto t = ParseRFC3339(f.mit60);
    ASSERT_TRUE(t) << f.mit60;
    EXPECT_EQ(*t, *ParseRFC3339(f.danach)) << f.mit60;
  }
}

// Whatever lifetime a server names, the time computed from it is one the reader takes back.
TEST(Zeit, LifetimesAreClampedAndAdditionNeverOverflows) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Fall {
    std::int64_t server, begrenzt;
  };
  // Negative lifetimes clamp to 0 and those above kHoechsteLebensdauer clamp to it. Each clamped
  // lifetime added to now must still format and parse back to the same instant.
  for (const Fall f : {Fall{kMin, 0}, Fall{-1'000'000'000'000, 0}, Fall{-1, 0}, Fall{0, 0}, Fall{900, 900},
                       Fall{kHoechsteLebensdauer, kHoechsteLebensdauer},
                       Fall{kHoechsteLebensdauer + 1, kHoechsteLebensdauer},
                       Fall{1'000'000'000'000, kHoechsteLebensdauer}, Fall{kMax, kHoechsteLebensdauer}}) {
    EXPECT_EQ(BegrenzeLebensdauer(f.server), f.begrenzt) << f.server;
    Zeitpunkt jetzt = Zeitpunkt::Jetzt();
    Zeitpunkt ende = jetzt.PlusSekunden(BegrenzeLebensdauer(f.server));
    auto zurueck = ParseRFC3339(FormatRFC3339(ende));
    ASSERT_TRUE(zurueck) << f.server << ": " << FormatRFC3339(ende);
    EXPECT_EQ(*zurueck, ende);
  }
  // Ten years are ten years, leap days included.
  EXPECT_GE(kHoechsteLebensdauer, 10 * 365 * 86400 + 3 * 86400);
  // The addition itself saturates instead of wrapping around.
  EXPECT_EQ(Zeitpunkt::Lokal(10).PlusSekunden(kMax).sekunden, kMax);
  // Saturation holds downward too: -10 plus kMin stays kMin rather than wrapping.
  EXPECT_EQ(Zeitpunkt::Lokal(-10).PlusSekunden(kMin).sekunden, kMin);
  EXPECT_EQ(Zeitpunkt::Lokal(10).PlusSekunden(-20).sekunden, -10);
}

}  // namespace
}  // namespace dervo
