// The parallel gzip compressor: the same bytes whatever the number of threads, one gzip member that every
// reader takes whole, the sink's errors unchanged, and threads that live for one run only.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "packen/blockgrenze.hpp"
#include "packen/deflate.hpp"
#include "packen/deflate_werkstatt.hpp"
#include "packen/gzip.hpp"
#include "packen/kompressionsprobe.hpp"
#include "packen/packen.hpp"
#include "support/dateien.hpp"
#include "support/temp_dir.hpp"

namespace dervo::packen {
namespace {

namespace fs = std::filesystem;
using testhilfe::Befehl;
using testhilfe::LiesDatei;
using testhilfe::SchreibeDatei;
using testhilfe::ShellWort;
using testhilfe::TempDir;
using testhilfe::Zeilen;
using testhilfe::Zufallsbytes;

// Text-like bytes that compress well and repeat at distances up to a few KiB, so that matches cross the
// boundaries between blocks.
std::string text(std::size_t n, unsigned saat) {
  static const char* const kWoerter[] = {"Ordner ", "Datei ", "Archiv ", "und ",  "der ", "packt ", "\n",
                                         "Block ",  "Grüße ", "zlib ",   "0123 ", "tar ", "gzip ",  "die "};
  std::string s;
  s.reserve(n + 16);
  unsigned x = saat;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWoerter[(x >> 16) % (sizeof kWoerter / sizeof *kWoerter)];
  }
  s.resize(n);
  return s;
}

// Several blocks of mixed content: text, noise, long runs, and a repeat of an earlier stretch.
std::string gemischt(std::size_t bloecke) {
  std::string s;
  for (std::size_t i = 0; s.size() < bloecke * kGzipBlock; ++i) {
    switch (i % 4) {
      case 0:
        s += text(kGzipBlock + 777 * i, static_cast<unsigned>(i));
        break;
      case 1:
        s += Zufallsbytes(kGzipBlock / 2 + 1234, static_cast<unsigned>(i));
        break;
      case 2:
        s += std::string(kGzipBlock / 3, static_cast<char>(i));
        break;
      default:
        s += s.substr(s.size() - 20000, 20000);  // a match right across the coming block boundary
        break;
    }
  }
  s.resize(bloecke * kGzipBlock + 4321);
  return s;
}

struct Sammler {
  std::string bytes;
  std::size_t aufrufe = 0;
  std::size_t grenze = SIZE_MAX;  // fails once the bytes would pass this
  Error fehler{"kein Platz mehr"};
  KomprimatSenke Senke() {
    return [this](std::string_view d) -> Status {
      ++aufrufe;
      if (bytes.size() + d.size() > grenze) return Fehlschlag(fehler);
      bytes.append(d);
      return {};
    };
  }
};

// Compresses `daten` in pieces of `stueck` bytes with `faeden` threads.
std::string komprimiere(const std::string& daten, unsigned faeden, std::size_t stueck) {
  Sammler s;
  auto k = NeuerGzipKompressor(s.Senke(), {.faeden = faeden});
  EXPECT_TRUE(k);
  if (!k) return "";
  for (std::size_t i = 0; i < daten.size(); i += stueck)
    EXPECT_TRUE((*k)->Schreibe(std::string_view(daten).substr(i, stueck)));
  EXPECT_TRUE((*k)->Schliesse());
  return s.bytes;
}

// Inflates one gzip member with zlib. Returns the bytes and how many input bytes were left after the
// member's end; nullopt when the stream is broken.
std::optional<std::pair<std::string, std::size_t>> einGzipMitglied(const std::string& gz) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  std::string aus;
  std::vector<unsigned char> puffer(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = puffer.data();
    z.avail_out = static_cast<uInt>(puffer.size());
    r = inflate(&z, Z_NO_FLUSH);
    aus.append(reinterpret_cast<const char*>(puffer.data()), puffer.size() - z.avail_out);
  }
  const std::size_t rest = z.avail_in;
  inflateEnd(&z);
  if (r != Z_STREAM_END) return std::nullopt;
  return std::pair{aus, rest};
}

std::size_t faedenDesProzesses() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// The kernel lists a joined thread for a moment after the join has returned: wait until the count is
// `soll` or a generous bound has passed, then return the count.
std::size_t faedenNachEnde(std::size_t soll) {
  for (int i = 0; i < 500 && faedenDesProzesses() != soll; ++i)
    ::usleep(10000);
  return faedenDesProzesses();
}

