// The walk over a folder that is being packed, below packeVerzeichnis.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "packen/packen.hpp"
#include "packen/tar.hpp"

namespace dervo::packen {

// The archive being written, so that the walk never packs it into itself.
struct EigenesArchiv {
  dev_t geraet = 0;
  ino_t inode = 0;
  std::string pfad;  // absolute, links resolved
};

// Writes the tree below `wurzel` (absolute, links resolved) into `tar`: the folder itself as `praefix`/, then
// each folder's entries in ascending byte order, every subtree right after its folder. Links inside are
// stored as links, never followed. Messages name entries below `anzeige`, the folder as the user gave it,
// with long paths shortened (KurzerPfad). The walk holds a bounded number of descriptors and memory linear
// in the depth, whatever the depth. `vorleser` threads read small files ahead (none with 0); the archive is
// the same whatever their number.
// What `auslassen` leaves out is never opened, and a folder left out is not listed.
[[nodiscard]] Status PackeBaum(const std::string& wurzel, const std::string& praefix,
                               const EigenesArchiv& eigenes, const std::string& anzeige, TarSchreiber& tar,
                               unsigned vorleser, const AuslassRegeln& auslassen = {});

// The same walk without an archive: each entry goes to `eintrag`; regular files are opened, not read.
[[nodiscard]] Status ListeBaum(const std::string& wurzel, const std::string& praefix,
                               const std::string& anzeige, const AuslassRegeln& auslassen,
                               const ListenFunc& eintrag);

// Copies exactly `groesse` bytes from `fd` into the current entry through `puffer` (grown as needed, kept
// for the next file); a file that ends sooner is an error.
[[nodiscard]] Status KopiereInhalt(int fd, std::int64_t groesse, TarSchreiber& tar, std::vector<char>& puffer,
                                   const Anzeige& anzeige);

// A path as packing messages show it: one of more than 200 code points becomes its first 100 and its last 99
// joined by "…", so that a deep tree's message stays readable. Invalid UTF-8 bytes count one each.
[[nodiscard]] std::string KurzerPfad(std::string_view pfad);

}  // namespace dervo::packen
