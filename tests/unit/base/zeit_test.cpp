#include "base/zeit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dervo {
namespace {

TEST(Zeit, FormatsWithOffsetAndShortestFraction) {
  struct Fall {
    Zeitpunkt t;
    std::string text;
  };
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
    EXPECT_EQ(zurueck->versatz, f.t.versatz);
    EXPECT_EQ(FormatRFC3339(*zurueck), f.text);
  }
}

TEST(Zeit, RefusesWhatIsNoDateTime) {
  for (const char* text :
       {"", "2026-12-16", "2026-12-16 10:29:30Z", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
        "2026-12-16T24:00:00Z", "2026-12-16T10:29:30", "2026-12-16T10:29:30.Z", "2026-12-16T10:29:30+0100",
        "2026-12-16T10:29:30Zx", "99999-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

TEST(Zeit, NowIsShownInTheLocalZone) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  Zeitpunkt winter = Zeitpunkt::Lokal(1797416970);
  EXPECT_EQ(FormatRFC3339(winter), "2026-12-16T11:29:30+01:00");
  EXPECT_EQ(FormatRFC3339(winter.PlusSekunden(183 * 86400)), "2027-06-17T12:29:30+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339(Zeitpunkt::Lokal(1797416970)), "2026-12-16T10:29:30Z");
  unsetenv("TZ");
  tzset();
}

// Offsets that "+hh:mm" cannot carry exactly are written in UTC, so every written time reads back as the
// same instant.
TEST(Zeit, OffsetsTheTextCannotCarryAreWrittenInUtc) {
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
  setenv("TZ", "XXX-5:30", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339(Zeitpunkt::Lokal(1797416970)), "2026-12-16T15:59:30+05:30");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace dervo
