// Preparing the files of a push: checks, recipient-visible names, sizes, checksums, content types, the
// archives that stand for folders, and the owner of all of it until a push's state takes the archives over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "base/datei.hpp"
#include "base/error.hpp"
#include "config/store.hpp"
#include "packen/archiv.hpp"
#include "packen/packen.hpp"

namespace dervo::upload {

// One prepared file of a push.
struct LocalFile {
  std::string Path;       // the argument as given, or the finished archive for a folder
  std::string Name;       // what the recipient sees
  std::int64_t Size = 0;  // bytes at Path
  std::string Checksum;   // SHA-256, 64 lower-case hex digits
  std::string MimeType;
  bool Generated = false;  // an archive this program made and must delete

  // Kept in memory only, never written anywhere:
  std::string Argument;  // the command-line argument as typed, for messages
  // Size and modification time of the bytes at Path when they were measured, so that a change before the
  // upload can be told.
  DateiStand Identity;
  // A generated archive's lock and signal mark, held since its creation (see packeVerzeichnis); shared by
  // copies.
  std::shared_ptr<packen::ArchivGriff> Archive;
};

// The argument that stands for standard input.
inline constexpr std::string_view kStandardeingabe = "-";

// What `dervo -` reads: the descriptor, and the push's name, which names the file when "-" is the only
// argument.
struct Eingabe {
  int fd = 0;
  std::string pushName;
};

// What the preparation tells while it works, on its own thread; every member may be empty. Each names the
// argument as the user gave it.
struct VorbereitungsMelder {
  // Packing a folder: the content bytes and entries written so far (as PackOptionen::Fortschritt).
  std::function<void(const std::string& ordner, std::int64_t bytes, std::int64_t eintraege)> Packt;
  // Hashing a file: the bytes hashed so far, of `gesamt`.
  std::function<void(const std::string& datei, std::int64_t bytes, std::int64_t gesamt)> Prueft;
  // Reading standard input: the bytes read so far.
  std::function<void(std::int64_t bytes)> LiestEingabe;
};

// The files of `pfade` in their order, folders packed into `archivOrdner`, "-" read from `eingabe` into a
// file there, each folder as `pack` says. On failure the error's text is the finished message for the user,
// and no file made by this call remains.
[[nodiscard]] Result<std::vector<LocalFile>> PrepareIn(const std::vector<std::string>& pfade,
                                                       const std::string& archivOrdner,
                                                       const Eingabe& eingabe = {},
                                                       const packen::PackOptionen& pack = {},
                                                       const VorbereitungsMelder& melder = {});
// The check PrepareIn makes of every argument before it packs or reads anything: each exists, is a folder or
// a regular file with a valid UTF-8 path and a name no other argument claims; "-" comes once and is no
// terminal.
[[nodiscard]] Status PruefeArgumente(const std::vector<std::string>& pfade, const Eingabe& eingabe = {});

// Deletes the generated archives of `dateien`, ignoring failures.
void CleanupLocalFiles(const std::vector<LocalFile>& dateien);
// Whether a preparation failed for a reason of the machine (a full disk, an I/O error, too little memory or
// too many open files) rather than of the files given.
[[nodiscard]] bool LiegtAnDerMaschine(const Error& fehler);

// The name the recipient sees for `pfad` ("root" for the root folder).
[[nodiscard]] std::string basisname(std::string_view pfad);
// The content type for a file name; never empty.
[[nodiscard]] std::string inhaltstyp(std::string_view name);
// Reads `fd` to its end into a new file in `archivOrdner`, measured and hashed on the way; `gelesen` receives
// the bytes read so far after each read.
[[nodiscard]] Result<packen::Archiv> SpuleEingabe(int fd, const std::string& archivOrdner,
                                                  const std::function<void(std::int64_t)>& gelesen = {});

// The files of a push from their preparation until its state takes them over. Archives among them that were
// not handed over are deleted when this goes (and by a signal's hard end, through their marks).
class Vorbereitung {
 public:
  // Removes what dead processes left behind, makes the archive folder ready and prepares `pfade` (PrepareIn).
  [[nodiscard]] static Result<Vorbereitung> Aus(const std::vector<std::string>& pfade,
                                                const config::Store& store, const Eingabe& eingabe = {},
                                                const packen::PackOptionen& pack = {},
                                                const VorbereitungsMelder& melder = {});
  Vorbereitung(Vorbereitung&& o) noexcept;
  Vorbereitung& operator=(Vorbereitung&& o) noexcept;
  Vorbereitung(const Vorbereitung&) = delete;
  Vorbereitung& operator=(const Vorbereitung&) = delete;
  ~Vorbereitung();

  [[nodiscard]] const std::vector<LocalFile>& Dateien() const { return dateien_; }
  // The files as the create request lists them.
  [[nodiscard]] std::vector<api::CreatePushFile> Anfrage() const;

 private:
  friend class Sendung;  // takes the archives over
  explicit Vorbereitung(std::vector<LocalFile> dateien) : dateien_(std::move(dateien)) {}
  std::vector<LocalFile> dateien_;
};

}  // namespace dervo::upload
