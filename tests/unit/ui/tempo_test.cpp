// The rate over the last seconds, the time left at that rate and their text, on a clock the tests set.
#include "ui/tempo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/quote.hpp"

namespace dervo::ui {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(FormatDauer, MinutesAndSecondsThenHours) {
  const std::pair<std::int64_t, const char*> faelle[] = {
      {-5, "0:00"},
      {0, "0:00"},
      {9, "0:09"},
      {42, "0:42"},
      {60, "1:00"},
      {754, "12:34"},
      {3599, "59:59"},
      {3600, "1:00:00"},
      {3661, "1:01:01"},
      {36000, "10:00:00"},
      {86399, "23:59:59"},
      {86400, "23:59:59"},
      {INT64_MAX, "23:59:59"},
  };
  for (auto [sekunden, text] : faelle)
    EXPECT_EQ(FormatDauer(std::chrono::seconds(sekunden)), text) << sekunden;
}

// Each case measures the count at the given times (milliseconds after the beginning) and checks the rate
// after the last sample.
TEST(RateFenster, BytesPerSecondOverTheLastFiveSeconds) {
  struct Fall {
    const char* was;
    std::vector<std::pair<int, std::int64_t>> proben;
    std::optional<double> rate;
  };
  const Fall faelle[] = {
      {"nothing measured yet", {}, std::nullopt},
      {"a sample of the beginning itself", {{0, 500}}, std::nullopt},
      {"one second", {{1000, 1000}}, 1000.0},
      {"half a second", {{500, 3000}}, 6000.0},
      {"still within the first five seconds", {{1000, 1000}, {2000, 3000}, {4000, 4000}}, 1000.0},
      // 1 KB/s for 5 s, then 3 KB/s: after 10 s only the fast part counts.
      {"the old part falls out",
       {{1000, 1000},
        {2000, 2000},
        {3000, 3000},
        {4000, 4000},
        {5000, 5000},
        {6000, 8000},
        {7000, 11000},
        {8000, 14000},
        {9000, 17000},
        {10000, 20000}},
       3000.0},
      // Samples every 100 ms, as the timer takes them: the window is 5 s long, not longer.
      {"dense samples", {{4900, 4900}, {5000, 5000}, {9900, 14900}, {10000, 15000}}, 2000.0},
      // A gap in the samples: the last one before the window's start stands in for it.
      {"a gap", {{8000, 800}}, 100.0},
      {"a gap after progress", {{1000, 1000}, {9000, 5000}}, 500.0},
      // Bytes taken back by a failed attempt: no progress, never a negative rate.
      {"taken back", {{1000, 4000}, {2000, 0}}, 0.0},
      {"taken back within the window", {{1000, 4000}, {6000, 1000}}, 0.0},
      {"standing still", {{1000, 1000}, {7000, 1000}}, 0.0},
      // A clock that goes back counts as standing at the newest sample.
      {"clock going back", {{2000, 2000}, {1000, 3000}}, 1500.0},
  };
  const Moment beginn{};
  for (const auto& f : faelle) {
    RateFenster fenster(beginn);
    for (auto [ms, bytes] : f.proben)
      fenster.Messe(beginn + milliseconds(ms), bytes);
    auto rate = fenster.Rate();
    ASSERT_EQ(rate.has_value(), f.rate.has_value()) << f.was;
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *f.rate) << f.was;
    }
  }
}

TEST(TempoText, RateAndTimeLeftInFixedFields) {
  const double mb12_3 = 12.3 * 1024 * 1024;
  const double kb1023_9 = 1048524;
  struct Fall {
    milliseconds laeuft, still;
    std::optional<double> rate;
    std::int64_t rest;
    const char* text;
  };
  const Fall faelle[] = {
      {0ms, 0ms, std::nullopt, 1000, "               noch –:––"},
      // The first two seconds: the rate shows, the time left does not.
      {1500ms, 0ms, 1000.0, 100000, "     1000 B/s  noch –:––"},
      {1999ms, 0ms, mb12_3, 1, "    12,3 MB/s  noch –:––"},
      {2000ms, 0ms, mb12_3, static_cast<std::int64_t>(42 * mb12_3), "    12,3 MB/s  noch 0:42"},
      // A second begun counts whole: 0:00 only when nothing is left.
      {3000ms, 0ms, 1000.0, 1, "     1000 B/s  noch 0:01"},
      {3000ms, 0ms, 1000.0, 0, "     1000 B/s  noch 0:00"},
      {3000ms, 0ms, 1000.0, -5, "     1000 B/s  noch 0:00"},
      {1000ms, 0ms, std::nullopt, 0, "               noch 0:00"},
      {3000ms, 0ms, 1536.0, 1536 * 3600, "     1,5 KB/s  noch 1:00:00"},
      {3000ms, 0ms, 512.0, 512 * 754, "      512 B/s  noch 12:34"},
      // The widest line there is.
      {60000ms, 0ms, kb1023_9, static_cast<std::int64_t>(kb1023_9) * 86399, "  1023,9 KB/s  noch 23:59:59"},
      // A day or more at this rate is no estimate worth showing.
      {60000ms, 0ms, 1.0, 86400, "        1 B/s  noch –:––"},
      {60000ms, 0ms, 1e-9, INT64_MAX, "        0 B/s  noch –:––"},
      // Nothing moved within the window: a rate of 0 and no time.
      {9000ms, 9999ms, 0.0, 100, "        0 B/s  noch –:––"},
      // Ten seconds without a byte: how long it has been waiting instead.
      {20000ms, 10000ms, 0.0, 100, "  wartet seit 0:10"},
      {20000ms, 12700ms, 0.0, 100, "  wartet seit 0:12"},
      {20000ms, 12700ms, std::nullopt, 100, "  wartet seit 0:12"},
      {4000000ms, 3725000ms, 0.0, 100, "  wartet seit 1:02:05"},
      // An absurd rate still fits its field.
      {3000ms, 0ms, 1e300, 1, "   909,5 TB/s  noch 0:01"},
  };
  for (const auto& f : faelle) {
    const std::string text = TempoText({f.laeuft, f.still, f.rate, f.rest});
    EXPECT_EQ(text, f.text) << f.laeuft.count() << " " << f.rest;
    EXPECT_LE(ZeichenAnzahl(text), kTempoBreite) << text;
  }
}

}  // namespace
}  // namespace dervo::ui