TEST(ParallelerGzip, SameBytesWhateverTheThreadsAndPiecesAndOneMemberThatReadsBack) {
  const std::string daten = gemischt(9);
  const std::string einzeln = komprimiere(daten, 1, 65537);
  ASSERT_FALSE(einzeln.empty());
  struct Fall {
    unsigned faeden;
    std::size_t stueck;
  };
  for (const Fall& f :
       std::vector<Fall>{{2, 65537}, {3, 10240}, {8, kGzipBlock}, {2, daten.size()}, {4, 1}}) {
    SCOPED_TRACE(::testing::Message() << f.faeden << " Fäden, Stücke von " << f.stueck);
    if (f.stueck == 1) {
      // Byte by byte only over the first blocks, to keep the test quick.
      const std::string anfang = daten.substr(0, 2 * kGzipBlock + 5);
      EXPECT_EQ(komprimiere(anfang, f.faeden, 1) == komprimiere(anfang, 1, 4096), true);
      continue;
    }
    EXPECT_EQ(komprimiere(daten, f.faeden, f.stueck) == einzeln, true);
  }

  // One member: zlib reads it to its end with nothing left over, and the data comes back.
  auto gelesen = einGzipMitglied(einzeln);
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->first == daten, true);
  EXPECT_EQ(gelesen->second, 0u);
  // Bare header: magic, deflate, no flags (no name, no comment), modification time 0, Unix.
  EXPECT_EQ(einzeln.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));

  TempDir d;
  SchreibeDatei(d / "x.gz", einzeln);
  EXPECT_EQ(Befehl("gzip -t " + ShellWort(d / "x.gz") + " 2>&1").first, 0);
  auto [code, aus] = Befehl("gzip -dc " + ShellWort(d / "x.gz"));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(aus == daten, true);
}

// Inflates raw deflate data; returns the bytes and whether the stream's final block was reached.
std::optional<std::pair<std::string, bool>> inflateRoh(const std::string& roh) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string aus;
  std::vector<unsigned char> puffer(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(roh.data()));
  z.avail_in = static_cast<uInt>(roh.size());
  int r = Z_OK;
  while (r == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
    z.next_out = puffer.data();
    z.avail_out = static_cast<uInt>(puffer.size());
    r = inflate(&z, Z_SYNC_FLUSH);
    aus.append(reinterpret_cast<const char*>(puffer.data()), puffer.size() - z.avail_out);
  }
  inflateEnd(&z);
  if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return std::nullopt;
  return std::pair{aus, r == Z_STREAM_END};
}

TEST(BlockDeflater, BlocksEndOpenAndByteAlignedSoThatTheyJoinIntoOneStream) {
  auto d = BlockDeflater::Neu();
  ASSERT_TRUE(d);
  // Stored blocks (noise), dynamic ones (text), fixed ones (a few bytes), nothing, and many short lengths so
  // that the last deflate block ends at every bit position of its last byte.
  std::vector<std::string> inhalte = {Zufallsbytes(kGzipBlock, 1),
                                      text(kGzipBlock, 2),
                                      "x",
                                      "",
                                      std::string(kGzipBlock, '\0'),
                                      Zufallsbytes(70000, 3) + text(60000, 4)};
  for (std::size_t n = 1; n <= 40; ++n)
    inhalte.push_back(text(n * 3, static_cast<unsigned>(n)));
  std::string strom, alles;
  for (const std::string& inhalt : inhalte) {
    SCOPED_TRACE(inhalt.size());
    DeflateBlock b;
    b.ein.assign(inhalt.begin(), inhalt.end());
    d->Komprimiere(b);
    ASSERT_FALSE(b.fehler) << b.fehler->Text();
    EXPECT_EQ(b.crc, crc32(0, b.ein.data(), static_cast<uInt>(b.ein.size())));
    const std::string roh(b.aus.begin(), b.aus.end());
    // Alone, it gives its bytes and leaves the stream open, ending in the sync marker.
    auto allein = inflateRoh(roh);
    ASSERT_TRUE(allein);
    EXPECT_EQ(allein->first == inhalt, true);
    EXPECT_FALSE(allein->second);
    ASSERT_GE(roh.size(), 4u);
    EXPECT_EQ(roh.substr(roh.size() - 4), std::string("\x00\x00\xff\xff", 4));
    strom += roh;
    alles += inhalt;
  }
  DeflateBlock schluss;
  schluss.ein = {'E', 'n', 'd', 'e'};
  schluss.letzter = true;
  d->Komprimiere(schluss);
  ASSERT_FALSE(schluss.fehler);
  strom.append(schluss.aus.begin(), schluss.aus.end());
  alles += "Ende";
  auto ganz = inflateRoh(strom);
  ASSERT_TRUE(ganz);
  EXPECT_EQ(ganz->first == alles, true);
  EXPECT_TRUE(ganz->second);
}

