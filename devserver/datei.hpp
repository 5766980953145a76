// Files on disk: an owning descriptor, whole writes and SHA-256 over streamed bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <openssl/evp.h>

namespace dervo::devserver {

// Owns one file descriptor and closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool offen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; a closed Fd when it fails.
[[nodiscard]] Fd oeffne(const std::filesystem::path& pfad, int flags, int modus = 0600);

// Writes all `n` bytes, retrying short writes; false on an error.
[[nodiscard]] bool schreibeAlles(int fd, const char* daten, std::size_t n);

// Incremental SHA-256 through OpenSSL's EVP interface (it uses the CPU's SHA instructions).
class Sha256 {
 public:
  Sha256();
  void fuege(const char* daten, std::size_t n);
  // The digest as 64 lower-case hex digits; call once.
  [[nodiscard]] std::string hex();

 private:
  struct Loescher {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Loescher> ctx_;
};

// SHA-256 of a whole file, read in blocks; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> sha256VonDatei(const std::filesystem::path& pfad);

}  // namespace dervo::devserver
