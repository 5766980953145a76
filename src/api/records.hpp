// The JSON records exchanged with the server. Decoding is tolerant: unknown members are ignored, absent or
// null members leave a field empty; a member of the wrong type is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/zeit.hpp"

namespace dervo::api {

struct TokenPair {
  std::string AccessToken;
  std::string RefreshToken;
  std::int64_t ExpiresIn = 0;  // seconds
};

struct DeviceStart {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  std::string VerificationURIComplete;
  std::int64_t ExpiresIn = 0;  // seconds
  std::int64_t Interval = 0;   // seconds
};

struct Me {
  std::string ID;
  std::string Email;
  std::string Role;
};

struct CreatePushFile {
  std::string Name;
  std::int64_t Size = 0;
  std::string Checksum;
  std::string MimeType;  // left out of the request when empty
};

struct UploadTarget {
  std::string FileID;
  std::string UploadID;
  std::string Name;
  std::int64_t ChunkSize = 0;
  std::int64_t TotalChunks = 0;
};

struct CreatePushResponse {
  std::string ID;
  std::optional<Zeitpunkt> ExpiresAt;
  std::vector<UploadTarget> Uploads;
};

struct UploadStatus {
  std::string UploadID;
  std::string FileID;
  std::string Name;
  std::int64_t ChunkSize = 0;
  std::int64_t TotalChunks = 0;
  std::vector<std::int64_t> ReceivedChunks;
  bool Completed = false;
};

struct PushSummary {
  std::string ID;
  std::string Token;
  std::string URL;
  std::string Name;
  std::int64_t TotalSize = 0;
  std::int64_t FileCount = 0;
  std::optional<Zeitpunkt> ExpiresAt;  // none: never expires
  bool BurnAfterAccess = false;
  std::optional<Zeitpunkt> AccessedAt;
  std::int64_t DownloadCount = 0;
  Zeitpunkt CreatedAt;
};

[[nodiscard]] Status Dekodiere(const Json& j, TokenPair& r);
[[nodiscard]] Status Dekodiere(const Json& j, DeviceStart& r);
[[nodiscard]] Status Dekodiere(const Json& j, Me& r);
[[nodiscard]] Status Dekodiere(const Json& j, UploadTarget& r);
[[nodiscard]] Status Dekodiere(const Json& j, CreatePushResponse& r);
[[nodiscard]] Status Dekodiere(const Json& j, UploadStatus& r);
[[nodiscard]] Status Dekodiere(const Json& j, PushSummary& r);
// Lists in answers (pushes, upload targets) hold at most this many records.
inline constexpr std::size_t kMaxListenEintraege = 100000;

// A JSON array (or null) of records, at most kMaxListenEintraege of them.
template <class T>
[[nodiscard]] Status Dekodiere(const Json& j, std::vector<T>& r);

// Decodes a record from a success answer's JSON; a mismatch reads "die Antwort des Servers ist ungültig: …".
template <class T>
[[nodiscard]] Result<T> AlsRecord(const Json& j) {
  T r;
  if (auto s = Dekodiere(j, r); !s) {
    return Fehlschlag(Error::Wrap("die Antwort des Servers ist ungültig: " + s.error().Text(), s.error()));
  }
  return r;
}

// The body of the push creation: "name" and "expiresIn" only when not empty, "burnAfterAccess" and "files"
// always, "mimeType" of a file only when not empty.
[[nodiscard]] Json CreatePushRequestJson(std::string_view name, std::string_view expiresIn,
                                         bool burnAfterAccess, const std::vector<CreatePushFile>& files);

}  // namespace dervo::api
