// Pushes and uploads. Identifiers go into the path as one escaped segment each, so that no identifier can
// reach another endpoint.
#include <fmt/format.h>

#include "api/client.hpp"
#include "net/url.hpp"

namespace dervo::api {

namespace {

// The id is escaped as a single segment, so characters such as "/" inside it cannot add path
// levels.
std::string pushPfad(std::string_view id) {
  return "/api/pushes/" + net::KodiereSegment(id);
}
std::string uploadPfad(std::string_view id) {
  return "/api/uploads/" + net::KodiereSegment(id);
}

}  // namespace

Result<CreatePushResponse> Client::CreatePush(const Context& ctx, std::string_view name,
                                              std::string_view expiresIn, bool burnAfterAccess,
                                              const std::vector<CreatePushFile>& files) {
  Json koerper = CreatePushRequestJson(name, expiresIn, burnAfterAccess, files);
  Json antwort;
  if (auto s = Do(ctx, "POST", "/api/pushes", &koerper, &antwort); !s) return Fehlschlag(s.error());
  return AlsRecord<CreatePushResponse>(antwort);
}

Result<PushSummary> Client::FinalizePush(const Context& ctx, std::string_view pushId) {
  Json antwort;
  if (auto s = Do(ctx, "POST", pushPfad(pushId) + "/finalize", nullptr, &antwort); !s)
    return Fehlschlag(s.error());
  return AlsRecord<PushSummary>(antwort);
}

Result<std::vector<PushSummary>> Client::ListPushes(const Context& ctx) {
  Json antwort;
  if (auto s = Do(ctx, "GET", "/api/pushes", nullptr, &antwort); !s) return Fehlschlag(s.error());
  return AlsRecord<std::vector<PushSummary>>(antwort);
}

// Passes no result, so the body of a success answer is discarded and only an error answer or a
// transport failure fails.
Status Client::DeletePush(const Context& ctx, std::string_view pushId) {
  return Do(ctx, "DELETE", pushPfad(pushId), nullptr, nullptr);
}

Result<api::UploadStatus> Client::UploadStatus(const Context& ctx, std::string_view uploadId) {
  Json antwort;
  if (auto s = Do(ctx, "GET", uploadPfad(uploadId), nullptr, &antwort); !s) return Fehlschlag(s.error());
  return AlsRecord<api::UploadStatus>(antwort);
}

Status Client::CompleteUpload(const Context& ctx, std::string_view uploadId) {
  return Do(ctx, "POST", uploadPfad(uploadId) + "/complete", nullptr, nullptr);
}

Status Client::PutChunk(const Context& ctx, std::string_view uploadId, std::int64_t nummer,
                        const net::KoerperFunc& koerper) {
  // The lambda holds koerper by reference, which holds because DoRaw finishes before PutChunk
  // returns. It runs once per attempt, and each run appends the octet-stream header to that
  // attempt's fresh body. A null koerper sends an empty body.
  RumpfFunc rumpf = [&koerper]() -> Result<net::Koerper> {
    auto k = koerper ? koerper() : Result<net::Koerper>(net::Koerper{});
    if (!k) return k;
    k->kopfzeilen.emplace_back("Content-Type", "application/octet-stream");
    return k;
  };
  // The number is written in decimal into the path: upload "u1" with chunk 7 goes to
  // "/api/uploads/u1/chunks/7" after escaping, and the transfer fails after kChunkStillstand
  // without progress.
  auto antwort = DoRaw(ctx, "PUT", fmt::format("{}/chunks/{}", uploadPfad(uploadId), nummer), rumpf, nullptr,
                       kChunkStillstand);
  // The answer itself is dropped; a status of 400 or more has already become a failure in DoRaw.
  if (!antwort) return Fehlschlag(antwort.error());
  return {};
}

}  // namespace dervo::api
