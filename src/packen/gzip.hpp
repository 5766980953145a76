// The compressor behind folder archives: takes the uncompressed tar stream and hands the compressed bytes,
// in order, to a sink. The packing code only knows this interface.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace dervo::packen {

// Receives the compressed bytes in stream order, always on the thread that calls the Kompressor. An error
// stops the compressor; it is returned unchanged.
using KomprimatSenke = std::function<Status(std::string_view)>;

class Kompressor {
 public:
  virtual ~Kompressor() = default;
  // Takes the next uncompressed bytes. May hold them back and pass compressed bytes to the sink later.
  [[nodiscard]] virtual Status Schreibe(std::string_view daten) = 0;
  // Compresses what is held back and writes the end of the stream. Nothing may be written afterwards.
  [[nodiscard]] virtual Status Schliesse() = 0;
};

// The uncompressed bytes per block that one thread compresses. Fixed, so that the archive's bytes depend on
// the input alone and never on the number of threads.
inline constexpr std::size_t kGzipBlock = 128 * 1024;
// The most threads one packing run uses. Each holds a compressor (about 0.7 MiB) and keeps two blocks in
// flight (input and output, about 0.5 MiB), so this also bounds the memory: 10 MiB at most.
inline constexpr unsigned kGzipMaxFaeden = 8;

struct GzipOptionen {
  unsigned faeden = 0;  // compressing threads; 0: one per processor this process may run on
};

// A gzip stream at the default level with a bare header (no file name, no comment, modification time 0),
// compressed on several threads into one single gzip member: blocks of kGzipBlock bytes are compressed
// independently, joined into one deflate stream (see deflate.hpp), and one CRC and length end the
// stream. One member, because readers that stream (Python's tarfile "r|gz", some libraries' default
// decoders) stop after the first member, silently when it ends between two tar entries. The same input
// always gives the same bytes, whatever the number of threads.
[[nodiscard]] Result<std::unique_ptr<Kompressor>> NeuerGzipKompressor(KomprimatSenke senke,
                                                                      GzipOptionen optionen = {});

// The number of threads NeuerGzipKompressor uses for `optionen`.
[[nodiscard]] unsigned GzipFaeden(GzipOptionen optionen);

}  // namespace dervo::packen