std::vector<unsigned char> mitLibdeflate(const std::string& daten) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<unsigned char> aus(libdeflate_deflate_compress_bound(c, daten.size()));
  aus.resize(libdeflate_deflate_compress(c, daten.data(), daten.size(), aus.data(), aus.size()));
  libdeflate_free_compressor(c);
  return aus;
}

// Noise with `laenge` zero bytes at `ab`: a run deflate can use, if only a little.
std::string rauschenMitNullen(std::size_t ab, std::size_t laenge) {
  std::string s = Zufallsbytes(kGzipBlock, 11);
  std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(ab), laenge, '\0');
  return s;
}

// A block with stretches of `stueck` random bytes drawn from `anzahl` of them: every byte value about equally
// frequent, yet deflate finds matches (`stueck` 16 KiB: a small random file twice and more).
std::string woerter(std::size_t stueck, std::size_t anzahl) {
  const std::string vorrat = Zufallsbytes(stueck * anzahl, 12);
  std::string s;
  for (unsigned x = 5; s.size() < kGzipBlock;) {
    x = x * 1103515245u + 12345u;
    s += vorrat.substr((x >> 8) % anzahl * stueck, stueck);
  }
  s.resize(kGzipBlock);
  return s;
}

TEST(BlockDeflater, WhatCannotShrinkIsStoredAndEverythingElseGetsLevel6AsBefore) {
  auto d = BlockDeflater::Neu();
  ASSERT_TRUE(d);
  std::string programm(kGzipBlock, '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(programm.data(), kGzipBlock);
  struct Fall {
    std::string name;
    std::string daten;
    bool gespeichert;  // stored without trying level 6
  };
  const std::vector<Fall> faelle = {
      {"noise", Zufallsbytes(kGzipBlock, 10), true},
      {"noise, short of the probe's samples", Zufallsbytes(Kompressionsprobe::kMindestens - 1, 10), false},
      {"noise with a run of 400 zeros (level 6 gains 0.2 %)", rauschenMitNullen(5000, 400), true},
      {"noise with a run of 1000 zeros", rauschenMitNullen(5000, 1000), false},
      {"a random 16 KiB again and again", woerter(16384, 2), false},
      {"random 4-byte words out of 1000", woerter(4, 1000), false},
      {"random 6-byte words out of 4000", woerter(6, 4000), false},
      {"text", text(kGzipBlock, 13), false},
      {"a program", programm, false},
      {"half text, half noise", text(kGzipBlock / 2, 14) + Zufallsbytes(kGzipBlock / 2, 15), false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::vector<unsigned char> stufe6 = mitLibdeflate(f.daten);
    // As the last block of a stream, its bytes are a whole deflate stream: with level 6 exactly libdeflate's.
    DeflateBlock b;
    b.ein.assign(f.daten.begin(), f.daten.end());
    b.letzter = true;
    d->Komprimiere(b);
    ASSERT_FALSE(b.fehler);
    auto gelesen = inflateRoh(std::string(b.aus.begin(), b.aus.end()));
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(gelesen->first == f.daten, true);
    EXPECT_TRUE(gelesen->second);
    if (!f.gespeichert) {
      EXPECT_EQ(b.aus == stufe6, true);
      continue;
    }
    // Stored blocks of up to 65535 bytes, each behind a 5-byte header, the last one final.
    const std::size_t n = f.daten.size();
    ASSERT_EQ(b.aus.size(), n + 5 * ((n + 0xfffe) / 0xffff));
    EXPECT_EQ(b.aus[0], 0);
    EXPECT_EQ(b.aus[b.aus.size() - n % 0xffff - 5], 1);
    // Where level 6 finds nothing either, it writes the very same bytes.
    if (stufe6.size() >= b.aus.size()) {
      EXPECT_EQ(b.aus == stufe6, true);
    }
  }
}

// Where zlib finds the final deflate block of `roh` to begin, and the unused bits after its end.
std::optional<LetzterDeflateBlock> zlibsLetzterBlock(const std::vector<unsigned char>& roh) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::vector<unsigned char> puffer(1 << 16);
  z.next_in = const_cast<unsigned char*>(roh.data());
  z.avail_in = static_cast<uInt>(roh.size());
  std::size_t grenze = 0;
  std::optional<LetzterDeflateBlock> ergebnis;
  while (!ergebnis) {
    z.next_out = puffer.data();
    z.avail_out = static_cast<uInt>(puffer.size());
    const int r = inflate(&z, Z_BLOCK);
    if (r != Z_OK && r != Z_STREAM_END) break;
    const std::size_t bit = static_cast<std::size_t>(z.next_in - roh.data()) * 8 - (z.data_type & 7);
    if ((z.data_type & 128) != 0 && (z.data_type & 64) != 0) {
      ergebnis = LetzterDeflateBlock{grenze, static_cast<unsigned>(z.data_type & 7)};
    } else if ((z.data_type & 128) != 0) {
      grenze = bit;
    } else if (r == Z_STREAM_END) {
      break;
    }
  }
  inflateEnd(&z);
  return ergebnis;
}

// zlib, with a full flush after every `stueck` bytes: several blocks, the last one final.
std::vector<unsigned char> mitZlib(const std::string& daten, std::size_t stueck) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> aus(deflateBound(&z, static_cast<uLong>(daten.size())) +
                                 64 * (daten.size() / stueck + 1));
  z.next_out = aus.data();
  z.avail_out = static_cast<uInt>(aus.size());
  for (std::size_t i = 0; i < daten.size(); i += stueck) {
    const std::size_t n = std::min(stueck, daten.size() - i);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.data() + i));
    z.avail_in = static_cast<uInt>(n);
    EXPECT_EQ(deflate(&z, i + n < daten.size() ? Z_FULL_FLUSH : Z_FINISH),
              i + n < daten.size() ? Z_OK : Z_STREAM_END);
  }
  aus.resize(z.total_out);
  deflateEnd(&z);
  return aus;
}

