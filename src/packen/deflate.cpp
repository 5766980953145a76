#include "packen/deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "packen/blockgrenze.hpp"
#include "packen/kompressionsprobe.hpp"

namespace dervo::packen {

namespace {

// The default level, as gzip and zlib have it.
constexpr int kStufe = 6;

// The most bytes one stored deflate block holds (its length field has 16 bits).
constexpr std::size_t kGespeichertMax = 0xffff;

// Writes `ein` as stored deflate blocks of up to kGespeichertMax bytes, the last one final if `letzter`:
// each a header byte (the final bit, type 00, and the padding to the byte boundary), the length and its
// complement, then the bytes. libdeflate writes incompressible data in exactly this form, so a block that
// level 6 would have stored as well has the same bytes either way.
void speichere(const std::vector<unsigned char>& ein, bool letzter, std::vector<unsigned char>& aus) {
  const std::size_t n = ein.size();
  aus.clear();
  std::size_t a = 0;
  do {
    const std::size_t l = std::min(n - a, kGespeichertMax);
    const bool ende = letzter && a + l == n;
    const unsigned char kopf[5] = {static_cast<unsigned char>(ende ? 1 : 0), static_cast<unsigned char>(l),
                                   static_cast<unsigned char>(l >> 8), static_cast<unsigned char>(~l),
                                   static_cast<unsigned char>(~l >> 8)};
    aus.insert(aus.end(), kopf, kopf + 5);
    aus.insert(aus.end(), ein.begin() + static_cast<std::ptrdiff_t>(a),
               ein.begin() + static_cast<std::ptrdiff_t>(a + l));
    a += l;
  } while (a < n);
  // The sync marker, as verbindbar writes it after a stream that ends on a byte boundary.
  if (!letzter) aus.insert(aus.end(), {0x00, 0x00, 0x00, 0xff, 0xff});
}

}  // namespace

struct BlockDeflater::Zustand {
  libdeflate_compressor* packer = nullptr;
  DeflateLeser leser;       // finds where the last deflate block of a compressed block begins
  Kompressionsprobe probe;  // tells the blocks that deflate cannot shrink

  Zustand() = default;
  Zustand(const Zustand&) = delete;
  Zustand& operator=(const Zustand&) = delete;
  ~Zustand() {
    if (packer != nullptr) libdeflate_free_compressor(packer);
  }
};

BlockDeflater::BlockDeflater(std::unique_ptr<Zustand> z) : z_(std::move(z)) {}
BlockDeflater::BlockDeflater(BlockDeflater&&) noexcept = default;
BlockDeflater& BlockDeflater::operator=(BlockDeflater&&) noexcept = default;
BlockDeflater::~BlockDeflater() = default;

Result<BlockDeflater> BlockDeflater::Neu() {
  auto z = std::make_unique<Zustand>();
  z->packer = libdeflate_alloc_compressor(kStufe);
  if (z->packer == nullptr)
    return Fehlschlag(Error::MitNutzlast("gzip: kein Speicher für den Kompressor", OsFehlerCode{ENOMEM}));
  return BlockDeflater(std::move(z));
}

void BlockDeflater::Komprimiere(DeflateBlock& b) {
  b.fehler.reset();
  if (auto s = komprimiere(b); !s) {
    b.aus.clear();
    b.fehler = s.error();
  }
}

Status BlockDeflater::komprimiere(DeflateBlock& b) {
  const std::size_t n = b.ein.size();
  if (n > UINT_MAX / 2) return Fehlschlag(Error("gzip: Block zu groß"));
  b.crc = libdeflate_crc32(0, b.ein.data(), n);
  if (!z_->probe.LohntSich(b.ein)) {
    speichere(b.ein, b.letzter, b.aus);
    return {};
  }
  // Room for the worst case and the sync marker.
  b.aus.resize(libdeflate_deflate_compress_bound(z_->packer, n) + 5);
  const std::size_t laenge =
      libdeflate_deflate_compress(z_->packer, b.ein.data(), n, b.aus.data(), b.aus.size());
  if (laenge == 0) return Fehlschlag(Error("gzip: der Block passte nicht in seinen Puffer"));
  b.aus.resize(laenge);
  if (b.letzter) return {};
  return verbindbar(b, laenge);
}

// Makes the compressed block continue into the next one: the final-block bit of its last deflate block is
// cleared, and an empty stored block brings the stream to a byte boundary. Reading the block to find that bit
// also checks that it is complete and gives as many bytes as went in.
Status BlockDeflater::verbindbar(DeflateBlock& b, std::size_t laenge) {
  auto letzter = z_->leser.LetzterBlock(std::span<const unsigned char>(b.aus.data(), laenge), b.ein.size());
  if (!letzter) return Fehlschlag(letzter.error());
  const std::size_t anfangLetzter = letzter->anfangBit;
  const unsigned polster = letzter->polster;

  // Not final any more: the first header bit of the last deflate block.
  b.aus[anfangLetzter / 8] &= static_cast<unsigned char>(~(1u << (anfangLetzter % 8)));
  // An empty, non-final stored block: three zero header bits (in the padding if it has room, else in a new
  // byte), then up to the byte boundary, length 0 and its complement.
  const unsigned behalten = 8u - polster;
  if (polster > 0) b.aus[laenge - 1] &= static_cast<unsigned char>((1u << behalten) - 1);
  if (polster < 3) b.aus.push_back(0);
  for (unsigned char c : {0x00, 0x00, 0xff, 0xff})
    b.aus.push_back(c);
  return {};
}

}  // namespace dervo::packen
