// A push's summary as a JSON line: the server's values under its own keys, read back by a JSON parser.
#include "api/summary_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dervo::api {
namespace {

const char* const kSchluessel[] = {
    "id",       "url", "name", "totalSize", "fileCount", "expiresAt", "burnAfterAccess", "downloadCount",
    "createdAt"};

PushSummary ausAntwort(const std::string& json) {
  auto j = ParseJson(json);
  EXPECT_TRUE(j) << json;
  auto p = AlsRecord<PushSummary>(*j);
  EXPECT_TRUE(p) << p.error().Text();
  return *p;
}

TEST(PushSummaryJson, CarriesTheServersValuesUnderItsKeys) {
  struct Fall {
    const char* name;
    std::string antwort;
    std::string erwartet;  // byte for byte
  };
  const Fall faelle[] = {
      {"alles gesetzt, Zeiten in UTC, Steuerzeichen maskiert, kein Token",
       R"({"id":"p1","token":"geheim","url":"https://x.example/s/geheim",)"
       R"("name":"Fotos\n\t\u0001\u007f\u0085\u001b[2J <&> \"ü\"","totalSize":123456789012,"fileCount":3,)"
       R"("expiresAt":"2026-12-24T11:00:00+01:00","burnAfterAccess":true,"accessedAt":"2026-12-17T00:00:00Z",)"
       R"("downloadCount":7,"createdAt":"2026-12-16T10:29:30.25-02:30"})",
       R"({"id":"p1","url":"https://x.example/s/geheim",)"
       R"("name":"Fotos\n\t\u0001\u007f\u0085\u001b[2J \u003c\u0026\u003e \"ü\"","totalSize":123456789012,)"
       R"("fileCount":3,"expiresAt":"2026-12-24T10:00:00Z","burnAfterAccess":true,"downloadCount":7,)"
       R"("createdAt":"2026-12-16T12:59:30.25Z"})"},
      {"fehlend und null werden null", R"({"id":"p2","name":null,"expiresAt":null})",
       R"({"id":"p2","url":null,"name":null,"totalSize":0,"fileCount":0,"expiresAt":null,)"
       R"("burnAfterAccess":false,"downloadCount":0,"createdAt":null})"},
      {"leere Texte werden null", R"({"id":"","url":"","name":"","createdAt":"2026-01-01T00:00:00Z"})",
       R"({"id":null,"url":null,"name":null,"totalSize":0,"fileCount":0,"expiresAt":null,)"
       R"("burnAfterAccess":false,"downloadCount":0,"createdAt":"2026-01-01T00:00:00Z"})"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const PushSummary p = ausAntwort(f.antwort);
    const std::string zeile = PushSummaryJson(p);
    EXPECT_EQ(zeile, f.erwartet);

    // Read back: exactly the nine keys in their order, each value the record's.
    const auto j = nlohmann::ordered_json::parse(zeile);
    ASSERT_TRUE(j.is_object());
    std::vector<std::string> schluessel;
    for (const auto& [k, v] : j.items())
      schluessel.push_back(k);
    EXPECT_EQ(schluessel, std::vector<std::string>(std::begin(kSchluessel), std::end(kSchluessel)));
    auto text = [&](const char* k, const std::string& wert) {
      if (wert.empty()) {
        EXPECT_TRUE(j[k].is_null()) << k;
      } else {
        EXPECT_EQ(j[k], wert) << k;
      }
    };
    text("id", p.ID);
    text("url", p.URL);
    text("name", p.Name);
    EXPECT_EQ(j["totalSize"], p.TotalSize);
    EXPECT_EQ(j["fileCount"], p.FileCount);
    EXPECT_EQ(j["burnAfterAccess"], p.BurnAfterAccess);
    EXPECT_EQ(j["downloadCount"], p.DownloadCount);
    auto zeit = [&](const char* k, const std::optional<Zeitpunkt>& wert) {
      if (!wert || wert->IstNull()) {
        EXPECT_TRUE(j[k].is_null()) << k;
        return;
      }
      ASSERT_TRUE(j[k].is_string()) << k;
      const std::string t = j[k];
      EXPECT_TRUE(t.ends_with("Z")) << t;
      auto gelesen = ParseRFC3339(t);
      ASSERT_TRUE(gelesen) << t;
      EXPECT_EQ(*gelesen, *wert) << k;  // the same instant
    };
    zeit("expiresAt", p.ExpiresAt);
    zeit("createdAt", p.CreatedAt);
    // Compact and on one line: no blank or control byte outside the texts' escapes.
    for (char c : zeile)
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << static_cast<int>(c);
  }
}

TEST(PushSummaryJson, BrokenBytesBecomeReplacementCharacters) {
  PushSummary p;
  p.ID = "p";
  p.Name = "a\xff\xc3(b";
  const std::string zeile = PushSummaryJson(p);
  EXPECT_NE(zeile.find(R"("name":"a\ufffd\ufffd(b")"), std::string::npos) << zeile;
  EXPECT_EQ(nlohmann::json::parse(zeile)["name"], "a\ufffd\ufffd(b");
}

}  // namespace
}  // namespace dervo::api
