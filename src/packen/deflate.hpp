// One block of a gzip stream that is compressed in pieces. libdeflate compresses each block on its own
// (about twice as fast as zlib at the same level, and as small); its output is a complete deflate stream,
// so for every block but the last the final-block bit of its last deflate block is cleared and an empty
// stored block (a sync marker) brings it to a byte boundary. Joined in order, the blocks then form one
// single deflate stream, which every gzip reader takes, streaming ones included. A block that cannot shrink
// (see kompressionsprobe.hpp) skips libdeflate and is stored as it is, in the form libdeflate stores such
// data, at the speed of copying it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace dervo::packen {

struct DeflateBlock {
  std::vector<unsigned char> ein;  // the uncompressed bytes
  bool letzter = false;            // ends the deflate stream
  std::vector<unsigned char> aus;  // the compressed block
  unsigned long crc = 0;           // CRC-32 of `ein`
  std::optional<Error> fehler;     // set instead of `aus` when compressing failed
};

// The compressor and the scanner of one thread, reused block after block; not shared between threads.
class BlockDeflater {
 public:
  [[nodiscard]] static Result<BlockDeflater> Neu();
  BlockDeflater(BlockDeflater&&) noexcept;
  BlockDeflater& operator=(BlockDeflater&&) noexcept;
  ~BlockDeflater();

  // Fills `aus` and `crc` of `b` (or `fehler`). The result depends on the block's bytes alone.
  void Komprimiere(DeflateBlock& b);

 private:
  struct Zustand;
  explicit BlockDeflater(std::unique_ptr<Zustand> z);
  Status komprimiere(DeflateBlock& b);
  Status verbindbar(DeflateBlock& b, std::size_t laenge);
  std::unique_ptr<Zustand> z_;
};

}  // namespace dervo::packen
