// The checksum of a file to upload: SHA-256 streamed through one descriptor, with what the file was when the
// hashing began, so that a later change can be told.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/datei.hpp"
#include "base/error.hpp"

namespace dervo::upload {

// SHA-256 of the file at `pfad` as 64 lower-case hex digits; `gelesen` receives the bytes hashed so far.
[[nodiscard]] Result<std::string> pruefsummeVon(const std::string& pfad,
                                                const std::function<void(std::int64_t)>& gelesen = {});

// The checksum of the regular file at `pfad` as pruefsummeVon computes it, with the file's size and
// modification time when the hashing began, both through one descriptor.
struct Messung {
  std::string Pruefsumme;
  DateiStand Stand;
};
[[nodiscard]] Result<Messung> Messe(const std::string& pfad,
                                    const std::function<void(std::int64_t)>& gelesen = {});

// The regular file at `pfad` opened for reading, with its status: what Messe starts from, with its errors.
struct OffeneDatei {
  Fd fd;
  struct stat st {};
};
[[nodiscard]] Result<OffeneDatei> OeffneDatei(const std::string& pfad);

// "Die Datei %q ließ sich nicht lesen: %w" for `argument` as the user gave it.
[[nodiscard]] Error LeseFehler(const std::string& argument, const Error& e);

}  // namespace dervo::upload
