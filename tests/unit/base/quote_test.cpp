#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace dervo {
namespace {

TEST(Quote, EscapesWhatCannotBeSeenAndKeepsWhatCan) {
  struct Fall {
    std::string ein, aus;
  };
  const Fall faelle[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"Grüße, Ärger, ß", "\"Grüße, Ärger, ß\""},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                  // cut multibyte sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"a\u00a0b", R"("a\u00a0b")"},          // no-break space
      {"\u200b", R"("\u200b")"},              // zero width space
      {"\u0085", R"("\u0085")"},              // C1 control
      {"€ 日本 😀", "\"€ 日本 😀\""},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(quote(f.ein), f.aus) << f.ein;
}

TEST(Quote, CountsCodePointsNotBytes) {
  EXPECT_EQ(ZeichenAnzahl("GRÖSSE"), 6u);
  EXPECT_EQ(ZeichenAnzahl("–"), 1u);
  EXPECT_EQ(ZeichenAnzahl("a\xff"), 2u);
}

}  // namespace
}  // namespace dervo
