#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace dervo {
namespace {

struct Nutzlast {
  int wert;
};

constexpr Sentinel kNichtAngemeldet{"nicht angemeldet"};
constexpr Sentinel kGleicherText{"nicht angemeldet"};

TEST(Error, SentinelIsFoundByIdentityThroughAnyDepth) {
  Error e = kNichtAngemeldet;
  for (int i = 0; i < 5; ++i)
    e = Error::Wrap("ebene " + std::to_string(i) + ": " + e.Text(), e);
  EXPECT_TRUE(e.Is(kNichtAngemeldet));
  EXPECT_EQ(e.Text(), "ebene 4: ebene 3: ebene 2: ebene 1: ebene 0: nicht angemeldet");
  // Same text, different identity: not the sentinel.
  EXPECT_FALSE(e.Is(kGleicherText));
  EXPECT_FALSE(Error("nicht angemeldet").Is(kNichtAngemeldet));
  EXPECT_FALSE(Error::Wrap("x", Error("nicht angemeldet")).Is(kNichtAngemeldet));
  // A payload-carrying error can wrap a sentinel too.
  EXPECT_TRUE(Error::MitNutzlast("mit", 1, kNichtAngemeldet).Is(kNichtAngemeldet));
}

// One particular error object is recognised where it is passed on unchanged, not one of equal text.
TEST(Error, AnErrorObjectIsFoundByIdentity) {
  const Error innen("lesefehler");
  EXPECT_TRUE(Error::Wrap("aussen: lesefehler", innen).Is(innen));
  EXPECT_FALSE(Error("lesefehler").Is(innen));
}

TEST(Error, TypedPayloadIsFoundThroughWrapping) {
  Error innen = Error::MitNutzlast("innen", Nutzlast{7});
  Error aussen = Error::Wrap("aussen: innen", Error::Wrap("mitte: innen", innen));
  ASSERT_NE(aussen.As<Nutzlast>(), nullptr);
  EXPECT_EQ(aussen.As<Nutzlast>()->wert, 7);
  EXPECT_EQ(aussen.As<int>(), nullptr);
  // The outermost payload of a type wins.
  Error doppelt = Error::MitNutzlast("zwei", Nutzlast{2}, innen);
  EXPECT_EQ(doppelt.As<Nutzlast>()->wert, 2);
  ASSERT_TRUE(doppelt.Ursache());
  EXPECT_EQ(doppelt.Ursache()->As<Nutzlast>()->wert, 7);
  EXPECT_FALSE(innen.Ursache());
}

TEST(Error, OsErrorReadsLikeTheSystemInLowerCase) {
  Error e = OsFehler("open", "/x/config.json", ENOENT);
  EXPECT_EQ(e.Text(), "open /x/config.json: no such file or directory");
  EXPECT_EQ(OsCode(Error::Wrap("w: " + e.Text(), e)), ENOENT);
  EXPECT_EQ(OsCode(Error("plain")), 0);
}

}  // namespace
}  // namespace dervo
