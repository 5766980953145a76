#include "devserver/zufall.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"

namespace dervo::devserver {
namespace {

std::vector<unsigned char> zufallsBytes(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
    throw std::runtime_error("Der Zufallsgenerator von OpenSSL liefert keine Bytes.");
  }
  return bytes;
}

}  // namespace

std::string zufallsHex(std::size_t bytes) {
  return Hex(zufallsBytes(bytes));
}

std::string neuerBenutzerCode() {
  static constexpr std::string_view kBuchstaben = "BCDFGHJKLMNPQRSTVWXZ";
  // 240 is the largest multiple of 20 below 256: bytes above it are drawn again, so every letter is
  // equally likely.
  std::string code;
  while (code.size() < 9) {
    for (unsigned char b : zufallsBytes(16)) {
      if (b >= 240 || code.size() >= 9) continue;
      if (code.size() == 4) code += '-';
      code += kBuchstaben[b % kBuchstaben.size()];
    }
  }
  return code;
}

}  // namespace dervo::devserver
