// Inputs the fuzz targets of fuzz/ found, kept byte for byte: each broke a promise of a reader.
#include <gtest/gtest.h>

#include <string_view>

#include "base/json.hpp"
#include "base/zeit.hpp"

namespace dervo {
namespace {

using namespace std::string_view_literals;

// nlohmann's reader takes a NUL byte for the end of its input: "1\0…" was read as the whole document 1, and
// whatever stood after the NUL was never looked at. JSON has no place for a NUL byte.
TEST(FuzzFunde, JsonDocumentWithNulIsRefused) {
  for (std::string_view text : {"1\0"
                                "4\""sv,
                                "{}\0{\"a\":"sv, "[1]\0"sv, "\"a\"\0\"b\""sv}) {
    auto j = ParseJson(text);
    EXPECT_FALSE(j) << "gelesen als " << (j ? JsonKompakt(*j) : "");
  }
}

// A byte order mark before blanks: the whole document read, but its first value was taken to end at the first
// blank, after the mark alone.
TEST(FuzzFunde, AByteOrderMarkBeforeBlanksIsNotTheFirstValue) {
  for (std::string_view text : {"\xEF\xBB\xBF [1,4094073,709551615, 709551615, 9233720]  "sv,
                                "\xEF\xBB\xBF\n{\"a\": 1} rest"sv, "\xEF\xBB\xBF 7 "sv}) {
    auto erst = ParseErstenJsonWert(text);
    ASSERT_TRUE(erst) << erst.error().Text();
    if (auto ganz = ParseJson(text)) {
      EXPECT_EQ(*erst, *ganz);
    }
  }
  EXPECT_EQ(*ParseErstenJsonWert("\xEF\xBB\xBF 7 "sv), Json(7));
}

// After the first value anything may follow, a NUL too; inside the value a NUL is no JSON.
TEST(FuzzFunde, FirstJsonValueEndsBeforeNul) {
  auto erst = ParseErstenJsonWert("{\"a\":1}\0rest"sv);
  ASSERT_TRUE(erst) << erst.error().Text();
  EXPECT_EQ(*erst, Json({{"a", 1}}));
  EXPECT_FALSE(ParseErstenJsonWert("[1,\0 2]"sv));
}

// Second 60 of the last minute of 9999 ran on into the year 10000, which the writer put down as
// "10000-01-01…" and the reader refused: a time once accepted could not be stored and read back. Refusing
// such a time is as good as reading it.
TEST(FuzzFunde, AcceptedTimeIsWrittenReadably) {
  for (const char* text : {"9999-12-31T23:59:60.999999999-23:59", "9999-12-31T23:59:60Z",
                           "9999-12-31T23:59:59-23:59", "0000-01-01T00:00:00+23:59"}) {
    auto t = ParseRFC3339(text);
    if (!t) continue;
    const std::string geschrieben = FormatRFC3339(*t);
    auto zurueck = ParseRFC3339(geschrieben);
    ASSERT_TRUE(zurueck) << text << " geschrieben als " << geschrieben;
    EXPECT_EQ(*zurueck, *t) << text;
    EXPECT_EQ(FormatRFC3339(*zurueck), geschrieben);
  }
}

}  // namespace
}  // namespace dervo