// A dynamic block built by hand whose end-of-block code is a single 0 bit, so that it cannot be told from
// the zero bits that fill the last byte: "A", then a copy of 3 bytes at distance 1, giving "AAAA".
std::vector<unsigned char> mehrdeutigesEnde() {
  std::vector<unsigned char> aus;
  unsigned puffer = 0, n = 0;
  auto bits = [&](unsigned wert, unsigned anzahl) {  // lowest bit first
    for (unsigned i = 0; i < anzahl; ++i) {
      puffer |= ((wert >> i) & 1u) << n;
      if (++n == 8) {
        aus.push_back(static_cast<unsigned char>(puffer));
        puffer = n = 0;
      }
    }
  };
  auto code = [&](unsigned c, unsigned laenge) {  // Huffman codes go highest bit first
    for (unsigned i = laenge; i-- > 0;)
      bits((c >> i) & 1u, 1);
  };
  bits(1, 1);   // final
  bits(2, 2);   // dynamic code
  bits(1, 5);   // 258 literal/length codes
  bits(0, 5);   // 1 distance code
  bits(14, 4);  // 18 code length codes, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  for (unsigned l : {0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 0u, 2u})
    bits(l, 3);
  // Code length codes: 18 → 0, 1 → 10, 2 → 11. Lengths: 65 zeros, "A" → 2, 190 zeros, 256 → 1, 257 → 2,
  // distance 0 → 1.
  code(0, 1), bits(65 - 11, 7);
  code(3, 2);
  code(0, 1), bits(138 - 11, 7);
  code(0, 1), bits(52 - 11, 7);
  code(2, 2), code(3, 2), code(2, 2);
  // Codes: 256 → 0, "A" → 10, 257 → 11; distance 0 → 0.
  code(2, 2), code(3, 2), code(0, 1), code(0, 1);
  if (n > 0) aus.push_back(static_cast<unsigned char>(puffer));
  return aus;
}

