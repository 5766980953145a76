// Where the final deflate block of a compressed block begins. Joining independently compressed blocks into
// one deflate stream means clearing the final-block bit of every block but the last, and that bit sits at
// the start of the last deflate block, whose place only a reader of the blocks before it can tell. This
// reader decodes the Huffman symbols of those blocks and skips them without producing output; the final
// block's end it finds from its end-of-block code and the zero bits after it, without reading its symbols.
// A compressed block of one kind of data is mostly a single deflate block, so mostly only its code lengths
// are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace dervo::packen {

struct LetzterDeflateBlock {
  std::size_t anfangBit = 0;  // bit where the final deflate block begins (bit 0 is the lowest of byte 0)
  unsigned polster = 0;       // unused bits in the last byte after the final block's end (0-7)
};

// Reads one thread's blocks after one another; its tables are reused.
class DeflateLeser {
 public:
  // Reads the raw deflate stream `daten`, which must end within its last byte. An error when it is damaged
  // or cut short, or when the symbols it reads give more or fewer than `laenge` bytes.
  [[nodiscard]] Result<LetzterDeflateBlock> LetzterBlock(std::span<const unsigned char> daten,
                                                         std::size_t laenge);

  // Huffman decoding: a first table indexed by the next kErsteBits bits; longer codes continue in a second
  // table of 2^(15 - kErsteBits) entries per prefix. An entry holds the symbol and the code length, or the
  // start of a second table; 0 marks a code that does not exist.
  static constexpr unsigned kErsteBits = 10;
  static constexpr std::size_t kZweiteGroesse = std::size_t{1} << (15 - kErsteBits);
  static constexpr std::size_t kTabellenGroesse = (std::size_t{1} << kErsteBits) + 288 * kZweiteGroesse;
  using Tabelle = std::array<std::uint32_t, kTabellenGroesse>;

 private:
  Tabelle literale_{};
  Tabelle abstaende_{};
  Tabelle codelaengen_{};
};

}  // namespace dervo::packen
