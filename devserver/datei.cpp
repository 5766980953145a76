/*
 * Opens a file by path, always adding close-on-exec to the caller's flags.
 */
#include "devserver/datei.hpp"

#include <fcntl.h>

namespace dervo::devserver {

Fd oeffne(const std::filesystem::path& pfad, int flags, int modus) {
  return Fd(::open(pfad.c_str(), flags | O_CLOEXEC, modus));
}

}  // namespace dervo::devserver
