// The body of one chunk: the file opened anew for every request, checked against what was measured when the
// push was prepared, and exactly the chunk's byte range read with pread.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "net/http.hpp"
#include "upload/state.hpp"

namespace dervo::upload {

// Fails with a DateiFehlt payload when the file cannot be opened, with DateiVeraendert when it is no longer
// the file that was measured (not a regular file, another size), with DateiBeruehrt when only its
// modification time is another than the one measured (when known).
[[nodiscard]] Result<net::Koerper> ChunkKoerper(const StateFile& datei, std::int64_t offset,
                                                std::int64_t laenge);

}  // namespace dervo::upload
