// SHA-256 through OpenSSL's EVP interface (it uses the CPU's SHA instructions), and lower-case hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct evp_md_ctx_st;

namespace dervo {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Fuege(const void* daten, std::size_t n);
  void Fuege(std::string_view daten) { Fuege(daten.data(), daten.size()); }
  // The digest; the object starts over afterwards.
  [[nodiscard]] std::array<unsigned char, 32> Ende();
  [[nodiscard]] std::string HexEnde();

 private:
  struct Loescher {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Loescher> ctx_;
};

// Two lower-case hex digits per byte, high nibble first.
[[nodiscard]] std::string Hex(std::span<const unsigned char> bytes);

// SHA-256 of the bytes readable from `fd` until its end, in reads of `block` bytes. A read error carries the
// errno (operation "read", path `name`). `gelesen`, when given, receives the bytes read so far after each
// read.
[[nodiscard]] Result<std::string> Sha256VonFd(int fd, const std::string& name, std::size_t block = 1u << 20,
                                              const std::function<void(std::int64_t)>& gelesen = {});

}  // namespace dervo