TEST(DeflateLeser, FindsTheFinalBlockWhereZlibDoes) {
  struct Fall {
    std::string name;
    std::vector<unsigned char> roh;
    std::size_t laenge;
  };
  const std::string einerlei = text(kGzipBlock, 1);
  std::string programm(60000, '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(programm.data(), 60000);
  const std::string vielerlei = text(30000, 2) + Zufallsbytes(40000, 3) + programm;
  const std::string lauter_a = "AAAA";
  std::vector<Fall> faelle = {
      {"one kind of text", mitLibdeflate(einerlei), einerlei.size()},
      {"text, noise and a program", mitLibdeflate(vielerlei), vielerlei.size()},
      {"noise: stored blocks", mitLibdeflate(Zufallsbytes(kGzipBlock, 4)), kGzipBlock},
      {"a few bytes: fixed code", mitLibdeflate("kurz"), 4},
      {"nothing", mitLibdeflate(""), 0},
      {"zlib, flushed every 10000 bytes", mitZlib(vielerlei, 10000), vielerlei.size()},
      {"end-of-block code like the fill bits", mehrdeutigesEnde(), lauter_a.size()},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    auto erwartet = zlibsLetzterBlock(f.roh);
    ASSERT_TRUE(erwartet);
    DeflateLeser leser;
    auto r = leser.LetzterBlock(f.roh, f.laenge);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->anfangBit, erwartet->anfangBit);
    EXPECT_EQ(r->polster, erwartet->polster);
  }
  // The hand-made block really is what it claims to be.
  const std::vector<unsigned char> hand = mehrdeutigesEnde();
  auto gelesen = inflateRoh(std::string(hand.begin(), hand.end()));
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->first, lauter_a);
  EXPECT_TRUE(gelesen->second);
}

TEST(DeflateLeser, DamagedOrCutStreamsAreErrorsAndNothingIsReadOutsideThem) {
  const std::string daten = text(30000, 5) + Zufallsbytes(20000, 6) + text(30000, 7);
  const std::vector<unsigned char> roh = mitZlib(daten, 20000);
  auto letzter = zlibsLetzterBlock(roh);
  ASSERT_TRUE(letzter);
  ASSERT_GT(letzter->anfangBit, 0u);
  DeflateLeser leser;
  // Cut before the final block: the blocks before it are read symbol by symbol and end too soon.
  for (std::size_t n = 0; n <= letzter->anfangBit / 8; n += 97) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(leser.LetzterBlock(std::span(roh.data(), n), daten.size()));
  }
  // Blocks that give more bytes than the caller put in.
  EXPECT_FALSE(leser.LetzterBlock(roh, 1000));
  // Flipped bits: an error, or a place inside the stream; never a read outside it (the sanitizers watch).
  std::vector<unsigned char> kaputt = roh;
  for (std::size_t bit = 0; bit < kaputt.size() * 8; bit += 499) {
    kaputt[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    auto r = leser.LetzterBlock(kaputt, daten.size());
    if (r) {
      EXPECT_LT(r->anfangBit, kaputt.size() * 8);
      EXPECT_LT(r->polster, 8u);
    }
    kaputt[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
  }
}

TEST(ParallelerGzip, LengthsAroundTheBlockSizeIncludingNothing) {
  TempDir d;
  const std::string quelle = gemischt(3);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kGzipBlock - 1, kGzipBlock, kGzipBlock + 1,
                        2 * kGzipBlock, 3 * kGzipBlock + 1}) {
    SCOPED_TRACE(n);
    const std::string daten = quelle.substr(0, n);
    const std::string gz = komprimiere(daten, 2, 50000);
    EXPECT_EQ(komprimiere(daten, 1, 50000) == gz, true);
    auto gelesen = einGzipMitglied(gz);
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(gelesen->first == daten, true);
    EXPECT_EQ(gelesen->second, 0u);
    SchreibeDatei(d / "x.gz", gz);
    auto [code, aus] = Befehl("gzip -dc " + ShellWort(d / "x.gz"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(aus == daten, true);
  }
  // Nothing at all: the bare header, one empty final deflate block, and a trailer of zeros (CRC and length).
  const std::string leer = komprimiere("", 2, 1);
  ASSERT_GE(leer.size(), 20u);
  EXPECT_LE(leer.size(), 23u);
  EXPECT_EQ(leer.substr(leer.size() - 8), std::string(8, '\0'));
}

TEST(ParallelerGzip, TheSinksErrorComesBackUnchangedAndEndsTheStream) {
  const std::string daten = Zufallsbytes(6 * kGzipBlock, 7);
  const std::size_t ganz = komprimiere(daten, 1, 10240).size();
  // Failing at the header, in the middle, and at the trailer, with one thread and with several.
  for (std::size_t grenze : {std::size_t{0}, std::size_t{3 * kGzipBlock}, ganz - 1}) {
    for (unsigned faeden : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "Grenze " << grenze << ", " << faeden << " Fäden");
      Sammler s;
      s.grenze = grenze;
      auto k = NeuerGzipKompressor(s.Senke(), {.faeden = faeden});
      ASSERT_TRUE(k);
      std::optional<Error> erster;
      for (std::size_t i = 0; i < daten.size() && !erster; i += 10240) {
        if (auto r = (*k)->Schreibe(std::string_view(daten).substr(i, 10240)); !r) erster = r.error();
      }
      if (!erster) {
        auto r = (*k)->Schliesse();
        ASSERT_FALSE(r);
        erster = r.error();
      }
      EXPECT_TRUE(erster->Is(s.fehler)) << erster->Text();
      // The stream stays failed, and the sink hears nothing more.
      const std::size_t aufrufe = s.aufrufe;
      auto spaeter = (*k)->Schreibe(daten.substr(0, kGzipBlock * 2));
      ASSERT_FALSE(spaeter);
      EXPECT_TRUE(spaeter.error().Is(s.fehler));
      auto schluss = (*k)->Schliesse();
      ASSERT_FALSE(schluss);
      EXPECT_TRUE(schluss.error().Is(s.fehler));
      EXPECT_EQ(s.aufrufe, aufrufe);
    }
  }
}

