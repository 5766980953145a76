#include "net/url.hpp"

#include <gtest/gtest.h>

#include <optional>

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
      {"http://ich:geheim@127.0.0.1:1", "http://ich:xxxxx@127.0.0.1:1"},
      {"http://a@b:c@h/", "http://a@b:xxxxx@h/"},
      {"kein url", "kein url"},
      // Texts libcurl cannot parse keep no password either.
      {"https://ich:geheim@", "https://ich:xxxxx@"},
      {"http://ich:ge:heim@h:99999/x", "http://ich:xxxxx@h:99999/x"},
      {"http://ich:geheim@h /x", "http://ich:xxxxx@h /x"},
      {"http://h:1/a:b@c", "http://h:1/a:b@c"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(UrlFuerText(f.ein), f.aus);
}

TEST(Url, FindsUserInformationAsWrittenAndAsLibcurlReadsIt) {
  for (std::string_view url :
       {"http://ich:geheim@h", "https://ich@h:8443/x", "http://:geheim@h", "http://@h", "https://ich:geheim@",
        "http://a@b:c@h/", "http:/ich:geheim@h:1", "http://ich:geheim@h /x"})
    EXPECT_TRUE(HatBenutzerangaben(url)) << url;
  for (std::string_view url :
       {"http://h", "https://h:8443/a@b", "http://h/x?mail=a@b", "http://h#a@b", "h:1", "kein url", ""})
    EXPECT_FALSE(HatBenutzerangaben(url)) << url;
}

TEST(Url, OriginsAndRedirectTargets) {
  EXPECT_EQ(UrsprungVon("HTTPS://Host.Example/x"), (Ursprung{"https", "host.example", "443"}));
  EXPECT_EQ(UrsprungVon("http://h:80/"), UrsprungVon("http://h"));
  EXPECT_NE(UrsprungVon("http://h:8080/"), UrsprungVon("http://h"));
  EXPECT_EQ(UrsprungVon("file:///etc/hosts"), std::nullopt);
  EXPECT_EQ(UrsprungVon("kein url"), std::nullopt);

  struct Fall {
    std::string ziel;
    std::optional<std::string> aus;
  };
  const Fall faelle[] = {
      {"/ziel", "http://h:1/ziel"},
      {"weiter", "http://h:1/a/weiter"},
      {"//anders:2/x", "http://anders:2/x"},
      {"https://x.example/y", "https://x.example/y"},
      {"ftp://x/y", "ftp://x/y"},
      {"/a b", "http://h:1/a%20b"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(LoeseAuf("http://h:1/a/b", f.ziel), f.aus) << f.ziel;
}

}  // namespace
}  // namespace dervo::net
