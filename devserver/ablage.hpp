// Pushes and their uploads: the records in memory, the contents on disk below one folder.
//
//   teile/UPLOADID/N     chunk N of an upload that is not complete yet
//   dateien/FILEID       the assembled file once its upload is complete
//
// Thread-safe: one lock guards the records; chunk bodies and the assembly are streamed outside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devserver/antwort.hpp"
#include "devserver/datei.hpp"
#include "devserver/zeit.hpp"

namespace dervo::devserver {

struct DateiAnfrage {
  std::string name;
  std::int64_t groesse = 0;
  std::string checksum;  // SHA-256, lower-case hex
  std::string mimeType;
};

struct PushAnfrage {
  std::string name;
  std::optional<Uhr::time_point> ablauf;
  bool einmalig = false;  // burn after access
  std::vector<DateiAnfrage> dateien;
};

struct Upload {
  std::string id;
  std::string fileId;
  std::string name;  // the server's name for the file
  std::string checksum;
  std::string mimeType;
  std::int64_t groesse = 0;
  std::int64_t chunkGroesse = 0;
  std::int64_t chunkAnzahl = 0;
  std::map<std::int64_t, std::int64_t> chunks;  // chunk number → bytes stored
  bool abgeschlossen = false;

  [[nodiscard]] std::int64_t chunkLaenge(std::int64_t nummer) const;
  [[nodiscard]] std::vector<std::int64_t> fehlend() const;
};

struct Push {
  std::string id;
  std::string token;  // the share link's last path element
  std::string name;
  Uhr::time_point erstellt;
  std::optional<Uhr::time_point> ablauf;
  std::optional<Uhr::time_point> zugriff;  // first completed download
  bool einmalig = false;
  bool finalisiert = false;
  int downloads = 0;
  std::vector<Upload> uploads;  // in the order of the request's files

  [[nodiscard]] std::int64_t gesamtGroesse() const;
};

class Ablage;

// One chunk being received. It holds the chunk's bytes against the quota and owns the temporary file
// the body goes to, until Ablage::legeAb takes both over; otherwise its destructor gives them back.
class ChunkPlatz {
 public:
  ChunkPlatz(ChunkPlatz&& o) noexcept;
  ChunkPlatz& operator=(ChunkPlatz&&) = delete;
  ChunkPlatz(const ChunkPlatz&) = delete;
  ChunkPlatz& operator=(const ChunkPlatz&) = delete;
  ~ChunkPlatz();

  [[nodiscard]] int fd() const { return fd_.Get(); }
  [[nodiscard]] std::int64_t laenge() const { return laenge_; }  // the length the chunk must have

 private:
  friend class Ablage;
  ChunkPlatz(Ablage& ablage, std::string uploadId, std::int64_t nummer, std::int64_t laenge,
             std::filesystem::path tmp, Fd fd);

  Ablage* ablage_;  // null once handed over
  std::string uploadId_;
  std::int64_t nummer_;
  std::int64_t laenge_;
  std::filesystem::path tmp_;
  Fd fd_;
};

class Ablage {
 public:
  Ablage(std::filesystem::path verzeichnis, std::int64_t chunkGroesse,
         std::optional<std::int64_t> kontingent);

  [[nodiscard]] Push erstelle(PushAnfrage anfrage);
  [[nodiscard]] std::expected<Push, Fehler> finalisiere(std::string_view pushId);
  [[nodiscard]] std::vector<Push> liste() const;
  [[nodiscard]] std::expected<void, Fehler> loesche(std::string_view pushId);
  [[nodiscard]] bool lasseAblaufen(std::string_view pushId);

  [[nodiscard]] std::expected<Upload, Fehler> upload(std::string_view uploadId) const;
  // Checks chunk number and quota and opens the temporary file for the body.
  [[nodiscard]] std::expected<ChunkPlatz, Fehler> reserviereChunk(std::string_view uploadId,
                                                                  std::int64_t nummer);
  // Puts a fully received chunk in place; a chunk sent again replaces the earlier one.
  [[nodiscard]] std::expected<void, Fehler> legeAb(ChunkPlatz platz);
  // Forgets a stored chunk of an upload that is not complete yet, as a server that lost it would (tests).
  [[nodiscard]] std::expected<void, Fehler> verwirfChunk(std::string_view uploadId, std::int64_t nummer);
  // Assembles the chunks into the file and checks its SHA-256; repeating it on a complete upload is fine.
  [[nodiscard]] std::expected<void, Fehler> schliesseAb(std::string_view uploadId);

  // A finalised push by its share token; 404 when unknown, 410 when lapsed or burnt.
  [[nodiscard]] std::expected<Push, Fehler> freigabe(std::string_view token) const;
  [[nodiscard]] std::filesystem::path dateiPfad(const Upload& upload) const;
  void zaehleDownload(std::string_view pushId);

 private:
  friend class ChunkPlatz;

  // The caller holds mu_.
  [[nodiscard]] const Upload* findeUpload(std::string_view uploadId) const;
  [[nodiscard]] Upload* findeUpload(std::string_view uploadId);
  [[nodiscard]] std::filesystem::path teilOrdner(std::string_view uploadId) const;
  [[nodiscard]] std::expected<void, Fehler> setzeZusammen(const Upload& upload,
                                                          const std::filesystem::path& ziel);
  // Assembles outside the lock and puts the file in place under it.
  [[nodiscard]] std::expected<void, Fehler> setzeZusammenUndLegeAb(const Upload& stand);
  void gibFrei(std::int64_t laenge);

  const std::filesystem::path verzeichnis_;
  const std::int64_t chunkGroesse_;
  const std::optional<std::int64_t> kontingent_;
  mutable std::mutex mu_;
  std::vector<Push> pushes_;                                                           // in creation order
  std::map<std::string, std::pair<std::string, std::size_t>, std::less<>> uploadOrt_;  // → push id, index
  // Uploads being assembled, with the result every complete request of them waits for.
  std::map<std::string, std::shared_future<std::expected<void, Fehler>>, std::less<>> inArbeit_;
  std::int64_t belegt_ = 0;      // bytes of stored chunks
  std::int64_t reserviert_ = 0;  // bytes of chunks being received
};

}  // namespace dervo::devserver