TEST(ParallelerGzip, ThreadsStartWithWorkAndEndWithTheStream) {
  // ThreadSanitizer starts a thread of its own with the first thread of the process; one started and ended
  // here first keeps it out of the count.
  std::thread([] {}).join();
  const std::size_t vorher = faedenDesProzesses();
  {
    // Less than one block: compressed at the end by one thread at most.
    Sammler s;
    auto k = NeuerGzipKompressor(s.Senke(), {.faeden = 4});
    ASSERT_TRUE(k);
    ASSERT_TRUE((*k)->Schreibe(text(kGzipBlock / 2, 1)));
    EXPECT_EQ(faedenDesProzesses(), vorher);
    ASSERT_TRUE((*k)->Schliesse());
    EXPECT_EQ(faedenNachEnde(vorher), vorher);
  }
  {
    Sammler s;
    auto k = NeuerGzipKompressor(s.Senke(), {.faeden = 3});
    ASSERT_TRUE(k);
    ASSERT_TRUE((*k)->Schreibe(Zufallsbytes(20 * kGzipBlock, 2)));
    const std::size_t waehrend = faedenDesProzesses();
    EXPECT_GT(waehrend, vorher);
    EXPECT_LE(waehrend, vorher + 3);
    ASSERT_TRUE((*k)->Schliesse());
    EXPECT_EQ(faedenNachEnde(vorher), vorher);
  }
  {
    // A stream given up half-way takes its threads with it.
    Sammler s;
    auto k = NeuerGzipKompressor(s.Senke(), {.faeden = 2});
    ASSERT_TRUE(k);
    ASSERT_TRUE((*k)->Schreibe(Zufallsbytes(5 * kGzipBlock, 3)));
    k->reset();
    EXPECT_EQ(faedenNachEnde(vorher), vorher);
  }
  {
    // One thread wanted: everything happens on the caller's thread.
    Sammler s;
    auto k = NeuerGzipKompressor(s.Senke(), {.faeden = 1});
    ASSERT_TRUE(k);
    ASSERT_TRUE((*k)->Schreibe(Zufallsbytes(5 * kGzipBlock, 4)));
    EXPECT_EQ(faedenDesProzesses(), vorher);
    ASSERT_TRUE((*k)->Schliesse());
  }
  EXPECT_EQ(GzipFaeden({.faeden = 100}), kGzipMaxFaeden);
  EXPECT_GE(GzipFaeden({}), 1u);
}

