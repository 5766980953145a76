/*
 * Table tests for byte sizes with a decimal comma and binary units, for remaining times rounded to
 * minutes, hours or days, and for an exit error whose code and message survive wrapping.
 */
#include "ui/format.hpp"

#include <gtest/gtest.h>

#include "ui/exit.hpp"

namespace dervo::ui {
namespace {

TEST(FormatSize, UnitsRoundingAndComma) {
  struct Fall {
    std::int64_t bytes;
    const char* text;
  };
  // Units change at each power of 1024 and stop at TB: 2^50 stays 1024,0 TB, and INT64_MAX, just
  // under 2^63, gives 8388608,0 TB.
  const Fall faelle[] = {
      {-5, "-5 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1,0 KB"},
      {1280, "1,2 KB"},  // exact tie goes to the even digit
      {1536, "1,5 KB"},
      {1048575, "1024,0 KB"},
      {1048576, "1,0 MB"},
      {10485760, "10,0 MB"},
      {1LL << 40, "1,0 TB"},
      {1LL << 50, "1024,0 TB"},
      {INT64_MAX, "8388608,0 TB"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(FormatSize(f.bytes), f.text) << f.bytes;
}

TEST(FormatExpiry, RoundsToMinutesHoursAndDays) {
  const Zeitpunkt jetzt{1797416970, 0, 0};
  struct Fall {
    std::int64_t sekunden;
    const char* text;
  };
  // Halves round up: 90 s becomes 2 minutes, 59 min 30 s an hour, 47 h 30 min 2 days.
  const Fall faelle[] = {
      {-1, "abgelaufen"},
      {0, "abgelaufen"},
      {29, "in weniger als einer Minute"},
      {89, "in weniger als einer Minute"},
      {90, "in 2 Minuten"},
      {59 * 60 + 29, "in 59 Minuten"},
      {59 * 60 + 30, "in einer Stunde"},
      {89 * 60, "in einer Stunde"},
      {90 * 60, "in 2 Stunden"},
      {47 * 3600 + 29 * 60, "in 47 Stunden"},
      {47 * 3600 + 30 * 60, "in 2 Tagen"},
      {59 * 3600 + 30 * 60, "in 3 Tagen"},
      {7 * 86400, "in 7 Tagen"},
  };
  for (const auto& f : faelle) {
    Zeitpunkt ablauf = jetzt;
    ablauf.sekunden += f.sekunden;
    EXPECT_EQ(FormatExpiry(ablauf, jetzt), f.text) << f.sekunden;
  }
  EXPECT_EQ(FormatExpiry(std::nullopt, jetzt), "unbegrenzt");
  Zeitpunkt halbeSekunde = jetzt;
  // Half a second left is still time left, not expired.
  halbeSekunde.nanos = 500000000;
  EXPECT_EQ(FormatExpiry(halbeSekunde, jetzt), "in weniger als einer Minute");
  EXPECT_EQ(FormatExpiry(Zeitpunkt{253402300799, 0, 0}, jetzt).substr(0, 3),
            "in ");  // year 9999: no overflow
}

TEST(ExitError, CarriesCodeAndExactMessageThroughWrapping) {
  // The placeholder takes the quoted argument; As finds the inner ExitError through the wrapper
  // with code and message unchanged.
  Error e = Fehler(2, "Mit der Angabe {} kann ich nichts anfangen.", "\"x\"");
  Error aussen = Error::Wrap("kontext: " + e.Text(), e);
  ASSERT_NE(aussen.As<ExitError>(), nullptr);
  EXPECT_EQ(aussen.As<ExitError>()->Code, 2);
  EXPECT_EQ(aussen.As<ExitError>()->Message, "Mit der Angabe \"x\" kann ich nichts anfangen.");
  Error leer = Fehler(2, "");
  EXPECT_EQ(leer.Text(), "");
  EXPECT_EQ(leer.As<ExitError>()->Code, 2);
}

}  // namespace
}  // namespace dervo::ui
