// The text of --retry-for: what counts as a span, and the one message for everything else.
#include "cmd/dauer.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "ui/exit.hpp"

namespace dervo::cmd {
namespace {

// Accepts a positive decimal count directly followed by exactly one lowercase unit s, m or h, with
// leading zeros allowed ("05m" is 300), up to one day. For example, "1440m" is 1440 × 60 = 86400
// and just fits, while "1441m" is 86460 and is refused; a count too large even for 64 bits must
// also be refused rather than wrap.
TEST(LeseDauer, WholeSecondsMinutesOrHoursUpToADay) {
  struct Fall {
    std::string_view text;
    std::optional<std::int64_t> sekunden;  // none: refused
  };
  const Fall faelle[] = {
      {"30s", 30},
      {"1s", 1},
      {"10m", 600},
      {"2h", 7200},
      {"90m", 5400},
      {"24h", 86400},
      {"1440m", 86400},
      {"86400s", 86400},
      {"05m", 300},
      // Beyond a day, also far beyond 64 bits.
      {"25h", std::nullopt},
      {"1441m", std::nullopt},
      {"86401s", std::nullopt},
      {"99999999999999999999999999h", std::nullopt},
      // Nothing, zero, no unit, another unit or spelling.
      {"", std::nullopt},
      {"s", std::nullopt},
      {"0s", std::nullopt},
      {"00m", std::nullopt},
      {"30", std::nullopt},
      {"1d", std::nullopt},
      {"1w", std::nullopt},
      {"30S", std::nullopt},
      {"2H", std::nullopt},
      {"10M", std::nullopt},
      {"1ms", std::nullopt},
      {"1h30m", std::nullopt},
      {"1.5h", std::nullopt},
      {"1,5h", std::nullopt},
      {"-5m", std::nullopt},
      {"+5m", std::nullopt},
      {" 5m", std::nullopt},
      {"5m ", std::nullopt},
      {"5 m", std::nullopt},
      {"5m\n", std::nullopt},
      {"0x10s", std::nullopt},
      {"٢m", std::nullopt},  // digits of another script
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.text));
    auto r = LeseDauer(f.text);
    if (f.sekunden) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->count(), *f.sekunden);
      continue;
    }
    // On an unexpected success, the parsed seconds go into the failure message.
    ASSERT_FALSE(r) << r->count();
    const auto* exit = r.error().As<ui::ExitError>();
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->Code, 2);
  }
}

// The value is quoted with escapes: a tab becomes \t, a quote \" and ESC \x1b, while the empty
// text shows as "". The rest of the sentence is the same for every refusal.
TEST(LeseDauer, QuotesTheValueInItsMessage) {
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"25h", "\"25h\""},
      {"", "\"\""},
      {"1\t\"h\"\x1b", "\"1\\t\\\"h\\\"\\x1b\""},
  };
  for (auto [text, zitiert] : faelle) {
    auto r = LeseDauer(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Mit der Dauer " + std::string(zitiert) +
                                    " kann ich nichts anfangen. Erwartet werden Werte wie 30s, 10m oder 2h "
                                    "(höchstens 24h).");
  }
}

}  // namespace
}  // namespace dervo::cmd
