// Whether deflate can gain anything on a block, told at a small fraction of what compressing it costs.
// Photos, videos and archives are already compressed: level 6 searches them for matches at a few dozen MB/s
// and then stores them anyway. Deflate gains in two ways only, by Huffman codes (bytes of uneven frequency)
// and by matches (byte strings that repeat within 32 KiB); the probe looks for both. The answer depends on
// the block's bytes alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dervo::packen {

class Kompressionsprobe {
 public:
  // False when deflate can gain next to nothing on the block (less than about half a percent): the bytes of
  // evenly spread samples are about as evenly frequent as random bytes, and strings that start with the
  // most frequent byte almost never repeat within deflate's window. True otherwise, and for blocks too short
  // for the samples to tell.
  [[nodiscard]] bool LohntSich(std::span<const unsigned char> block);

  // Below this many bytes a block is always worth a try (and costs little).
  static constexpr std::size_t kMindestens = 16 * 1024;

 private:
  [[nodiscard]] bool wiederholtSich(std::span<const unsigned char> block, unsigned char anker);

  static constexpr unsigned kTabellenBits = 12;
  std::array<std::uint32_t, std::size_t{1} << kTabellenBits> zuletzt_{};  // positions of hashed strings
};

}  // namespace dervo::packen
