// The names of the files this program makes in the archive folder: the one place that knows them, for the
// packer that makes them and for the clean-ups that remove them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "packen/archiv.hpp"

namespace dervo::upload {

// A folder's archive is named by the packer (packen::kArchivVorsilbe, packen::kArchivEndung).
// Standard input read for `dervo -`: "dervo-stdin-" digits.
inline constexpr std::string_view kEingabeVorsilbe = "dervo-stdin-";

// True for a text of one or more decimal digits and nothing else.
[[nodiscard]] bool NurZiffern(std::string_view text);

// True for a name the archive folder's files get (either kind).
[[nodiscard]] bool IstArchivName(std::string_view name);
// True when `pfad` is a file this program made: such a name directly inside `archivOrdner`, where the folder
// is told by what it is (device and inode), not by how either path spells it.
[[nodiscard]] bool IstEigenesArchiv(std::string_view pfad, std::string_view archivOrdner);

// What a file is on disk, for telling two paths of the same file apart from two files.
struct DateiKennung {
  dev_t geraet = 0;
  ino_t inode = 0;
  auto operator<=>(const DateiKennung&) const = default;
};

// Where a generated file recorded at `pfad` stands. Its folder is followed through links; the file itself is
// looked at without following a final link.
struct ArchivLage {
  enum class Art {
    Da,            // there, as `kennung`
    Fehlt,         // its folder is there and readable, and the file is not in it
    Unerreichbar,  // its folder is missing or cannot be read (a disk not mounted, a moved folder, EACCES,
                   // EIO)
  };
  Art art = Art::Da;
  DateiKennung kennung;
  std::optional<Error> fehler;  // Unerreichbar: why
};
[[nodiscard]] ArchivLage LageVon(const std::string& pfad);

}  // namespace dervo::upload
