// The text of --limit-rate: what counts as a rate, and the one message for everything else.
#include "cmd/rate.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "ui/exit.hpp"

namespace dervo::cmd {
namespace {

TEST(LeseRate, AcceptsWholeBytesPerSecondWithBinarySuffixes) {
  struct Fall {
    std::string_view text;
    std::optional<std::uint64_t> rate;  // none: refused
  };
  const Fall faelle[] = {
      {"500k", 512000},
      {"500K", 512000},
      {"2M", 2097152},
      {"2m", 2097152},
      {"1G", 1073741824},
      {"1g", 1073741824},
      {"1024", 1024},
      {"1k", 1024},
      {"0002M", 2097152},
      {"18446744073709551615", UINT64_MAX},
      {"17179869183G", 18446744072635809792ULL},
      // Too small, or nothing at all.
      {"1023", std::nullopt},
      {"0", std::nullopt},
      {"0k", std::nullopt},
      {"", std::nullopt},
      {"k", std::nullopt},
      // Beyond 64 bits, in the digits or through the suffix.
      {"18446744073709551616", std::nullopt},
      {"17179869184G", std::nullopt},
      {"99999999999999999999999k", std::nullopt},
      // Signs, fractions, blanks, other units and spellings.
      {"+2M", std::nullopt},
      {"-2M", std::nullopt},
      {"1.5M", std::nullopt},
      {"1,5M", std::nullopt},
      {" 2M", std::nullopt},
      {"2M ", std::nullopt},
      {"2 M", std::nullopt},
      {"2M\n", std::nullopt},
      {"2MB", std::nullopt},
      {"2Mi", std::nullopt},
      {"2T", std::nullopt},
      {"2kk", std::nullopt},
      {"1e6", std::nullopt},
      {"0x1000", std::nullopt},
      {"1_000k", std::nullopt},
      {"٢M", std::nullopt},  // digits of another script
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.text));
    auto r = LeseRate(f.text);
    if (f.rate) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, *f.rate);
      continue;
    }
    ASSERT_FALSE(r) << *r;
    const auto* exit = r.error().As<ui::ExitError>();
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->Code, 2);
  }
}

TEST(LeseRate, QuotesTheValueInItsMessage) {
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"2MB", "\"2MB\""},
      {"", "\"\""},
      {"1\t\"k\"\x1b", "\"1\\t\\\"k\\\"\\x1b\""},
  };
  for (auto [text, zitiert] : faelle) {
    auto r = LeseRate(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Mit der Rate " + std::string(zitiert) +
                                    " kann ich nichts anfangen. Erwartet werden Werte wie 500k, 2M oder 1G "
                                    "(Bytes pro Sekunde).");
  }
}

}  // namespace
}  // namespace dervo::cmd
