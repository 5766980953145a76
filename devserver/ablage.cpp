// The push records: create, finalise, list, delete, and the share link's view of them.
#include "devserver/ablage.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "devserver/zufall.hpp"

namespace dervo::devserver {
namespace {

// The server keeps a flat name: no folder separators and no control characters.
std::string bereinigeName(std::string_view name) {
  // Each byte is checked on its own: "a/b\\c" becomes "a_b_c". Bytes of 0x80 and above, such as
  // those in UTF-8 letters, pass unchanged, and an empty name stays empty.
  std::string aus(name);
  for (char& c : aus) {
    auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7f) c = '_';
  }
  return aus;
}

// The 404 that finalisiere and loesche both return for an unknown push id.
Fehler pushFehlt() {
  return {404, "not_found", "Diesen Push gibt es nicht.", {}};
}

}  // namespace

// Bytes left after the earlier chunks, clamped to one chunk. With groesse 10 and chunkGroesse 4,
// chunk 0 and chunk 1 are 4 bytes, chunk 2 is 2, and chunk 3 would be negative, so it gives 0.
std::int64_t Upload::chunkLaenge(std::int64_t nummer) const {
  return std::clamp<std::int64_t>(groesse - nummer * chunkGroesse, 0, chunkGroesse);
}

// Chunk numbers from 0 to chunkAnzahl-1 with no entry in `chunks`, in ascending order; empty when
// all are stored or when the upload has no chunks.
std::vector<std::int64_t> Upload::fehlend() const {
  std::vector<std::int64_t> liste;
  for (std::int64_t n = 0; n < chunkAnzahl; ++n) {
    if (!chunks.contains(n)) liste.push_back(n);
  }
  return liste;
}

// Sum of the announced sizes, not of the bytes stored so far.
std::int64_t Push::gesamtGroesse() const {
  return std::accumulate(uploads.begin(), uploads.end(), std::int64_t{0},
                         [](std::int64_t summe, const Upload& u) { return summe + u.groesse; });
}

Ablage::Ablage(std::filesystem::path verzeichnis, std::int64_t chunkGroesse,
               std::optional<std::int64_t> kontingent)
    : verzeichnis_(std::move(verzeichnis)), chunkGroesse_(chunkGroesse), kontingent_(kontingent) {
  // The overload without error_code throws if a folder cannot be created, so a store is only built
  // when both folders exist.
  std::filesystem::create_directories(verzeichnis_ / "teile");
  std::filesystem::create_directories(verzeichnis_ / "dateien");
}

Push Ablage::erstelle(PushAnfrage anfrage) {
  Push push;
  push.id = "push_" + zufallsHex(8);
  push.token = zufallsHex(12);
  push.name = std::move(anfrage.name);
  push.erstellt = Uhr::now();
  push.ablauf = anfrage.ablauf;
  push.einmalig = anfrage.einmalig;
  for (DateiAnfrage& datei : anfrage.dateien) {
    Upload& upload = push.uploads.emplace_back();
    upload.id = "upl_" + zufallsHex(12);
    upload.fileId = "file_" + zufallsHex(8);
    upload.name = bereinigeName(datei.name);
    upload.checksum = std::move(datei.checksum);
    upload.mimeType = std::move(datei.mimeType);
    upload.groesse = datei.groesse;
    upload.chunkGroesse = chunkGroesse_;
    // Ceiling division: groesse 10 with chunkGroesse 4 gives 2 + 1 = 3 chunks, groesse 8 gives 2,
    // and groesse 0 gives 0, so an empty file has nothing missing.
    upload.chunkAnzahl = datei.groesse / chunkGroesse_ + (datei.groesse % chunkGroesse_ != 0 ? 1 : 0);
  }
  // The records are built without the lock; only the upload index and the push list are changed
  // under it.
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < push.uploads.size(); ++i)
    uploadOrt_[push.uploads[i].id] = {push.id, i};
  pushes_.push_back(push);
  return push;
}

std::expected<Push, Fehler> Ablage::finalisiere(std::string_view pushId) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(pushes_, pushId, &Push::id);
  if (it == pushes_.end()) return std::unexpected(pushFehlt());
  for (const Upload& upload : it->uploads) {
    if (!upload.abgeschlossen) {
      return std::unexpected(
          Fehler{409,
                 "incomplete",
                 fmt::format("Der Upload von \"{}\" ist noch nicht abgeschlossen.", upload.name),
                 {}});
    }
  }
  // Set only once every upload is complete. freigabe serves only finalised pushes, and a push with
  // no uploads is finalised at once.
  it->finalisiert = true;
  return *it;
}

std::vector<Push> Ablage::liste() const {
  std::lock_guard lock(mu_);
  return pushes_;
}

std::expected<void, Fehler> Ablage::loesche(std::string_view pushId) {
  Push push;
  {
    std::lock_guard lock(mu_);
    auto it = std::ranges::find(pushes_, pushId, &Push::id);
    if (it == pushes_.end()) return std::unexpected(pushFehlt());
    // The record is taken out under the lock, and the bytes of its stored chunks are removed from
    // belegt_ in the same step.
    push = std::move(*it);
    pushes_.erase(it);
    for (const Upload& upload : push.uploads) {
      uploadOrt_.erase(upload.id);
      for (const auto& [nummer, laenge] : upload.chunks)
        belegt_ -= laenge;
    }
  }
  // Files are deleted after the lock is released, and errors are ignored. A chunk still being
  // received finds its upload gone in legeAb and cleans up after itself.
  for (const Upload& upload : push.uploads) {
    std::error_code ignoriert;
    std::filesystem::remove_all(teilOrdner(upload.id), ignoriert);
    std::filesystem::remove(dateiPfad(upload), ignoriert);
  }
  return {};
}

bool Ablage::lasseAblaufen(std::string_view pushId) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(pushes_, pushId, &Push::id);
  if (it == pushes_.end()) return false;
  // Setting the end one minute back makes freigabe's `now >= ablauf` check answer 410 right away.
  it->ablauf = Uhr::now() - std::chrono::minutes(1);
  return true;
}

std::expected<Push, Fehler> Ablage::freigabe(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(pushes_, token, &Push::token);
  // An unknown token and a push that is not finalised both get the same 404.
  if (it == pushes_.end() || !it->finalisiert) {
    return std::unexpected(Fehler{404, "not_found", "Diesen Link gibt es nicht.", {}});
  }
  if (it->ablauf && Uhr::now() >= *it->ablauf) {
    return std::unexpected(Fehler{410, "expired", "Dieser Link ist abgelaufen.", {}});
  }
  // `zugriff` is set by zaehleDownload, so a one-time link answers 410 once a download has been
  // counted.
  if (it->einmalig && it->zugriff) {
    return std::unexpected(
        Fehler{410, "burned", "Dieser Link galt nur für einen Abruf und ist verbraucht.", {}});
  }
  return *it;
}

void Ablage::zaehleDownload(std::string_view pushId) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(pushes_, pushId, &Push::id);
  if (it == pushes_.end()) return;
  ++it->downloads;
  // Only the first counted download sets `zugriff`; `downloads` grows on every call.
  if (!it->zugriff) it->zugriff = Uhr::now();
}

std::filesystem::path Ablage::dateiPfad(const Upload& upload) const {
  return verzeichnis_ / "dateien" / upload.fileId;
}

std::filesystem::path Ablage::teilOrdner(std::string_view uploadId) const {
  return verzeichnis_ / "teile" / uploadId;
}

}  // namespace dervo::devserver
