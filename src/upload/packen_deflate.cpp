#include "upload/packen_deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <climits>
#include <string>

namespace dervo::upload {

namespace {

// The default level, as gzip and zlib have it.
constexpr int kStufe = 6;

}  // namespace

struct BlockDeflater::Zustand {
  libdeflate_compressor* packer = nullptr;
  z_stream leser{};  // raw inflate, to find where the last deflate block of a compressed block begins
  bool leserBereit = false;
  std::array<unsigned char, 1 << 16> abfall{};  // inflate needs room for its output, which nobody reads

  Zustand() = default;
  Zustand(const Zustand&) = delete;
  Zustand& operator=(const Zustand&) = delete;
  ~Zustand() {
    if (packer != nullptr) libdeflate_free_compressor(packer);
    if (leserBereit) inflateEnd(&leser);
  }
};

BlockDeflater::BlockDeflater(std::unique_ptr<Zustand> z) : z_(std::move(z)) {}
BlockDeflater::BlockDeflater(BlockDeflater&&) noexcept = default;
BlockDeflater& BlockDeflater::operator=(BlockDeflater&&) noexcept = default;
BlockDeflater::~BlockDeflater() = default;

Result<BlockDeflater> BlockDeflater::Neu() {
  auto z = std::make_unique<Zustand>();
  z->packer = libdeflate_alloc_compressor(kStufe);
  if (z->packer == nullptr) return Fehlschlag(Error("gzip: kein Speicher für den Kompressor"));
  if (inflateInit2(&z->leser, -15) != Z_OK) return Fehlschlag(Error("gzip: kein Speicher für den Prüfer"));
  z->leserBereit = true;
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
  // Room for the worst case and the sync marker.
  b.aus.resize(libdeflate_deflate_compress_bound(z_->packer, n) + 5);
  const std::size_t laenge =
      libdeflate_deflate_compress(z_->packer, b.ein.data(), n, b.aus.data(), b.aus.size());
  if (laenge == 0) return Fehlschlag(Error("gzip: der Block passte nicht in seinen Puffer"));
  b.aus.resize(laenge);
  if (b.letzter) return {};
  return verbindbar(b, laenge);
}

// Makes the compressed block continue into the next one. inflate stops at every deflate block boundary
// (Z_BLOCK) and tells how many bits of the last byte it has not used, which gives the bit where the last
// deflate block begins and how much padding follows its end. Reading the block back also checks that it
// gives exactly the block's bytes.
Status BlockDeflater::verbindbar(DeflateBlock& b, std::size_t laenge) {
  z_stream& z = z_->leser;
  if (inflateReset(&z) != Z_OK) return Fehlschlag(Error("gzip: der Prüfer ließ sich nicht zurücksetzen"));
  z.next_in = b.aus.data();
  z.avail_in = static_cast<uInt>(laenge);
  std::size_t grenze = 0;  // bit where the deflate block being read began
  std::size_t anfangLetzter = 0;
  int polster = -1;  // unused bits after the final deflate block's end
  while (polster < 0) {
    z.next_out = z_->abfall.data();
    z.avail_out = static_cast<uInt>(z_->abfall.size());
    const int r = inflate(&z, Z_BLOCK);
    if (r != Z_OK && r != Z_STREAM_END)
      return Fehlschlag(Error("gzip: ein komprimierter Block ist unlesbar"));
    const bool blockEnde = (z.data_type & 128) != 0;
    const std::size_t bit =
        static_cast<std::size_t>(z.next_in - b.aus.data()) * 8 - static_cast<std::size_t>(z.data_type & 7);
    if (blockEnde && (z.data_type & 64) != 0) {
      anfangLetzter = grenze;
      polster = z.data_type & 7;
    } else if (r == Z_STREAM_END) {
      return Fehlschlag(Error("gzip: ein komprimierter Block endet unerwartet"));
    } else if (blockEnde) {
      grenze = bit;
    }
  }
  if (z.avail_in != 0 || z.total_out != b.ein.size())
    return Fehlschlag(Error("gzip: ein komprimierter Block gibt nicht seine Daten zurück"));

  // Not final any more: the first header bit of the last deflate block.
  b.aus[anfangLetzter / 8] &= static_cast<unsigned char>(~(1u << (anfangLetzter % 8)));
  // An empty, non-final stored block: three zero header bits (in the padding if it has room, else in a new
  // byte), then up to the byte boundary, length 0 and its complement.
  const unsigned behalten = 8u - static_cast<unsigned>(polster);
  if (polster > 0) b.aus[laenge - 1] &= static_cast<unsigned char>((1u << behalten) - 1);
  if (polster < 3) b.aus.push_back(0);
  for (unsigned char c : {0x00, 0x00, 0xff, 0xff})
    b.aus.push_back(c);
  return {};
}

}  // namespace dervo::upload
