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

}  // namespace

std::unique_ptr<Quelle> SpeicherQuelle(std::string daten) {
  return std::make_unique<Speicher>(std::move(daten));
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
