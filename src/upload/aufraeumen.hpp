// What dead processes leave behind: archives that no state file names, and temporary files of interrupted
// atomic writes. Only files this program makes, only in its own folders, and only when no process holds them.
#pragma once

#include <string>
#include <string_view>

#include "config/store.hpp"

namespace dervo::upload {

// Removes unlocked archives in the archive folder that no readable state names, and unlocked temporary files
// of atomic writes in the configuration and upload state folders. Best effort and silent: it removes nothing
// while any state file cannot be read, and gives up quietly when a folder cannot be listed.
void RaeumeVerwaistesAuf(const config::Store& store);

}  // namespace dervo::upload
