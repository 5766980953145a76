/*
 * Wraps an OpenSSL digest context in an owning pointer whose deleter frees it. Fuege feeds bytes.
 * Ende finishes the digest and re-initialises the same context, so one object can hash several
 * inputs in turn. Sha256VonFd drives such an object from a file descriptor, and Hex renders the
 * 32-byte result.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace dervo {

void Sha256::Loescher::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Without a digest context nothing the program promises about checksums holds.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::Fuege(const void* daten, std::size_t n) {
  // Zero-length input is skipped, so a null pointer with n of 0 is never passed to OpenSSL.
  if (n > 0) EVP_DigestUpdate(ctx_.get(), daten, n);
}

std::array<unsigned char, 32> Sha256::Ende() {
  std::array<unsigned char, 32> digest{};
  unsigned int laenge = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &laenge);
  // Re-initialising here lets the next Fuege start a fresh digest without building a new object.
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  return digest;
}

std::string Sha256::HexEnde() {
  auto d = Ende();
  return Hex(d);
}

std::string Hex(std::span<const unsigned char> bytes) {
  static constexpr char kZiffern[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += kZiffern[b >> 4];
    text += kZiffern[b & 0x0f];
  }
  return text;
}

Result<std::string> Sha256VonFd(int fd, const std::string& name, std::size_t block,
                                const std::function<void(std::int64_t)>& gelesen) {
  Sha256 sha;
  std::vector<char> puffer(block);
  std::int64_t summe = 0;
  for (;;) {
    // A read interrupted by a signal (EINTR) is retried. A return of 0 ends the loop with the hex
    // digest, and short reads are fed in as they come.
    ssize_t n = ::read(fd, puffer.data(), puffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("read", name, errno));
    }
    if (n == 0) return sha.HexEnde();
    sha.Fuege(puffer.data(), static_cast<std::size_t>(n));
    summe += n;
    if (gelesen) gelesen(summe);
  }
}

}  // namespace dervo
