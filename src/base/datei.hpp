// File helpers: an owning descriptor, whole-file reads and lexical path operations.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace dervo {

// Owns one file descriptor and closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Offen() const { return fd_ >= 0; }
  void Reset();
  // Closes now and reports the close's failure (errno), 0 on success.
  [[nodiscard]] int Schliesse();

 private:
  int fd_ = -1;
};

// Reads a whole file. Errors read "open PATH: no such file or directory" and carry the errno.
[[nodiscard]] Result<std::string> LeseDatei(const std::string& pfad);

// Lexical path operations on "/"-separated paths.
[[nodiscard]] std::string SaeuberePfad(std::string_view pfad);  // "a//b/./c/.." → "a/b"; "" → "."
[[nodiscard]] std::string VerbindePfad(
    std::initializer_list<std::string_view> teile);            // joins non-empty parts
[[nodiscard]] std::string Verzeichnis(std::string_view pfad);  // "a/b/c" → "a/b"; "c" → "."
[[nodiscard]] std::string Basisname(std::string_view pfad);    // last element after cleaning

}  // namespace dervo
