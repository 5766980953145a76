// The pieces of folder packing below packeVerzeichnis: the archive's top-level name and the walk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "upload/packen_tar.hpp"

namespace dervo::upload {

// The top-level name of a folder archive's entries: the last element of `ordner` made absolute against the
// working folder (links are not resolved, so a link keeps its own name), or "root" for the root folder.
[[nodiscard]] Result<std::string> archivPraefix(const std::string& ordner);

// The archive being written, so that the walk never packs it into itself.
struct EigenesArchiv {
  dev_t geraet = 0;
  ino_t inode = 0;
  std::string pfad;  // absolute, links resolved
};

// Writes the tree below `wurzel` (absolute, links resolved) into `tar`: the folder itself as `praefix`/, then
// each folder's entries in ascending byte order, every subtree right after its folder. Links inside are
// stored as links, never followed. Messages name entries below `anzeige`, the folder as the user gave it.
[[nodiscard]] Status packeBaum(const std::string& wurzel, const std::string& praefix,
                               const EigenesArchiv& eigenes, const std::string& anzeige, TarSchreiber& tar);

// Copies exactly `groesse` bytes from `fd` into the current entry; a file that ends sooner is an error.
[[nodiscard]] Status kopiereInhalt(int fd, std::int64_t groesse, TarSchreiber& tar, std::string_view anzeige);

}  // namespace dervo::upload
