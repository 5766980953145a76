// Inputs the fuzz targets of fuzz/ found, kept byte for byte: each broke a promise of a reader.
#include <gtest/gtest.h>

#include <string>

#include "net/url.hpp"

namespace dervo::net {
namespace {

// libcurl reads "http:/" with a single slash as the start of an authority, so the password in
// "http:/:PASSWORT@host" stood in the text shown, while a later "://" drew the plain masking to itself.
TEST(FuzzFunde, AUrlWithOneSlashShowsNoPassword) {
  const std::string gezeigt = UrlFuerText("http:/:80tzere5hgeim@host.examtp://n`tzera:hgeim@ho1#f");
  EXPECT_EQ(gezeigt.find("80tzere5hgeim"), std::string::npos) << gezeigt;
  EXPECT_EQ(gezeigt.find("hgeim@"), std::string::npos) << gezeigt;
  EXPECT_EQ(UrlFuerText("https:/ich:geheim@h/x").find("geheim"), std::string::npos);
}

}  // namespace
}  // namespace dervo::net
