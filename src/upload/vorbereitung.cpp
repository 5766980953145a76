// The prepared files of a push until the state takes them over, and the first state built from them.
#include <fmt/format.h>

#include "base/datei.hpp"
#include "upload/aufraeumen.hpp"
#include "upload/sendung.hpp"

namespace dervo::upload {

Result<Vorbereitung> Vorbereitung::Aus(const std::vector<std::string>& pfade, const config::Store& store) {
  RaeumeVerwaistesAuf(store);
  // A folder whose owner rights a umask took must be usable before anything is packed into it.
  (void)store.BereiteOrdner(store.ArchiveDir(), /*anlegen=*/false);
  auto dateien = PrepareIn(pfade, store.ArchiveDir());
  if (!dateien) return Fehlschlag(dateien.error());
  return Vorbereitung(std::move(*dateien));
}

Vorbereitung::Vorbereitung(Vorbereitung&& o) noexcept : dateien_(std::exchange(o.dateien_, {})) {}

Vorbereitung& Vorbereitung::operator=(Vorbereitung&& o) noexcept {
  if (this != &o) {
    CleanupLocalFiles(dateien_);
    dateien_ = std::exchange(o.dateien_, {});
  }
  return *this;
}

Vorbereitung::~Vorbereitung() {
  CleanupLocalFiles(dateien_);
}

std::vector<api::CreatePushFile> Vorbereitung::Anfrage() const {
  std::vector<api::CreatePushFile> anfrage;
  anfrage.reserve(dateien_.size());
  for (const auto& d : dateien_)
    anfrage.push_back({d.Name, d.Size, d.Checksum, d.MimeType});
  return anfrage;
}

State zustandAus(const api::CreatePushResponse& antwort, const std::vector<LocalFile>& dateien,
                 const Kopf& kopf) {
  State s;
  s.PushID = antwort.ID;
  s.Server = kopf.Server;
  s.Profile = kopf.Profil;
  s.Created = Zeitpunkt::Jetzt();
  s.Name = kopf.Name;
  s.Files.reserve(dateien.size());
  // Recorded absolute, so that `dervo resume` finds the files from any folder.
  const std::string arbeitsordner = Arbeitsordner();
  for (std::size_t i = 0; i < antwort.Uploads.size() && i < dateien.size(); ++i) {
    const auto& ziel = antwort.Uploads[i];
    const auto& datei = dateien[i];
    StateFile f;
    f.Path = AbsoluterPfad(datei.Path, arbeitsordner);
    f.FileID = ziel.FileID;
    f.UploadID = ziel.UploadID;
    f.Name = ziel.Name;
    f.Checksum = datei.Checksum;
    f.Size = datei.Size;
    f.ChunkSize = ziel.ChunkSize;
    f.Total = ziel.TotalChunks;
    f.Generated = datei.Generated;
    f.Display = datei.Argument.empty() ? datei.Path : datei.Argument;
    f.Identity = datei.Identity;
    s.Files.push_back(std::move(f));
  }
  return s;
}

}  // namespace dervo::upload
