// The bound on what a JSON text may make us build: the number of values, counted before the tree exists.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.hpp"

namespace dervo {
namespace {

// `teil` `n` times, separated by `trenner`, between `anfang` and `ende`; built by doubling, since the texts
// run to millions of parts.
std::string reihe(std::string_view anfang, std::string_view teil, std::size_t n, std::string_view trenner,
                  std::string_view ende) {
  std::string aus(anfang);
  if (n > 0) {
    std::string stueck = std::string(trenner) + std::string(teil);  // the parts after the first
    std::string mehr;
    for (std::size_t rest = n - 1; rest > 0; rest >>= 1) {
      if (rest & 1) mehr += stueck;
      stueck += stueck;
    }
    aus += teil;
    aus += mehr;
  }
  aus += ende;
  return aus;
}

// Every value but the first follows a "[", "," or ":" outside a text; that bound never undercounts.
TEST(JsonGrenze, CountsEveryValueAndNameButNoText) {
  struct Fall {
    std::string text;
    std::size_t werte;
  };
  const Fall faelle[] = {
      {"", 1},
      {"7", 1},
      {R"("a,b:[c")", 1},
      {"[]", 2},
      {"[1,2,3]", 4},
      {"[{},{},{}]", 4},
      {R"({"a":1,"b":[true,null]})", 6},
      {R"({"a\",":",:["})", 2},
      {R"([1,2] [3,4,5,6])", 3},  // only the first value counts
      {"[1,2", 3},                // cut off: what is there
  };
  for (const auto& f : faelle)
    EXPECT_EQ(JsonWerteHoechstens(f.text), f.werte) << f.text;
  // The real count never exceeds the bound.
  for (const char* text : {"[1,[2,[3,{}]],{\"a\":{\"b\":[]}}]", "{\"x\":[[],[[]],{}]}"}) {
    auto j = ParseJson(text);
    ASSERT_TRUE(j);
    std::size_t echt = 0;
    std::function<void(const Json&)> zaehle = [&](const Json& w) {
      ++echt;
      if (w.is_structured()) {
        for (const auto& e : w)
          zaehle(e);
      }
    };
    zaehle(*j);
    EXPECT_LE(echt, JsonWerteHoechstens(text)) << text;
  }
}

TEST(JsonGrenze, TooManyValuesAreRefusedBeforeTheTreeIsBuilt) {
  const std::string meldung = "JSON hat mehr als " + std::to_string(kMaxJsonWerte) + " Werte";
  struct Fall {
    const char* name;
    std::string text;
  };
  const Fall faelle[] = {
      // The root and kMaxJsonWerte objects.
      {"leere Objekte", reihe("[", "{}", kMaxJsonWerte, ",", "]")},
      {"Zahlen", reihe("[", "1", kMaxJsonWerte, ",", "]")},
      {"Mitglieder", reihe("[", R"({"a":1,"b":2})", kMaxJsonWerte / 4 + 1, ",", "]")},
      {"leere Listen", reihe("[", "[]", kMaxJsonWerte / 2 + 1, ",", "]")},
      // The 30 MB answer to `list` that once took gigabytes.
      {"30 MB", reihe("[", "{}", 10'000'000, ",", "]")},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = ParseErstenJsonWert(f.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), meldung);
  }
  // Our own files go through the same bound.
  auto datei = ParseJson(faelle[0].text);
  ASSERT_FALSE(datei);
  EXPECT_EQ(datei.error().Text(), meldung);
  // Within the bound: long texts cost nothing extra, and a list of thousands of records is fine.
  EXPECT_TRUE(ParseJson("[\"" + std::string(100'000, ',') + "\"]"));
  const std::string eintrag =
      R"({"id":"a","name":"n","totalSize":1,"expiresAt":null,"burnAfterAccess":false})";
  auto liste = ParseErstenJsonWert(reihe("[", eintrag, 1'000, ",", "]"));
  ASSERT_TRUE(liste) << liste.error().Text();
  EXPECT_EQ(liste->size(), 1'000u);
}

// Building an object costs time in the square of its members: wide objects are refused, many narrow ones not.
TEST(JsonGrenze, WideObjectsAreRefused) {
  auto mitglieder = [](std::size_t n) {
    std::string aus = "{";
    for (std::size_t i = 0; i < n; ++i)
      aus += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":[1,{\"x\":2}]";
    return aus + "}";
  };
  const std::string meldung =
      "ein JSON-Objekt hat mehr als " + std::to_string(kMaxJsonMitglieder) + " Mitglieder";
  struct Fall {
    const char* name;
    std::string text;
    bool angenommen;
  };
  const Fall faelle[] = {
      {"an der Grenze", mitglieder(kMaxJsonMitglieder), true},
      {"eins zu viel", mitglieder(kMaxJsonMitglieder + 1), false},
      {"tief drinnen", "[[{\"a\":" + mitglieder(kMaxJsonMitglieder + 1) + "}]]", false},
      {"gleiche Namen zählen mit", reihe("{", R"("a":1)", kMaxJsonMitglieder + 1, ",", "}"), false},
      {"viele schmale Objekte", reihe("[", mitglieder(kMaxJsonMitglieder / 2), 4, ",", "]"), true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = ParseErstenJsonWert(f.text);
    ASSERT_EQ(r.has_value(), f.angenommen);
    if (!r) {
      EXPECT_EQ(r.error().Text(), meldung);
    }
  }
}

}  // namespace
}  // namespace dervo
