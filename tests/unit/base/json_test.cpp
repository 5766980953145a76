/*
 * Tests the JSON layer through its public readers and writers. It checks the pretty layout byte
 * for byte against a fixture file and the escaping of the compact form. It checks that malformed
 * or hostile input yields an error with a non-empty message, and that reading only the first value
 * ignores what follows. The field readers leave their target alone when a field is absent or null,
 * but fail on a value of the wrong type.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include "base/datei.hpp"

namespace dervo {
namespace {

TEST(Json, TextLayoutIsByteExact) {
  Json w;
  w["text"] = "a\"b\\c\n\t<script> & \u2028 ü \xff \x01";
  w["zahl"] = -42;
  w["gross"] = 9007199254740993LL;
  w["wahr"] = true;
  w["nichts"] = nullptr;
  w["leer"] = Json::object();
  // The inner members are set "z" before "a", so the fixture also pins the member order the writer
  // uses, whatever the insertion order.
  Json innen;
  innen["z"] = "letzte";
  innen["a"] = "erste";
  w["liste"] = Json::array({1, Json::array(), innen});
  auto erwartet = LeseDatei(DERVO_FIXTURES "/layout.json");
  ASSERT_TRUE(erwartet);
  EXPECT_EQ(JsonText(w), *erwartet);
  EXPECT_EQ(JsonKompakt(Json{{"k", "<"}, {"n", 1}}), R"({"k":"\u003c","n":1})");
  // Every control character is escaped, DEL and C1 included; printable text beyond ASCII stays.
  EXPECT_EQ(JsonKompakt(Json{{"k", "\x1b[31m\x7f\u0085\u009b\u00a0ü"}}),
            R"({"k":"\u001b[31m\u007f\u0085\u009b)"
            "\u00a0ü\"}");
}

TEST(Json, HostileInputIsAnErrorNotACrash) {
  // A nesting 100000 levels deep must come back as an error, like the cut-off, non-UTF-8,
  // out-of-range and malformed cases below.
  const std::string tief(100000, '[');
  const std::string faelle[] = {
      "",         "   ", "{", "{\"a\":", "[1,2", "nul", "{\"a\":\"\xff\"}", tief, "1e99999", "\"unterminated",
      "{\"a\" 1}"};
  for (const auto& f : faelle) {
    auto r = ParseJson(f);
    EXPECT_FALSE(r) << f.substr(0, 20);
    // The guard keeps a case that was wrongly accepted from reading an error that is not there.
    if (!r) {
      EXPECT_FALSE(r.error().Text().empty());
    }
  }
  EXPECT_EQ(ParseJson("").error().Text(), "unerwartetes Ende der JSON-Eingabe");
}

TEST(Json, FirstValueIgnoresWhatFollows) {
  // The '}' inside the string must not end the object early; everything after the first complete
  // value is ignored.
  auto r = ParseErstenJsonWert(" {\"a\": \"}\"} rest ]]]");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["a"], "}");
  EXPECT_TRUE(ParseErstenJsonWert("42 x"));
  EXPECT_FALSE(ParseErstenJsonWert(""));
  EXPECT_FALSE(ParseErstenJsonWert("{\"a\": 1"));
}

TEST(Json, FieldReadersAreTolerantOfAbsenceAndStrictAboutTypes) {
  auto obj = ParseJson(R"({"s": "x", "n": 5, "b": true, "nul": null, "t": "2026-12-16T10:29:30Z",
                           "liste": [1, null, 3], "gross": 18446744073709551615, "bruch": 1.5, "falsch": "5"})");
  ASSERT_TRUE(obj);
  std::string s = "alt";
  std::int64_t n = 9;
  bool b = false;
  std::optional<Zeitpunkt> t;
  std::vector<std::int64_t> liste;
  EXPECT_TRUE(LeseText(*obj, "s", s));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(LeseText(*obj, "fehlt", s));
  EXPECT_TRUE(LeseText(*obj, "nul", s));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(LeseZahl(*obj, "n", n));
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(LeseSchalter(*obj, "b", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(LeseZeit(*obj, "t", t));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sekunden, 1797416970);
  EXPECT_TRUE(LeseZahlen(*obj, "liste", liste));
  // The null element of the list is read as 0.
  EXPECT_EQ(liste, (std::vector<std::int64_t>{1, 0, 3}));
  // 18446744073709551615 does not fit an int64, 1.5 is no integer and "5" is a string: each is
  // refused.
  EXPECT_FALSE(LeseZahl(*obj, "gross", n));
  EXPECT_FALSE(LeseZahl(*obj, "bruch", n));
  EXPECT_FALSE(LeseZahl(*obj, "falsch", n));
  EXPECT_FALSE(LeseText(*obj, "n", s));
  EXPECT_FALSE(LeseSchalter(*obj, "s", b));
  EXPECT_FALSE(LeseZeit(*obj, "s", t));
  EXPECT_FALSE(PruefeObjekt(Json::array()));
  // A null Json passes as an object, while an array does not.
  EXPECT_TRUE(PruefeObjekt(Json()));
}

}  // namespace
}  // namespace dervo
