#include "packen/blockgrenze.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace dervo::packen {

namespace {

using Tabelle = DeflateLeser::Tabelle;
constexpr unsigned kErste = DeflateLeser::kErsteBits;
constexpr std::uint32_t kZweite = 1u << 31;  // the entry points to a second table

// Length and distance codes: base value and extra bits, as the deflate format defines them.
constexpr std::uint16_t kLaengeBasis[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLaengeExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kAbstandBasis[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kAbstandExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code lengths of the code length alphabet.
constexpr std::uint8_t kCodelaengenOrdnung[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

Error kaputt() {
  return Error("gzip: ein komprimierter Block ist unlesbar");
}

// The bits of the stream, lowest first. Past the end it reads zeros, and counts them, so that a stream that
// stops early is noticed instead of being read on for ever.
class Bits {
 public:
  explicit Bits(std::span<const unsigned char> d)
      : anfang_(d.data()), p_(d.data()), ende_(d.data() + d.size()) {}

  // At least 56 bits at hand afterwards.
  void fuelle() {
    if (ende_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);  // little-endian, as on every machine this runs on
      puffer_ |= w << n_;
      p_ += (63 - n_) >> 3;
      n_ |= 56;
      return;
    }
    while (n_ < 56) {
      std::uint64_t b = 0;
      if (p_ < ende_) {
        b = *p_++;
      } else {
        ++ueber_;
      }
      puffer_ |= b << n_;
      n_ += 8;
    }
  }
  [[nodiscard]] std::uint32_t sieh(unsigned k) const {
    return static_cast<std::uint32_t>(puffer_ & ((std::uint64_t{1} << k) - 1));
  }
  void verwirf(unsigned k) {
    puffer_ >>= k;
    n_ -= k;
  }
  std::uint32_t nimm(unsigned k) {
    const std::uint32_t v = sieh(k);
    verwirf(k);
    return v;
  }
  [[nodiscard]] unsigned vorrat() const { return n_; }
  // Read past the end by more than a refill's worth: the stream is cut short.
  [[nodiscard]] bool zuWeit() const { return ueber_ > 8; }
  [[nodiscard]] std::size_t position() const {
    return static_cast<std::size_t>(p_ - anfang_ + static_cast<std::ptrdiff_t>(ueber_)) * 8 - n_;
  }
  [[nodiscard]] std::size_t groesse() const { return static_cast<std::size_t>(ende_ - anfang_); }
  // Continues at byte `pos` (for stored blocks).
  void springe(std::size_t pos) {
    p_ = anfang_ + pos;
    puffer_ = 0;
    n_ = 0;
    ueber_ = 0;
  }

 private:
  const unsigned char* anfang_;
  const unsigned char* p_;
  const unsigned char* ende_;
  std::uint64_t puffer_ = 0;
  unsigned n_ = 0;
  std::size_t ueber_ = 0;
};

unsigned umgekehrt(unsigned code, unsigned laenge) {
  unsigned r = 0;
  for (unsigned i = 0; i < laenge; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds the decoding table of a canonical Huffman code from its code lengths. An over-subscribed code is
// an error; an incomplete one leaves entries at 0, which fail when a stream uses them.
bool baue(Tabelle& t, const std::uint8_t* laengen, std::size_t anzahl) {
  std::uint16_t zahl[16] = {};
  for (std::size_t s = 0; s < anzahl; ++s)
    ++zahl[laengen[s]];
  zahl[0] = 0;
  int frei = 1;
  for (unsigned l = 1; l <= 15; ++l) {
    frei = 2 * frei - zahl[l];
    if (frei < 0) return false;
  }
  unsigned naechster[16] = {};
  for (unsigned l = 1, code = 0; l <= 15; ++l) {
    code = (code + zahl[l - 1]) << 1;
    naechster[l] = code;
  }
  std::fill_n(t.begin(), std::size_t{1} << kErste, 0u);
  std::size_t zweite = std::size_t{1} << kErste;  // next free second table
  for (std::size_t s = 0; s < anzahl; ++s) {
    const unsigned l = laengen[s];
    if (l == 0) continue;
    const unsigned r = umgekehrt(naechster[l]++, l);
    const std::uint32_t eintrag = static_cast<std::uint32_t>(s) | (l << 16);
    if (l <= kErste) {
      for (unsigned i = r; i < (1u << kErste); i += 1u << l)
        t[i] = eintrag;
      continue;
    }
    std::uint32_t& erster = t[r & ((1u << kErste) - 1)];
    if ((erster & kZweite) == 0) {
      erster = kZweite | static_cast<std::uint32_t>(zweite);
      std::fill_n(t.begin() + static_cast<std::ptrdiff_t>(zweite), DeflateLeser::kZweiteGroesse, 0u);
      zweite += DeflateLeser::kZweiteGroesse;
    }
    const std::size_t basis = erster & 0xffffu;
    for (unsigned i = r >> kErste; i < DeflateLeser::kZweiteGroesse; i += 1u << (l - kErste))
      t[basis + i] = eintrag;
  }
  return true;
}

// The next symbol; -1 for a code that does not exist. Needs 15 bits at hand.
inline int symbol(const Tabelle& t, Bits& b) {
  std::uint32_t e = t[b.sieh(kErste)];
  if (e & kZweite) e = t[(e & 0xffffu) + (b.sieh(15) >> kErste)];
  const unsigned l = (e >> 16) & 0xffu;
  if (l == 0) return -1;
  b.verwirf(l);
  return static_cast<int>(e & 0xffffu);
}

const Tabelle& festeLiterale() {
  static const Tabelle t = [] {
    Tabelle x{};
    std::uint8_t l[288];
    std::fill_n(l, 144, 8);
    std::fill_n(l + 144, 112, 9);
    std::fill_n(l + 256, 24, 7);
    std::fill_n(l + 280, 8, 8);
    baue(x, l, 288);
    return x;
  }();
  return t;
}

const Tabelle& festeAbstaende() {
  static const Tabelle t = [] {
    Tabelle x{};
    std::uint8_t l[30];
    std::fill_n(l, 30, 5);
    baue(x, l, 30);
    return x;
  }();
  return t;
}

// The code lengths of a dynamic block's two codes, after its 3 header bits: `l` holds the `hlit` lengths of
// the literal/length code, then the `hdist` ones of the distance code.
bool codelaengen(Bits& b, Tabelle& codelaengen, std::uint8_t (&l)[286 + 30], unsigned& hlit,
                 unsigned& hdist) {
  b.fuelle();
  hlit = b.nimm(5) + 257;
  hdist = b.nimm(5) + 1;
  const unsigned hclen = b.nimm(4) + 4;
  if (hlit > 286 || hdist > 30) return false;
  std::uint8_t cl[19] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    if (b.vorrat() < 3) b.fuelle();
    cl[kCodelaengenOrdnung[i]] = static_cast<std::uint8_t>(b.nimm(3));
  }
  if (!baue(codelaengen, cl, 19)) return false;
  std::fill_n(l, 286 + 30, 0);
  for (unsigned i = 0; i < hlit + hdist;) {
    if (b.vorrat() < 32) {
      b.fuelle();
      if (b.zuWeit()) return false;
    }
    const int s = symbol(codelaengen, b);
    if (s < 0) return false;
    if (s < 16) {
      l[i++] = static_cast<std::uint8_t>(s);
      continue;
    }
    unsigned wdh;
    std::uint8_t wert = 0;
    if (s == 16) {
      if (i == 0) return false;
      wert = l[i - 1];
      wdh = 3 + b.nimm(2);
    } else if (s == 17) {
      wdh = 3 + b.nimm(3);
    } else {
      wdh = 11 + b.nimm(7);
    }
    if (i + wdh > hlit + hdist) return false;
    std::fill_n(l + i, wdh, wert);
    i += wdh;
  }
  return l[256] != 0;
}

// The fill bits after the final block, found without reading its symbols: its last code is that of symbol
// 256 (end of block), and zero bits fill the last byte after it (libdeflate, like zlib, writes its bit
// buffer's unused high bits as zeros). The true number of fill bits always fits this pattern, so if exactly
// one number fits, it is the true one; otherwise nothing is known and the caller reads the symbols. `l` holds
// the block's `hlit` literal/length code lengths; its code lengths end at bit `kopfEnde`.
std::optional<unsigned> fuellungNachMuster(std::span<const unsigned char> daten, const std::uint8_t* l,
                                           unsigned hlit, std::size_t kopfEnde) {
  const std::size_t n = daten.size();
  if (n < 3) return std::nullopt;
  // The canonical code of symbol 256: the first code of its length plus the symbols before it with the
  // same length. The stream carries a code's highest bit first.
  const unsigned laenge = l[256];
  std::uint16_t zahl[16] = {};
  for (unsigned s = 0; s < hlit; ++s)
    ++zahl[l[s]];
  zahl[0] = 0;
  unsigned code = 0;
  for (unsigned x = 1; x <= laenge; ++x)
    code = (code + zahl[x - 1]) << 1;
  for (unsigned s = 0; s < 256; ++s)
    code += l[s] == laenge ? 1 : 0;
  const std::uint32_t muster = umgekehrt(code, laenge);
  const std::uint32_t ende =
      daten[n - 3] | (daten[n - 2] << 8) | (static_cast<std::uint32_t>(daten[n - 1]) << 16);
  std::optional<unsigned> fuellung;
  for (unsigned p = 0; p < 8; ++p) {
    if (p > 0 && (ende >> (24 - p)) != 0) continue;
    if (((ende >> (24 - p - laenge)) & ((1u << laenge) - 1)) != muster) continue;
    if (fuellung) return std::nullopt;
    fuellung = p;
  }
  if (!fuellung || n * 8 - *fuellung - laenge < kopfEnde) return std::nullopt;
  return fuellung;
}

}  // namespace

Result<LetzterDeflateBlock> DeflateLeser::LetzterBlock(std::span<const unsigned char> daten,
                                                       std::size_t laenge) {
  Bits b(daten);
  std::size_t ausgabe = 0;
  for (;;) {
    b.fuelle();
    const std::size_t anfang = b.position();
    const bool letzter = b.nimm(1) != 0;
    const unsigned art = b.nimm(2);
    if (art == 0) {
      // Stored: from the next byte boundary, length and its complement, then the bytes.
      b.verwirf(b.vorrat() & 7);
      const std::size_t pos = b.position() / 8;
      if (pos + 4 > b.groesse()) return Fehlschlag(kaputt());
      const std::size_t n = daten[pos] | (daten[pos + 1] << 8);
      const std::size_t nicht = daten[pos + 2] | (daten[pos + 3] << 8);
      if (n != (~nicht & 0xffffu) || pos + 4 + n > b.groesse()) return Fehlschlag(kaputt());
      b.springe(pos + 4 + n);
      ausgabe += n;
    } else {
      if (art == 3) return Fehlschlag(kaputt());
      const Tabelle* lit = &festeLiterale();
      const Tabelle* abst = &festeAbstaende();
      if (art == 2) {
        std::uint8_t l[286 + 30];
        unsigned hlit = 0, hdist = 0;
        if (!codelaengen(b, codelaengen_, l, hlit, hdist)) return Fehlschlag(kaputt());
        // The final block's symbols need not be read when its end shows where it ends. A kGzipBlock of
        // one kind of data is usually one single deflate block, so mostly nothing is read at all.
        if (letzter) {
          if (auto p = fuellungNachMuster(daten, l, hlit, b.position()))
            return LetzterDeflateBlock{anfang, *p};
        }
        if (!baue(literale_, l, hlit) || !baue(abstaende_, l + hlit, hdist)) return Fehlschlag(kaputt());
        lit = &literale_;
        abst = &abstaende_;
      }
      for (;;) {
        // A length and its distance take at most 48 bits.
        if (b.vorrat() < 48) {
          b.fuelle();
          if (b.zuWeit() || ausgabe > laenge) return Fehlschlag(kaputt());
        }
        const int s = symbol(*lit, b);
        if (s < 256) {
          if (s < 0) return Fehlschlag(kaputt());
          ++ausgabe;
          continue;
        }
        if (s == 256) break;
        const unsigned li = static_cast<unsigned>(s) - 257;
        if (li >= 29) return Fehlschlag(kaputt());
        const std::size_t bisher = ausgabe;
        ausgabe += kLaengeBasis[li] + b.nimm(kLaengeExtra[li]);
        const int d = symbol(*abst, b);
        if (d < 0 || d >= 30) return Fehlschlag(kaputt());
        if (kAbstandBasis[d] + b.nimm(kAbstandExtra[d]) > bisher) return Fehlschlag(kaputt());
      }
    }
    if (b.zuWeit() || b.position() > daten.size() * 8) return Fehlschlag(kaputt());
    if (letzter) {
      const std::size_t ende = b.position();
      if ((ende + 7) / 8 != daten.size() || ausgabe != laenge) return Fehlschlag(kaputt());
      return LetzterDeflateBlock{anfang, static_cast<unsigned>((8 - ende % 8) % 8)};
    }
    if (b.position() >= daten.size() * 8) return Fehlschlag(kaputt());
  }
}

}  // namespace dervo::packen
