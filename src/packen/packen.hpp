// Folder packing: a folder becomes one gzip-compressed tar archive in the archive folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "packen/archiv.hpp"

namespace dervo::packen {

// How a folder is packed, fixed for one call. What packing will be told later joins here, so that
// packeVerzeichnis keeps its signature.
struct PackOptionen {
  // Threads that compress; 0: one per processor this process may run on (at most kGzipMaxFaeden). The
  // archive's bytes are the same whatever their number.
  unsigned KompressionsFaeden = 0;
  // Threads that read small files ahead while the walk writes; nullopt: VorleseFaeden() of this machine.
  std::optional<unsigned> VorleseFaeden;
  // Told how far packing has come: the bytes of file contents and the entries written so far. Called on
  // the packing thread when the first entry is written, at most every 100 ms after, and once at the end.
  std::function<void(std::int64_t bytes, std::int64_t eintraege)> Fortschritt;
};

// Packs the folder `ordner` (as the user gave it) into a new gzip-compressed tar archive in `archivOrdner`.
// On failure the error's text is the finished message for the user, and no archive file remains.
[[nodiscard]] Result<Archiv> packeVerzeichnis(const std::string& ordner, const std::string& archivOrdner,
                                              const PackOptionen& optionen = {});

// The top-level name of a folder archive's entries: the last element of `ordner` made absolute against the
// working folder (links are not resolved, so a link keeps its own name), or "root" for the root folder.
[[nodiscard]] Result<std::string> ArchivPraefix(const std::string& ordner);

}  // namespace dervo::packen
