#include "upload/packen_gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace dervo::upload {

namespace {

Error zlibFehler(std::string_view was, int code, const z_stream& z) {
  std::string text = "gzip " + std::string(was) + ": ";
  text += z.msg != nullptr ? z.msg : ("zlib-Fehler " + std::to_string(code));
  return Error(std::move(text));
}

class GzipKompressor final : public Kompressor {
 public:
  explicit GzipKompressor(KomprimatSenke senke) : senke_(std::move(senke)), ausgabe_(1u << 18) {}
  ~GzipKompressor() override {
    if (bereit_) deflateEnd(&z_);
  }
  GzipKompressor(const GzipKompressor&) = delete;
  GzipKompressor& operator=(const GzipKompressor&) = delete;

  Status Beginne() {
    // 15 + 16: the largest window, wrapped in zlib's minimal gzip header (no name, time 0).
    int r = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK) return Fehlschlag(zlibFehler("init", r, z_));
    bereit_ = true;
    return {};
  }

  Status Schreibe(std::string_view daten) override {
    if (!bereit_ || fertig_) return Fehlschlag(Error("gzip: der Kompressor ist geschlossen"));
    while (!daten.empty()) {
      // avail_in is 32 bits wide: feed very large pieces in slices.
      std::size_t stueck = std::min<std::size_t>(daten.size(), UINT_MAX / 2);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.data()));
      z_.avail_in = static_cast<uInt>(stueck);
      if (auto s = treibe(Z_NO_FLUSH); !s) return s;
      daten.remove_prefix(stueck);
    }
    return {};
  }

  Status Schliesse() override {
    if (!bereit_ || fertig_) return Fehlschlag(Error("gzip: der Kompressor ist geschlossen"));
    z_.next_in = nullptr;
    z_.avail_in = 0;
    if (auto s = treibe(Z_FINISH); !s) return s;
    fertig_ = true;
    return {};
  }

 private:
  // Runs deflate until it has taken all input (and, with Z_FINISH, written the trailer), passing every full
  // or final output buffer to the sink.
  Status treibe(int flush) {
    for (;;) {
      z_.next_out = ausgabe_.data();
      z_.avail_out = static_cast<uInt>(ausgabe_.size());
      int r = deflate(&z_, flush);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return Fehlschlag(zlibFehler("deflate", r, z_));
      std::size_t n = ausgabe_.size() - z_.avail_out;
      if (n > 0) {
        if (auto s = senke_(std::string_view(reinterpret_cast<const char*>(ausgabe_.data()), n)); !s) {
          fertig_ = true;
          return s;
        }
      }
      if (flush == Z_FINISH) {
        if (r == Z_STREAM_END) return {};
        if (n == 0) return Fehlschlag(zlibFehler("deflate", r, z_));
      } else if (z_.avail_out != 0) {
        return {};  // output space left over: deflate has taken all input
      }
    }
  }

  KomprimatSenke senke_;
  std::vector<Bytef> ausgabe_;
  z_stream z_{};
  bool bereit_ = false;
  bool fertig_ = false;
};

}  // namespace

Result<std::unique_ptr<Kompressor>> NeuerGzipKompressor(KomprimatSenke senke) {
  auto k = std::make_unique<GzipKompressor>(std::move(senke));
  if (auto s = k->Beginne(); !s) return Fehlschlag(s.error());
  return std::unique_ptr<Kompressor>(std::move(k));
}

}  // namespace dervo::upload
