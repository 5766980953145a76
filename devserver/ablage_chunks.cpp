// The upload side of the store: receiving chunks against the quota and assembling the finished file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "base/datei.hpp"
#include "base/sha256.hpp"
#include "devserver/ablage.hpp"
#include "devserver/zufall.hpp"

namespace dervo::devserver {
namespace {

Fehler uploadFehlt() {
  return {404, "not_found", "Diesen Upload gibt es nicht.", {}};
}
Fehler speicherFehler() {
  return {500, "storage_failed", "Der Server konnte die Daten nicht speichern.", {}};
}

// Lower-cases ASCII letters byte by byte, so an announced checksum in upper case still matches the
// computed hex.
std::string klein(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Private: only Ablage creates one, after reserviereChunk has added `laenge` to reserviert_.
ChunkPlatz::ChunkPlatz(Ablage& ablage, std::string uploadId, std::int64_t nummer, std::int64_t laenge,
                       std::filesystem::path tmp, Fd fd)
    : ablage_(&ablage),
      uploadId_(std::move(uploadId)),
      nummer_(nummer),
      laenge_(laenge),
      tmp_(std::move(tmp)),
      fd_(std::move(fd)) {}

// The moved-from object gets a null ablage_, so only the last holder releases the reservation and
// removes the temporary file.
ChunkPlatz::ChunkPlatz(ChunkPlatz&& o) noexcept
    : ablage_(std::exchange(o.ablage_, nullptr)),
      uploadId_(std::move(o.uploadId_)),
      nummer_(o.nummer_),
      laenge_(o.laenge_),
      tmp_(std::move(o.tmp_)),
      fd_(std::move(o.fd_)) {}

// A null ablage_ means the chunk was handed over by legeAb or the object was moved from. gibFrei
// takes mu_, so this destructor must not run while the same thread holds the lock.
ChunkPlatz::~ChunkPlatz() {
  if (!ablage_) return;
  std::error_code ignoriert;
  std::filesystem::remove(tmp_, ignoriert);
  ablage_->gibFrei(laenge_);
}

void Ablage::gibFrei(std::int64_t laenge) {
  std::lock_guard lock(mu_);
  reserviert_ -= laenge;
}

// Two steps: the index gives push id and position, then a linear search finds the push. The
// pointer is valid only while mu_ is held, because loesche can erase pushes and move the rest.
const Upload* Ablage::findeUpload(std::string_view uploadId) const {
  auto ort = uploadOrt_.find(uploadId);
  if (ort == uploadOrt_.end()) return nullptr;
  auto push = std::ranges::find(pushes_, ort->second.first, &Push::id);
  return push == pushes_.end() ? nullptr : &push->uploads[ort->second.second];
}

Upload* Ablage::findeUpload(std::string_view uploadId) {
  // Reuses the const lookup; the object itself is not const, so the cast is allowed.
  return const_cast<Upload*>(std::as_const(*this).findeUpload(uploadId));
}

std::expected<Upload, Fehler> Ablage::upload(std::string_view uploadId) const {
  std::lock_guard lock(mu_);
  const Upload* upload = findeUpload(uploadId);
  if (!upload) return std::unexpected(uploadFehlt());
  return *upload;
}

// Checks and reservation happen under the lock, and file work happens after it. For the quota, a
// chunk sent again is charged only its difference: with kontingent 100, belegt_ 60, reserviert_ 20
// and a 30-byte chunk already stored with 10 bytes, 60+20+30-10 = 100 passes, while a new chunk
// would reach 110 and get 413.
std::expected<ChunkPlatz, Fehler> Ablage::reserviereChunk(std::string_view uploadId, std::int64_t nummer) {
  std::int64_t laenge = 0;
  {
    std::lock_guard lock(mu_);
    Upload* upload = findeUpload(uploadId);
    if (!upload) return std::unexpected(uploadFehlt());
    if (upload->abgeschlossen) {
      return std::unexpected(Fehler{409, "already_completed", "Dieser Upload ist schon abgeschlossen.", {}});
    }
    if (nummer < 0 || nummer >= upload->chunkAnzahl) {
      return std::unexpected(Fehler{400,
                                    "invalid_chunk",
                                    fmt::format("Teil {} gibt es in diesem Upload nicht; er hat {} Teile.",
                                                nummer, upload->chunkAnzahl),
                                    {}});
    }
    laenge = upload->chunkLaenge(nummer);
    auto alt = upload->chunks.find(nummer);
    std::int64_t frei = alt == upload->chunks.end() ? 0 : alt->second;
    if (kontingent_ && belegt_ + reserviert_ + laenge - frei > *kontingent_) {
      return std::unexpected(Fehler{
          413, "quota_exceeded", "Dein Speicherplatz auf dem Server reicht für diese Datei nicht aus.", {}});
    }
    // Reserved before the lock is released, so concurrent requests count these bytes in their own
    // quota check.
    reserviert_ += laenge;
  }
  // From here on the platz gives the reservation back if anything fails.
  std::filesystem::path ordner = teilOrdner(uploadId);
  // A random suffix and O_EXCL keep two simultaneous sends of the same chunk from writing into one
  // file.
  std::filesystem::path tmp = ordner / fmt::format("{}.{}.tmp", nummer, zufallsHex(6));
  std::error_code fehler;
  // An error here is not checked on its own; it shows up as the open below failing.
  std::filesystem::create_directories(ordner, fehler);
  Fd fd = oeffne(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  bool offen = fd.Offen();
  // The platz is built even when opening failed, so its destructor gives the reservation back on
  // that error path.
  ChunkPlatz platz(*this, std::string(uploadId), nummer, laenge, std::move(tmp), std::move(fd));
  if (!offen) return std::unexpected(speicherFehler());
  return platz;
}

std::expected<void, Fehler> Ablage::legeAb(ChunkPlatz platz) {
  // Declared before the lock, so that on a failure it gives its reservation back after the unlock.
  ChunkPlatz p = std::move(platz);
  std::lock_guard lock(mu_);
  Upload* upload = findeUpload(p.uploadId_);
  if (!upload) {
    // Deleted meanwhile, possibly after this chunk made its folder anew: nothing of it may stay behind. The
    // folder goes only when empty, as another chunk may still be writing there.
    std::error_code ignoriert;
    std::filesystem::remove(p.tmp_, ignoriert);
    std::filesystem::remove(teilOrdner(p.uploadId_), ignoriert);
    return std::unexpected(uploadFehlt());
  }
  std::error_code fehler;
  // Under the lock, the rename replaces an earlier copy of the same chunk number. If it fails, `p`
  // still owns the reservation and releases it after the unlock.
  std::filesystem::rename(p.tmp_, teilOrdner(p.uploadId_) / std::to_string(p.nummer_), fehler);
  if (fehler) return std::unexpected(speicherFehler());
  std::int64_t& gespeichert = upload->chunks[p.nummer_];
  // operator[] creates a 0 entry for a new chunk, so belegt_ grows by the full length. A resend of
  // a stored 4-byte chunk with 4 bytes adds nothing.
  belegt_ += p.laenge_ - gespeichert;
  gespeichert = p.laenge_;
  reserviert_ -= p.laenge_;
  // Clearing ablage_ stops the destructor from deleting what is now the stored chunk and from
  // releasing the reservation a second time.
  p.ablage_ = nullptr;
  return {};
}

std::expected<void, Fehler> Ablage::verwirfChunk(std::string_view uploadId, std::int64_t nummer) {
  std::lock_guard lock(mu_);
  Upload* upload = findeUpload(uploadId);
  if (!upload) return std::unexpected(uploadFehlt());
  if (upload->abgeschlossen) {
    return std::unexpected(Fehler{409, "already_completed", "Dieser Upload ist schon abgeschlossen.", {}});
  }
  auto it = upload->chunks.find(nummer);
  if (it == upload->chunks.end()) {
    return std::unexpected(
        Fehler{404, "not_found", fmt::format("Teil {} ist nicht gespeichert.", nummer), {}});
  }
  // Under the lock, so that no completion assembles the upload meanwhile.
  std::error_code fehler;
  std::filesystem::remove(teilOrdner(uploadId) / std::to_string(nummer), fehler);
  if (fehler) return std::unexpected(speicherFehler());
  // The chunk's bytes leave the quota, and fehlend() lists it again.
  belegt_ -= it->second;
  upload->chunks.erase(it);
  return {};
}

// Only one request assembles a given upload. Later requests wait on its shared_future, a completed
// upload returns success at once, and missing chunks give 409 with their numbers.
std::expected<void, Fehler> Ablage::schliesseAb(std::string_view uploadId) {
  std::promise<std::expected<void, Fehler>> versprechen;
  Upload stand;
  {
    std::unique_lock lock(mu_);
    Upload* upload = findeUpload(uploadId);
    if (!upload) return std::unexpected(uploadFehlt());
    if (upload->abgeschlossen) return {};
    // Another request assembles this upload right now: its result is this request's too.
    if (auto it = inArbeit_.find(uploadId); it != inArbeit_.end()) {
      std::shared_future<std::expected<void, Fehler>> laufend = it->second;
      lock.unlock();
      // Waits after unlocking, because the assembling request needs mu_ to finish.
      return laufend.get();
    }
    if (auto fehlend = upload->fehlend(); !fehlend.empty()) {
      return std::unexpected(Fehler{
          409, "incomplete", fmt::format("Von \"{}\" fehlen noch {} Teile.", upload->name, fehlend.size()),
          std::move(fehlend)});
    }
    // A copy, so the assembly can read it without the lock while other requests change the record.
    stand = *upload;
    inArbeit_.emplace(std::string(uploadId), versprechen.get_future().share());
  }
  auto ergebnis = setzeZusammenUndLegeAb(stand);
  {
    std::lock_guard lock(mu_);
    // On success abgeschlossen is already set, so later requests return early. On failure,
    // removing the entry lets the next request try again; waiters keep their own copy of the
    // future.
    if (auto it = inArbeit_.find(uploadId); it != inArbeit_.end()) inArbeit_.erase(it);
  }
  versprechen.set_value(ergebnis);
  return ergebnis;
}

// The temporary file sits next to the target, so the rename under the lock needs no copy.
std::expected<void, Fehler> Ablage::setzeZusammenUndLegeAb(const Upload& stand) {
  // Assembling a large file takes a while: it runs without the lock, into a temporary file.
  std::filesystem::path ziel = dateiPfad(stand);
  std::filesystem::path tmp = ziel;
  tmp += '.';
  tmp += zufallsHex(6);
  tmp += ".tmp";
  auto ergebnis = setzeZusammen(stand, tmp);
  std::error_code ignoriert;
  if (!ergebnis) {
    std::filesystem::remove(tmp, ignoriert);
    return ergebnis;
  }
  // The file is put in place only if the upload still exists, so a push deleted during assembly
  // leaves no file behind.
  std::lock_guard lock(mu_);
  Upload* upload = findeUpload(stand.id);
  if (!upload) {
    std::filesystem::remove(tmp, ignoriert);
    return std::unexpected(uploadFehlt());
  }
  // Rename errors go into `ignoriert`, which the next line checks, so a failure leaves the upload
  // incomplete.
  std::filesystem::rename(tmp, ziel, ignoriert);
  if (ignoriert) return std::unexpected(speicherFehler());
  upload->abgeschlossen = true;
  // The chunk files go, but their bytes stay in belegt_ and in `chunks` until the push is deleted.
  std::filesystem::remove_all(teilOrdner(stand.id), ignoriert);
  return {};
}

// Streams the chunks in order into `ziel` and through SHA-256, then compares with the announced checksum.
std::expected<void, Fehler> Ablage::setzeZusammen(const Upload& upload, const std::filesystem::path& ziel) {
  // O_EXCL on the randomly named temporary file; on any error below the caller removes it.
  Fd aus = oeffne(ziel, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!aus.Offen()) return std::unexpected(speicherFehler());
  Sha256 sha;
  std::vector<char> puffer(1 << 20);
  // Chunks are read in number order, each file until end of file, and retried on EINTR. Lengths
  // are not compared with groesse; only the checksum decides.
  for (std::int64_t n = 0; n < upload.chunkAnzahl; ++n) {
    Fd ein = oeffne(teilOrdner(upload.id) / std::to_string(n), O_RDONLY);
    if (!ein.Offen()) return std::unexpected(speicherFehler());
    for (;;) {
      ssize_t gelesen = ::read(ein.Get(), puffer.data(), puffer.size());
      if (gelesen < 0 && errno == EINTR) continue;
      if (gelesen < 0) return std::unexpected(speicherFehler());
      if (gelesen == 0) break;
      std::string_view stueck(puffer.data(), static_cast<std::size_t>(gelesen));
      sha.Fuege(stueck);
      if (!SchreibeAlles(aus.Get(), stueck, ziel.string())) return std::unexpected(speicherFehler());
    }
  }
  if (sha.HexEnde() != klein(upload.checksum)) {
    return std::unexpected(
        Fehler{422,
               "checksum_mismatch",
               fmt::format("Die Prüfsumme von \"{}\" stimmt nicht. Die Datei kam beschädigt an "
                           "oder wurde während des Hochladens geändert.",
                           upload.name),
               {}});
  }
  return {};
}

}  // namespace dervo::devserver
