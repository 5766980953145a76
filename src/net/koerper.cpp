// Ready-made bodies: bytes in memory, a byte range of a file, and a bounded buffer as answer sink.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/datei.hpp"
#include "net/koerper.hpp"

namespace dervo::net {

namespace {

class Speicher final : public Quelle {
 public:
  explicit Speicher(std::string daten) : daten_(std::move(daten)) {}

  Result<std::size_t> Lies(std::span<char> puffer) override {
    std::size_t n = std::min(puffer.size(), daten_.size() - pos_);
    std::memcpy(puffer.data(), daten_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string daten_;
  std::size_t pos_ = 0;
};

// Reads with pread so the descriptor's own offset never matters and nothing is buffered beyond one call.
class Ausschnitt final : public Quelle {
 public:
  Ausschnitt(Fd fd, std::string pfad, std::int64_t offset, std::int64_t laenge)
      : fd_(std::move(fd)), pfad_(std::move(pfad)), offset_(offset), laenge_(laenge) {}

  Result<std::size_t> Lies(std::span<char> puffer) override {
    const auto rest = static_cast<std::uint64_t>(laenge_ - pos_);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(puffer.size(), rest));
    if (n == 0) return 0;
    for (;;) {
      ssize_t r = ::pread(fd_.Get(), puffer.data(), n, offset_ + pos_);
      if (r >= 0) {
        pos_ += r;
        return static_cast<std::size_t>(r);
      }
      if (errno != EINTR) return Fehlschlag(OsFehler("read", pfad_, errno));
    }
  }

 private:
  Fd fd_;
  std::string pfad_;
  std::int64_t offset_;
  std::int64_t laenge_;
  std::int64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<Quelle> SpeicherQuelle(std::string daten) {
  return std::make_unique<Speicher>(std::move(daten));
}

Result<std::unique_ptr<Quelle>> DateiAusschnitt(const std::string& pfad, std::int64_t offset,
                                                std::int64_t laenge) {
  if (offset < 0 || laenge < 0) return Fehlschlag(OsFehler("read", pfad, EINVAL));
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", pfad, errno));
  return std::make_unique<Ausschnitt>(std::move(fd), pfad, offset, laenge);
}

Result<bool> PufferSenke::Schreibe(std::string_view daten) {
  const std::size_t platz = grenze_ - inhalt_.size();
  if (daten.size() <= platz) {
    inhalt_.append(daten);
    return true;
  }
  inhalt_.append(daten.substr(0, platz));
  abgeschnitten_ = true;
  return false;
}

}  // namespace dervo::net
