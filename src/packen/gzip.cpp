#include "packen/gzip.hpp"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <vector>

#include "packen/deflate.hpp"
#include "packen/deflate_werkstatt.hpp"

namespace dervo::packen {

namespace {

// Magic, deflate, no flags, modification time 0, no extra flags, Unix: as gzip and zlib write it at the
// default level.
constexpr std::array<unsigned char, 10> kKopf = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

std::string_view alsText(const std::vector<unsigned char>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

class GzipKompressor final : public Kompressor {
 public:
  GzipKompressor(KomprimatSenke senke, unsigned faeden)
      : senke_(std::move(senke)),
        werkstatt_(std::make_unique<DeflateWerkstatt>(faeden)),
        imFlug_(2 * static_cast<std::size_t>(faeden)) {
    block_ = neuerBlock();
  }

  Status Schreibe(std::string_view daten) override {
    if (auto s = offen(); !s) return s;
    while (!daten.empty()) {
      const std::size_t n = std::min(kGzipBlock - block_->ein.size(), daten.size());
      block_->ein.insert(block_->ein.end(), daten.begin(), daten.begin() + static_cast<std::ptrdiff_t>(n));
      daten.remove_prefix(n);
      if (block_->ein.size() == kGzipBlock) {
        if (auto s = abgeben(false); !s) return s;
      }
    }
    // Pass on what is finished, so that writing the file overlaps the compression.
    return gibAus(false);
  }

  Status Schliesse() override {
    if (auto s = offen(); !s) return s;
    if (auto s = abgeben(true); !s) return s;
    if (auto s = gibAus(true); !s) return s;
    std::array<unsigned char, 8> ende{};
    for (int i = 0; i < 4; ++i) {
      ende[i] = static_cast<unsigned char>(crc_ >> (8 * i));
      ende[4 + i] = static_cast<unsigned char>(laenge_ >> (8 * i));  // the length modulo 2^32
    }
    if (auto s = senke(std::string_view(reinterpret_cast<const char*>(ende.data()), ende.size())); !s)
      return s;
    geschlossen_ = true;
    werkstatt_.reset();  // the threads end with the stream
    return {};
  }

 private:
  Status offen() const {
    if (fehler_) return Fehlschlag(*fehler_);
    if (geschlossen_) return Fehlschlag(Error("gzip: der Kompressor ist geschlossen"));
    return {};
  }

  // An empty block, from the ones kept for reuse where there is one.
  std::unique_ptr<DeflateBlock> neuerBlock() {
    std::unique_ptr<DeflateBlock> b;
    if (!frei_.empty()) {
      b = std::move(frei_.back());
      frei_.pop_back();
    } else {
      b = std::make_unique<DeflateBlock>();
      b->ein.reserve(kGzipBlock);
    }
    b->ein.clear();
    b->letzter = false;
    return b;
  }

  // Hands the current block to the threads, after making room: at most imFlug_ blocks are in flight.
  Status abgeben(bool letzter) {
    while (werkstatt_->ImFlug() >= imFlug_) {
      if (auto s = gibAeltestenAus(true); !s) return Fehlschlag(s.error());
    }
    block_->letzter = letzter;
    auto naechster = letzter ? nullptr : neuerBlock();
    werkstatt_->Gib(std::move(block_));
    block_ = std::move(naechster);
    return {};
  }

  // Passes finished blocks to the sink in stream order; with `alle`, waits for every block in flight.
  Status gibAus(bool alle) {
    while (werkstatt_->ImFlug() > 0) {
      auto s = gibAeltestenAus(alle);
      if (!s) return Fehlschlag(s.error());
      if (!*s) break;
    }
    return {};
  }

  // Whether a block was passed on.
  Result<bool> gibAeltestenAus(bool warten) {
    auto b = werkstatt_->Naechster(warten);
    if (!b) return false;
    if (b->fehler) {
      fehler_ = *b->fehler;
      return Fehlschlag(*fehler_);
    }
    if (!kopfGeschrieben_) {
      auto s = senke(std::string_view(reinterpret_cast<const char*>(kKopf.data()), kKopf.size()));
      if (!s) return Fehlschlag(s.error());
      kopfGeschrieben_ = true;
    }
    if (auto s = senke(alsText(b->aus)); !s) return Fehlschlag(s.error());
    const std::size_t n = b->ein.size();
    crc_ = crc32_combine(crc_, b->crc, static_cast<z_off_t>(n));
    laenge_ += n;
    if (frei_.size() < imFlug_) frei_.push_back(std::move(b));
    return true;
  }

  Status senke(std::string_view bytes) {
    if (bytes.empty()) return {};
    auto s = senke_(bytes);
    if (!s) fehler_ = s.error();
    return s;
  }

  KomprimatSenke senke_;
  std::unique_ptr<DeflateWerkstatt> werkstatt_;
  const std::size_t imFlug_;
  std::unique_ptr<DeflateBlock> block_;              // being filled
  std::vector<std::unique_ptr<DeflateBlock>> frei_;  // finished blocks, kept for reuse
  unsigned long crc_ = 0;                            // CRC-32 of everything passed on
  unsigned long long laenge_ = 0;
  bool kopfGeschrieben_ = false;
  bool geschlossen_ = false;
  std::optional<Error> fehler_;  // the first error; every later call returns it
};

}  // namespace

unsigned GzipFaeden(GzipOptionen optionen) {
  unsigned n = optionen.faeden;
  if (n == 0) {
    cpu_set_t menge;
    CPU_ZERO(&menge);
    if (::sched_getaffinity(0, sizeof menge, &menge) == 0) n = static_cast<unsigned>(CPU_COUNT(&menge));
    if (n == 0) n = std::thread::hardware_concurrency();
  }
  return std::clamp(n, 1u, kGzipMaxFaeden);
}

Result<std::unique_ptr<Kompressor>> NeuerGzipKompressor(KomprimatSenke senke, GzipOptionen optionen) {
  return std::unique_ptr<Kompressor>(
      std::make_unique<GzipKompressor>(std::move(senke), GzipFaeden(optionen)));
}

}  // namespace dervo::packen