TEST(DeflateWerkstatt, BlocksComeBackInTheOrderTheyWentIn) {
  // The first block is the slowest (noise), the later ones are quick (runs): order must not follow speed.
  DeflateWerkstatt w(3);
  std::vector<const DeflateBlock*> hinein;
  for (int i = 0; i < 6; ++i) {
    auto b = std::make_unique<DeflateBlock>();
    const std::string inhalt = i == 0 ? Zufallsbytes(4 * kGzipBlock, 9) : std::string(1000 + i, 'a');
    b->ein.assign(inhalt.begin(), inhalt.end());
    b->letzter = i == 5;
    hinein.push_back(b.get());
    w.Gib(std::move(b));
  }
  EXPECT_EQ(w.ImFlug(), 6u);
  EXPECT_LE(w.Gestartet(), 3u);
  for (int i = 0; i < 6; ++i) {
    auto b = w.Naechster(true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b.get(), hinein[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(b->fehler);
    EXPECT_EQ(b->crc, crc32(0, b->ein.data(), static_cast<uInt>(b->ein.size())));
  }
  EXPECT_EQ(w.Naechster(true), nullptr);
  EXPECT_EQ(w.Naechster(false), nullptr);
}

// Entry lines "NAME SHA256" (files) or "NAME" (folders) of a tar.gz, read by Python's tarfile in `modus`.
std::pair<int, std::vector<std::string>> pythonTarfile(const std::string& archiv, const std::string& modus,
                                                       const std::string& ordner) {
  auto [code, liste] = testhilfe::PythonListe(archiv, ordner, modus);
  std::vector<std::string> zeilen;
  for (const std::string& z : Zeilen(liste)) {
    std::istringstream teile(z);
    std::string art, name, summe;
    teile >> art >> name >> summe;
    if (art == "d") name.pop_back();  // "NAME/"
    zeilen.push_back(art == "f" ? name + " " + summe : name);
  }
  return {code, zeilen};
}

// Every reader takes the archive of the folder `ordner` whole: gzip -t; GNU tar, whose unpacked folder equals
// `ordner`; Python's tarfile from a file it may seek in and as a stream that reads one gzip member from front
// to end, each listing `erwartet`.
void pruefeLeser(const std::string& archiv, const std::string& ordner, const TempDir& d,
                 const std::vector<std::string>& erwartet) {
  EXPECT_EQ(Befehl("gzip -t " + ShellWort(archiv) + " 2>&1").first, 0);
  fs::create_directories(d / "aus");
  auto [tcode, tausgabe] =
      Befehl("LC_ALL=C tar -xzf " + ShellWort(archiv) + " -C " + ShellWort(d / "aus") + " 2>&1");
  EXPECT_EQ(tcode, 0) << tausgabe;
  const std::string ausgepackt = d / ("aus/" + fs::path(ordner).filename().string());
  auto [dcode, dausgabe] = Befehl("diff -r " + ShellWort(ordner) + " " + ShellWort(ausgepackt) + " 2>&1");
  EXPECT_EQ(dcode, 0) << dausgabe;
  for (const std::string modus : {"r:gz", "r|gz"}) {
    SCOPED_TRACE(modus);
    auto [pcode, pliste] = pythonTarfile(archiv, modus, d.Pfad());
    EXPECT_EQ(pcode, 0);
    EXPECT_EQ(pliste, erwartet);
  }
}

TEST(ParallelerGzip, RealReadersTakeAFolderOfSeveralMegabytes) {
#ifdef __SANITIZE_THREAD__
  // Megabytes of deflate under ThreadSanitizer cost half a minute and check no thread more than the tests
  // above; the other builds run it.
  GTEST_SKIP() << "unter ThreadSanitizer zu langsam; die anderen Builds prüfen es";
#endif
  TempDir d;
  const std::string o = d / "mix";
  std::vector<std::string> erwartet = {"mix"};
  // Mixed content: text, noise (like photos), a real program, and many small files.
  SchreibeDatei(o + "/a-text.txt", text(3 << 20, 5));
  SchreibeDatei(o + "/b-foto.jpg", Zufallsbytes(2 << 20, 6));
  SchreibeDatei(o + "/c-programm", LiesDatei("/proc/self/exe").substr(0, 4 << 20));
  for (int i = 0; i < 40; ++i)
    SchreibeDatei(o + "/d-klein/" + std::to_string(100 + i), text(100 * i, i));
  for (const char* n : {"a-text.txt", "b-foto.jpg", "c-programm"}) {
    Sha256 h;
    h.Fuege(LiesDatei(o + "/" + n));
    erwartet.push_back(std::string("mix/") + n + " " + h.HexEnde());
  }
  erwartet.push_back("mix/d-klein");
  for (int i = 0; i < 40; ++i) {
    Sha256 h;
    h.Fuege(text(100 * i, i));
    erwartet.push_back("mix/d-klein/" + std::to_string(100 + i) + " " + h.HexEnde());
  }

  auto a = packeVerzeichnis(o, d / "archive");
  ASSERT_TRUE(a) << a.error().Text();
  const std::string bytes = LiesDatei(a->Pfad);
  ASSERT_GT(bytes.size(), 4 * kGzipBlock);
  auto gelesen = einGzipMitglied(bytes);
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->second, 0u) << "mehr als ein gzip-Mitglied";

  pruefeLeser(a->Pfad, o, d, erwartet);
}

TEST(ParallelerGzip, NoiseAndTextInTurnPackAlikeEveryTimeAndReadBackEntryByEntry) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "unter ThreadSanitizer zu langsam; die anderen Builds prüfen es";
#endif
  TempDir d;
  const std::string o = d / "wechsel";
  // Lengths off the block size, so that blocks hold the end of one file and the start of the next.
  std::vector<std::string> erwartet = {"wechsel"};
  for (int i = 0; i < 8; ++i) {
    const std::size_t n = 50000 + static_cast<std::size_t>(i) * 97531;
    const std::string name = "wechsel/" + std::to_string(i) + (i % 2 == 0 ? "-rauschen.bin" : "-text.txt");
    const std::string inhalt = i % 2 == 0 ? Zufallsbytes(n, 20 + i) : text(n, 20 + i);
    SchreibeDatei(d / name, inhalt);
    Sha256 h;
    h.Fuege(inhalt);
    erwartet.push_back(name + " " + h.HexEnde());
  }
  PackOptionen einFaden;
  einFaden.KompressionsFaeden = 1;
  einFaden.VorleseFaeden = 0;
  PackOptionen mehrere;
  mehrere.KompressionsFaeden = 3;
  mehrere.VorleseFaeden = 2;
  auto a = packeVerzeichnis(o, d / "archive", einFaden);
  ASSERT_TRUE(a) << a.error().Text();
  auto b = packeVerzeichnis(o, d / "archive", mehrere);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(a->Pruefsumme, b->Pruefsumme);
  EXPECT_EQ(LiesDatei(a->Pfad) == LiesDatei(b->Pfad), true);

  pruefeLeser(a->Pfad, o, d, erwartet);
}

