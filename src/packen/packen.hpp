// Folder packing: a folder becomes one gzip-compressed tar archive in the archive folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "packen/archiv.hpp"
#include "packen/muster_liste.hpp"

namespace dervo::packen {

// What is left out of a packed folder. Nothing by default: then the archive is what it always was.
struct AuslassRegeln {
  // -x and --exclude-from in command-line order, relative to the packed folder; over every .gitignore.
  MusterListe Muster;
  // Every .gitignore inside the folder and its .git/info/exclude apply as in git, and ".git" stays out.
  bool Gitignore = false;
  // A folder with a CACHEDIR.TAG that carries the cache signature is packed as itself and that tag only.
  bool Caches = false;

  [[nodiscard]] bool Leer() const { return Muster.Leer() && !Gitignore && !Caches; }
};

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
  AuslassRegeln Auslassen;
};

// Packs the folder `ordner` (as the user gave it) into a new gzip-compressed tar archive in `archivOrdner`.
// On failure the error's text is the finished message for the user, and no archive file remains.
[[nodiscard]] Result<Archiv> packeVerzeichnis(const std::string& ordner, const std::string& archivOrdner,
                                              const PackOptionen& optionen = {});

// One entry of a folder as packing would write it.
struct ListenEintrag {
  enum class Art { Datei, Ordner, Verweis, Anderes };
  std::string_view name;  // the entry's name in the archive; a folder's ends with "/"
  Art art;
  std::int64_t groesse;  // of a regular file; 0 for the others
};
using ListenFunc = std::function<void(const ListenEintrag&)>;

// Walks `ordner` as packeVerzeichnis would, with the same entries in the same order, the same entries left
// out and the same errors (every regular file is opened), but reads no content and writes nothing: each
// entry goes to `eintrag` as it is met. The error's text is the finished message for the user.
[[nodiscard]] Status ListeVerzeichnis(const std::string& ordner, const PackOptionen& optionen,
                                      const ListenFunc& eintrag);

// The top-level name of a folder archive's entries: the last element of `ordner` made absolute against the
// working folder (links are not resolved, so a link keeps its own name), or "root" for the root folder.
[[nodiscard]] Result<std::string> ArchivPraefix(const std::string& ordner);

}  // namespace dervo::packen
