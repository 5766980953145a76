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

TEST(OhneSteuerzeichen, ReplacesControlCodePointsButNotTheBytesOfLetters) {
  struct Fall {
    std::string ein, aus;
  };
  const Fall faelle[] = {
      {"Straße Übersicht.txt", "Straße Übersicht.txt"},  // the bytes of ß and Ü include 0x9F and 0x9C
      {"a\x1b]52;c;SGVsbG8=\x07"
       "b",
       "a?]52;c;SGVsbG8=?b"},  // OSC 52: clipboard write
      {"Zeile\nZweite\tSpalte\r", "Zeile?Zweite?Spalte?"},
      {"\x7f\u0085\u009b[31m", "???[31m"},     // DEL, NEL and the C1 CSI as code points
      {"lose \x9b und \xff", "lose ? und ?"},  // bytes that are no UTF-8 at all
      {std::string("nul\0x", 5), "nul?x"},
      {"€ 日本 😀", "€ 日本 😀"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(OhneSteuerzeichen(f.ein), f.aus) << quote(f.ein);
}

}  // namespace
}  // namespace dervo
