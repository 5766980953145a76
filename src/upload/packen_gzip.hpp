// The compressor behind folder archives: takes the uncompressed tar stream and hands the compressed bytes,
// in order, to a sink. The packing code only knows this interface, so a compressor that works on several
// blocks at once can take the place of the simple one.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace dervo::upload {

// Receives the compressed bytes in stream order. An error stops the compressor; it is returned unchanged.
using KomprimatSenke = std::function<Status(std::string_view)>;

class Kompressor {
 public:
  virtual ~Kompressor() = default;
  // Takes the next uncompressed bytes. May hold them back and pass compressed bytes to the sink later.
  [[nodiscard]] virtual Status Schreibe(std::string_view daten) = 0;
  // Compresses what is held back and writes the end of the stream. Nothing may be written afterwards.
  [[nodiscard]] virtual Status Schliesse() = 0;
};

// A gzip stream at the default level with a bare header: no file name, no comment, modification time 0, so
// the same input always gives the same bytes.
[[nodiscard]] Result<std::unique_ptr<Kompressor>> NeuerGzipKompressor(KomprimatSenke senke);

}  // namespace dervo::upload
