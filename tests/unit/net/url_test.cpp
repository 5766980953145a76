#include "net/url.hpp"

#include <gtest/gtest.h>

namespace dervo::net {
namespace {

TEST(Url, EncodesOneSegment) {
  struct Fall {
    std::string ein, aus;
  };
  const Fall faelle[] = {
      {"abc-XYZ_09.~", "abc-XYZ_09.~"},
      {"a/b", "a%2Fb"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"%", "%25"},
      {"%2F", "%252F"},
      {"ä", "%C3%A4"},
      {"?#", "%3F%23"},
      {"a b+c", "a%20b%2Bc"},
      {"\\;:@&=", "%5C%3B%3A%40%26%3D"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(KodiereSegment(f.ein), f.aus) << f.ein;
}

TEST(Url, SplitsAbsoluteUrls) {
  struct Fall {
    std::string url;
    UrlTeile teile;
  };
  const Fall faelle[] = {
      {"https://push.example.org", {"https", "push.example.org", "", "/"}},
      {"http://127.0.0.1:8080/api/x", {"http", "127.0.0.1", "8080", "/api/x"}},
      {"HTTPS://Host.Example:443/a/../b", {"https", "Host.Example", "443", "/a/../b"}},
      {"http://[::1]:9/", {"http", "[::1]", "9", "/"}},
      {"https://nutzer:pw@h/p?q=1#f", {"https", "h", "", "/p"}},
      {"dervo://profil/x", {"dervo", "profil", "", "/x"}},
      {"file:///etc/hosts", {"file", "", "", "/etc/hosts"}},
  };
  for (const auto& f : faelle) {
    auto teile = ZerlegeUrl(f.url);
    ASSERT_TRUE(teile) << f.url << ": " << teile.error().Text();
    EXPECT_EQ(teile->schema, f.teile.schema) << f.url;
    EXPECT_EQ(teile->host, f.teile.host) << f.url;
    EXPECT_EQ(teile->port, f.teile.port) << f.url;
    EXPECT_EQ(teile->pfad, f.teile.pfad) << f.url;
  }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  const std::string faelle[] = {
      "",         "push.example.org", "/api/x",      "http://",
      "mailto:x", "http://h:99999/",  "http://h /x", std::string("http://h/\0x", 10)};
  for (const auto& url : faelle) {
    auto teile = ZerlegeUrl(url);
    ASSERT_FALSE(teile) << url;
    EXPECT_TRUE(teile.error().Text().starts_with("ungültige URL \"")) << teile.error().Text();
  }
}

TEST(Url, HidesPasswordsForMessages) {
  struct Fall {
    std::string ein, aus;
  };
  const Fall faelle[] = {
      {"https://h/x?token=1", "https://h/x?token=1"},
      {"https://ich:geheim@h:8443/x", "https://ich:xxxxx@h:8443/x"},
      {"https://ich@h/x", "https://ich@h/x"},
      {"kein url", "kein url"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(UrlFuerText(f.ein), f.aus);
}

}  // namespace
}  // namespace dervo::net
