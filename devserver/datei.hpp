// Opening files for the store and the downloads. The descriptor type, whole writes and SHA-256 come from the
// client's base library (base/datei.hpp, base/sha256.hpp).
#pragma once

#include <filesystem>

#include "base/datei.hpp"

namespace dervo::devserver {

// open(2) with O_CLOEXEC added; a closed Fd when it fails.
[[nodiscard]] Fd oeffne(const std::filesystem::path& pfad, int flags, int modus = 0600);

}  // namespace dervo::devserver
