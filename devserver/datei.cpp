#include "devserver/datei.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace dervo::devserver {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd oeffne(const std::filesystem::path& pfad, int flags, int modus) {
  return Fd(::open(pfad.c_str(), flags | O_CLOEXEC, modus));
}

bool schreibeAlles(int fd, const char* daten, std::size_t n) {
  while (n > 0) {
    ssize_t geschrieben = ::write(fd, daten, n);
    if (geschrieben < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    daten += geschrieben;
    n -= static_cast<std::size_t>(geschrieben);
  }
  return true;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 lässt sich nicht vorbereiten.");
  }
}

void Sha256::fuege(const char* daten, std::size_t n) {
  EVP_DigestUpdate(ctx_.get(), daten, n);
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int laenge = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &laenge);
  static constexpr char kZiffern[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < laenge; ++i) {
    text += kZiffern[digest[i] >> 4];
    text += kZiffern[digest[i] & 0x0f];
  }
  return text;
}

std::optional<std::string> sha256VonDatei(const std::filesystem::path& pfad) {
  Fd fd = oeffne(pfad, O_RDONLY);
  if (!fd.offen()) return std::nullopt;
  Sha256 sha;
  std::vector<char> puffer(1 << 20);
  for (;;) {
    ssize_t gelesen = ::read(fd.get(), puffer.data(), puffer.size());
    if (gelesen < 0 && errno == EINTR) continue;
    if (gelesen < 0) return std::nullopt;
    if (gelesen == 0) return sha.hex();
    sha.fuege(puffer.data(), static_cast<std::size_t>(gelesen));
  }
}

}  // namespace dervo::devserver
