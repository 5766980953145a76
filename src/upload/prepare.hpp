// Preparing the files of a push: checks, recipient-visible names, sizes, checksums, content types, and the
// archives that stand for folders.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "base/error.hpp"

namespace dervo {
class AtomareDatei;
}

namespace dervo::upload {

// What keeps a generated archive from other processes' sweeps (its flock) and from outliving a signal's
// hard end (its mark), until its state file takes it over.
using ArchivGriff = AtomareDatei::Behalten;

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
  std::shared_ptr<ArchivGriff> Archive;
};

// A finished archive of a folder.
struct Archiv {
  std::string Pfad;  // inside the archive folder
  std::int64_t Groesse = 0;
  std::string Pruefsumme;              // SHA-256 of the bytes, computed while they were written
  DateiStand Stand;                    // size and modification time once written
  std::shared_ptr<ArchivGriff> Griff;  // its flock and its signal mark
};

// The argument that stands for standard input.
inline constexpr std::string_view kStandardeingabe = "-";

// What `dervo -` reads: the descriptor, and the push's name, which names the file when "-" is the only
// argument.
struct Eingabe {
  int fd = 0;
  std::string pushName;
};

// The files of `pfade` in their order, folders packed into `archivOrdner`, "-" read from `eingabe` into a
// file there. On failure the error's text is the finished message for the user, and no file made by this
// call remains.
[[nodiscard]] Result<std::vector<LocalFile>> PrepareIn(const std::vector<std::string>& pfade,
                                                       const std::string& archivOrdner,
                                                       const Eingabe& eingabe = {});
// Deletes the generated archives of `dateien`, ignoring failures.
void CleanupLocalFiles(const std::vector<LocalFile>& dateien);
// Whether a preparation failed for a reason of the machine (a full disk, an I/O error, too little memory or
// too many open files) rather than of the files given.
[[nodiscard]] bool LiegtAnDerMaschine(const Error& fehler);

// The name the recipient sees for `pfad` ("root" for the root folder).
[[nodiscard]] std::string basisname(std::string_view pfad);
// The top-level name of a folder archive's entries: the last element of `ordner` made absolute against the
// working folder (links are not resolved, so a link keeps its own name), or "root" for the root folder.
[[nodiscard]] Result<std::string> archivPraefix(const std::string& ordner);
// SHA-256 of the file at `pfad` as 64 lower-case hex digits.
[[nodiscard]] Result<std::string> pruefsummeVon(const std::string& pfad);
// The checksum of the regular file at `pfad` as pruefsummeVon computes it, with the file's size and
// modification time when the hashing began, both through one descriptor.
struct Messung {
  std::string Pruefsumme;
  DateiStand Stand;
};
[[nodiscard]] Result<Messung> messe(const std::string& pfad);
// The content type for a file name; never empty.
[[nodiscard]] std::string inhaltstyp(std::string_view name);
// Reads `fd` to its end into a new file in `archivOrdner`, measured and hashed on the way.
// Commits a file of ours written into the archive folder and hands it over as an Archiv of `groesse` bytes
// with the checksum computed while writing; on failure nothing is left.
[[nodiscard]] Result<Archiv> schliesseArchivAb(AtomareDatei& datei, std::int64_t groesse,
                                               std::string pruefsumme);
[[nodiscard]] Result<Archiv> spuleEingabe(int fd, const std::string& archivOrdner);
// Packs the folder `ordner` (as the user gave it) into a new gzip-compressed tar archive in `archivOrdner`.
[[nodiscard]] Result<Archiv> packeVerzeichnis(const std::string& ordner, const std::string& archivOrdner);

}  // namespace dervo::upload
