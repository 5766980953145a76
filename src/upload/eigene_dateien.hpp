// The names of the files this program makes in the archive folder: the one place that knows them, for the
// packer that makes them and for the clean-ups that remove them.
#pragma once

#include <string_view>

namespace dervo::upload {

// A folder's archive: "dervo-" digits ".tar.gz".
inline constexpr std::string_view kArchivVorsilbe = "dervo-";
inline constexpr std::string_view kArchivEndung = ".tar.gz";

// Standard input read for `dervo -`: "dervo-stdin-" digits.
inline constexpr std::string_view kEingabeVorsilbe = "dervo-stdin-";

// True for a text of one or more decimal digits and nothing else.
[[nodiscard]] bool NurZiffern(std::string_view text);

// True for a name the archive folder's files get (either kind).
[[nodiscard]] bool IstArchivName(std::string_view name);
// True when `pfad` is a file this program made: such a name directly inside `archivOrdner`.
[[nodiscard]] bool IstEigenesArchiv(std::string_view pfad, std::string_view archivOrdner);

}  // namespace dervo::upload
