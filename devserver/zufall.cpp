#include "devserver/zufall.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>
#include <vector>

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
  static constexpr std::string_view kZiffern = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char b : zufallsBytes(bytes)) {
    text += kZiffern[b >> 4];
    text += kZiffern[b & 0x0f];
  }
  return text;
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
