/*
 * Decodes server answers into records and builds the push creation body. Each record decoder hands
 * alle a set of small readers, each bound to one member name and one field, and alle checks for an
 * object before running them in order. Lists go through the Dekodiere template, which bounds their
 * length and decodes each element with the record overload. The template is defined here and
 * instantiated only for the two element types listed below.
 */
#include "api/records.hpp"

#include <fmt/format.h>

namespace dervo::api {

namespace {

// Runs the readers one after another and stops at the first failure.
template <class... Leser>
Status alle(const Json& j, Leser&&... leser) {
  if (auto s = PruefeObjekt(j); !s) return s;
  Status s;
  ((s ? (s = leser(j), 0) : 0), ...);
  return s;
}

// The lambdas keep the key as a view and the target by reference. Every call here passes a string
// literal and a field of the record being decoded, and alle runs them at once, so both stay valid.
auto text(std::string_view key, std::string& ziel) {
  return [key, &ziel](const Json& j) { return LeseText(j, key, ziel); };
}
auto zahl(std::string_view key, std::int64_t& ziel) {
  return [key, &ziel](const Json& j) { return LeseZahl(j, key, ziel); };
}
auto schalter(std::string_view key, bool& ziel) {
  return [key, &ziel](const Json& j) { return LeseSchalter(j, key, ziel); };
}
template <class Z>
auto zeit(std::string_view key, Z& ziel) {
  return [key, &ziel](const Json& j) { return LeseZeit(j, key, ziel); };
}

}  // namespace

template <class T>
Status Dekodiere(const Json& j, std::vector<T>& r) {
  // Cleared first, so a null list yields an empty vector rather than leftover entries.
  r.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return Fehlschlag("falscher Typ: erwartet eine Liste");
  // A record weighs far more than its JSON: the bound keeps a list's memory bounded too.
  if (j.size() > kMaxListenEintraege)
    return Fehlschlag(fmt::format("die Liste hat mehr als {} Einträge", kMaxListenEintraege));
  // The reservation comes after the length check, so at most kMaxListenEintraege elements are
  // reserved.
  r.reserve(j.size());
  for (const auto& e : j) {
    T wert;
    // The first element that fails stops decoding; r then keeps the elements decoded before it.
    if (auto s = Dekodiere(e, wert); !s) return s;
    r.push_back(std::move(wert));
  }
  return {};
}
// Only these two element types are instantiated, so other files can decode lists of no other
// record.
template Status Dekodiere(const Json&, std::vector<PushSummary>&);
template Status Dekodiere(const Json&, std::vector<UploadTarget>&);

Status Dekodiere(const Json& j, TokenPair& r) {
  return alle(j, text("accessToken", r.AccessToken), text("refreshToken", r.RefreshToken),
              zahl("expiresIn", r.ExpiresIn));
}

Status Dekodiere(const Json& j, DeviceStart& r) {
  return alle(j, text("deviceCode", r.DeviceCode), text("userCode", r.UserCode),
              text("verificationUri", r.VerificationURI),
              text("verificationUriComplete", r.VerificationURIComplete), zahl("expiresIn", r.ExpiresIn),
              zahl("interval", r.Interval));
}

Status Dekodiere(const Json& j, Me& r) {
  return alle(j, text("id", r.ID), text("email", r.Email), text("role", r.Role));
}

Status Dekodiere(const Json& j, UploadTarget& r) {
  return alle(j, text("fileId", r.FileID), text("uploadId", r.UploadID), text("name", r.Name),
              zahl("chunkSize", r.ChunkSize), zahl("totalChunks", r.TotalChunks));
}

Status Dekodiere(const Json& j, CreatePushResponse& r) {
  // An absent "uploads" leaves the list untouched, while a present one goes through the list
  // decoder, where null gives an empty list.
  return alle(j, text("id", r.ID), zeit("expiresAt", r.ExpiresAt), [&r](const Json& o) -> Status {
    auto it = o.find("uploads");
    return it == o.end() ? Status() : Dekodiere(*it, r.Uploads);
  });
}

Status Dekodiere(const Json& j, UploadStatus& r) {
  return alle(
      j, text("uploadId", r.UploadID), text("fileId", r.FileID), text("name", r.Name),
      zahl("chunkSize", r.ChunkSize), zahl("totalChunks", r.TotalChunks),
      [&r](const Json& o) { return LeseZahlen(o, "receivedChunks", r.ReceivedChunks); },
      schalter("completed", r.Completed));
}

Status Dekodiere(const Json& j, PushSummary& r) {
  return alle(j, text("id", r.ID), text("token", r.Token), text("url", r.URL), text("name", r.Name),
              zahl("totalSize", r.TotalSize), zahl("fileCount", r.FileCount), zeit("expiresAt", r.ExpiresAt),
              schalter("burnAfterAccess", r.BurnAfterAccess), zeit("accessedAt", r.AccessedAt),
              zahl("downloadCount", r.DownloadCount), zeit("createdAt", r.CreatedAt));
}

Json CreatePushRequestJson(std::string_view name, std::string_view expiresIn, bool burnAfterAccess,
                           const std::vector<CreatePushFile>& files) {
  Json j = Json::object();
  // Empty name and expiresIn are left out, while burnAfterAccess is always sent and "files" is
  // always an array, even with no files.
  if (!name.empty()) j["name"] = name;
  if (!expiresIn.empty()) j["expiresIn"] = expiresIn;
  j["burnAfterAccess"] = burnAfterAccess;
  Json liste = Json::array();
  for (const auto& f : files) {
    Json e = Json::object();
    e["name"] = f.Name;
    e["size"] = f.Size;
    e["checksum"] = f.Checksum;
    if (!f.MimeType.empty()) e["mimeType"] = f.MimeType;
    liste.push_back(std::move(e));
  }
  j["files"] = std::move(liste);
  return j;
}

}  // namespace dervo::api
