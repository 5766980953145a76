// What dead processes leave behind: archives that no state file names, and temporary files of interrupted
// atomic writes. Only files this program makes, only in its own folders, and only when no process holds them.
#pragma once

#include <string>
#include <string_view>

#include "config/store.hpp"

namespace dervo::upload {

// True for a name the archive folder's files get ("dervo-" digits ".tar.gz").
[[nodiscard]] bool IstArchivName(std::string_view name);
// True when `pfad` is an archive this program made: such a name directly inside `archivOrdner`.
[[nodiscard]] bool IstEigenesArchiv(std::string_view pfad, std::string_view archivOrdner);

// Removes unlocked archives in the archive folder that no readable state names, and unlocked temporary files
// of atomic writes in the configuration and upload state folders. Best effort and silent: it removes nothing
// while any state file cannot be read, and gives up quietly when a folder cannot be listed.
void RaeumeVerwaistesAuf(const config::Store& store);

}  // namespace dervo::upload