TEST(ParallelerGzip, NoiseThenTextInOneFileCostsTheNoiseAndWhatLevel6MakesOfTheText) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "unter ThreadSanitizer zu langsam; die anderen Builds prüfen es";
#endif
  constexpr std::size_t kMiB = 1 << 20;
  TempDir d;
  const std::string rauschen = Zufallsbytes(8 * kMiB, 30);
  const std::string txt = text(8 * kMiB, 31);
  // The tar headers before it put the change from noise to text inside a block.
  SchreibeDatei(d / "kante/datei", rauschen + txt);
  auto a = packeVerzeichnis(d / "kante", d / "archive");
  ASSERT_TRUE(a) << a.error().Text();
  // Level 6 on the text alone, cut into blocks as the compressor cuts its input.
  std::size_t textAllein = 0;
  for (std::size_t i = 0; i < txt.size(); i += kGzipBlock)
    textAllein += mitLibdeflate(txt.substr(i, kGzipBlock)).size();
  EXPECT_LE(static_cast<double>(a->Groesse), 8.0 * kMiB * 1.01 + 1.01 * static_cast<double>(textAllein));
  EXPECT_EQ(Befehl("gzip -t " + ShellWort(a->Pfad) + " 2>&1").first, 0);
  auto gelesen = einGzipMitglied(LiesDatei(a->Pfad));
  ASSERT_TRUE(gelesen);
  ASSERT_GT(gelesen->first.size(), 1024 + rauschen.size() + txt.size());
  EXPECT_EQ(gelesen->first.compare(1024, rauschen.size() + txt.size(), rauschen + txt), 0);
}

}  // namespace
}  // namespace dervo::packen
