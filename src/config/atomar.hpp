// Replacing a small file in one step, as the configuration and state files are written.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/datei.hpp"
#include "base/error.hpp"

namespace dervo::config {

// Replaces `pfad` atomically: temporary file in the same folder (exclusive, 0600), write, exact mode, flush
// to the device, close, rename. Missing folders are created with 0700. On failure the old file stays and no
// temporary file remains.
[[nodiscard]] Status SchreibeAtomar(const std::string& pfad, std::string_view daten, mode_t modus);
using dervo::ErstelleVerzeichnisse;

}  // namespace dervo::config
