/*
 * Builds the compact JSON summary of a push: empty texts and absent or null times become null,
 * times are formatted with offset zero, and sizes, counts and the burn flag pass through
 * unchanged.
 */
#include "api/summary_json.hpp"

#include <optional>

namespace dervo::api {

namespace {

Json zeitOderNull(const std::optional<Zeitpunkt>& t) {
  // An absent time and one for which IstNull holds both map to JSON null.
  if (!t || t->IstNull()) return nullptr;
  Zeitpunkt utc = *t;
  utc.versatz = 0;
  return FormatRFC3339(utc);
}

}  // namespace

Json TextOderNull(std::string_view text) {
  if (text.empty()) return nullptr;
  return std::string(text);
}

std::string PushSummaryJson(const PushSummary& p) {
  Json j = Json::object();
  j["id"] = TextOderNull(p.ID);
  j["url"] = TextOderNull(p.URL);
  j["name"] = TextOderNull(p.Name);
  j["totalSize"] = p.TotalSize;
  j["fileCount"] = p.FileCount;
  j["expiresAt"] = zeitOderNull(p.ExpiresAt);
  j["burnAfterAccess"] = p.BurnAfterAccess;
  j["downloadCount"] = p.DownloadCount;
  j["createdAt"] = zeitOderNull(p.CreatedAt);
  return JsonKompakt(j);
}

}  // namespace dervo::api
