#include "packen/kompressionsprobe.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dervo::packen {

namespace {

// Samples: the first kProbe bytes of every kAbstand, a quarter of the block.
constexpr std::size_t kAbstand = 4096;
constexpr std::size_t kProbe = 1024;
// Bits per byte from which Huffman codes gain less than half a percent. Random samples of this size measure
// about 7.994; text about 4.5, programs 5 to 6.5, a block half text and half noise about 7.2.
constexpr double kSchwelle = 7.96;
// The first look: one sample in every kVorAbstand bytes (4 KiB of a block of 128 KiB). Random samples of this
// size measure about 7.95; below kVorSchwelle the block gets its try at once, and the other samples are
// spared.
constexpr std::size_t kVorAbstand = 8 * kAbstand;
constexpr double kVorSchwelle = 7.8;
// How far deflate reaches back for a match.
constexpr std::size_t kFenster = 32768;
constexpr std::uint32_t kLeer = UINT32_MAX;

std::uint32_t vierBytes(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

bool Kompressionsprobe::LohntSich(std::span<const unsigned char> block) {
  const std::size_t n = block.size();
  if (n < kMindestens) return true;
  // Four tables, so that counting a byte does not wait for the count of the one before.
  std::uint32_t zahl[4][256] = {};
  std::size_t gezaehlt = 0;
  auto zaehle = [&](std::size_t a) {
    const std::size_t e = std::min(n, a + kProbe);
    std::size_t i = a;
    for (; i + 4 <= e; i += 4) {
      ++zahl[0][block[i]];
      ++zahl[1][block[i + 1]];
      ++zahl[2][block[i + 2]];
      ++zahl[3][block[i + 3]];
    }
    for (; i < e; ++i)
      ++zahl[0][block[i]];
    gezaehlt += e - a;
  };
  // Entropy of the samples so far, log2(m) - sum(c * log2(c)) / m, and the most frequent byte.
  unsigned anker = 0;
  auto entropie = [&] {
    double summe = 0;
    std::uint32_t haeufigster = 0;
    for (unsigned s = 0; s < 256; ++s) {
      const std::uint32_t c = zahl[0][s] + zahl[1][s] + zahl[2][s] + zahl[3][s];
      if (c > 0) summe += c * std::log2(static_cast<double>(c));
      if (c > haeufigster) {
        haeufigster = c;
        anker = s;
      }
    }
    const double m = static_cast<double>(gezaehlt);
    return std::log2(m) - summe / m;
  };
  // A few samples first: most blocks that compress show it there, and cost no more than that.
  for (std::size_t a = 0; a < n; a += kVorAbstand)
    zaehle(a);
  if (entropie() < kVorSchwelle) return true;
  for (std::size_t a = 0; a < n; a += kAbstand) {
    if (a % kVorAbstand != 0) zaehle(a);
  }
  if (entropie() < kSchwelle) return true;
  return wiederholtSich(block, static_cast<unsigned char>(anker));
}

// Evenly frequent bytes may still repeat as strings (a small random file twice, a run of zeros in noise),
// which deflate turns into matches. Every place where the anchor byte occurs (about one in 256 here) is
// compared with the last earlier place whose next four bytes hash alike; a repeat is followed to its end.
// A stretch that repeats is found from its first anchor on, so long matches are counted almost whole and
// short ones at least sometimes. From one part in 256 repeated on, deflate gets its try.
bool Kompressionsprobe::wiederholtSich(std::span<const unsigned char> block, unsigned char anker) {
  const unsigned char* d = block.data();
  const std::size_t n = block.size();
  zuletzt_.fill(kLeer);
  std::size_t wiederholt = 0;
  std::size_t i = 0;
  while (i + 4 <= n) {
    const void* q = std::memchr(d + i, anker, n - 3 - i);
    if (q == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(q) - d);
    const std::uint32_t v = vierBytes(d + i);
    std::uint32_t& platz = zuletzt_[(v * 0x9E3779B1u) >> (32 - kTabellenBits)];
    const std::uint32_t j = platz;
    platz = static_cast<std::uint32_t>(i);
    if (j != kLeer && i - j <= kFenster && vierBytes(d + j) == v) {
      std::size_t l = 4;
      while (i + l < n && d[j + l] == d[i + l])
        ++l;
      wiederholt += l;
      if (wiederholt * 256 >= n) return true;
      i += l;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace dervo::packen
