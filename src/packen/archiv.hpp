// The archive file a packing run makes in the archive folder: how it is named, and how a finished one is
// committed and handed over with the lock and signal mark that keep it ours until a push's state takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "base/error.hpp"

namespace dervo::packen {

// A folder's archive: "dervo-" digits ".tar.gz".
inline constexpr std::string_view kArchivVorsilbe = "dervo-";
inline constexpr std::string_view kArchivEndung = ".tar.gz";

// What keeps a generated archive from other processes' sweeps (its flock) and from outliving a signal's
// hard end (its mark), until a push's state takes it over.
using ArchivGriff = AtomareDatei::Behalten;

// A finished archive file.
struct Archiv {
  std::string Pfad;  // inside the archive folder
  std::int64_t Groesse = 0;
  std::string Pruefsumme;              // SHA-256 of the bytes, computed while they were written
  DateiStand Stand;                    // size and modification time once written
  std::shared_ptr<ArchivGriff> Griff;  // its flock and its signal mark
};

// Commits a file of ours written into the archive folder and hands it over as an Archiv of `groesse` bytes
// with the checksum computed while writing; on failure nothing is left.
[[nodiscard]] Result<Archiv> SchliesseArchivAb(AtomareDatei& datei, std::int64_t groesse,
                                               std::string pruefsumme);

}  // namespace dervo::packen
