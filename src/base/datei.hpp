// File helpers: an owning descriptor, whole-file reads and lexical path operations.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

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

// Writes all of `daten`, retrying short writes and interruptions. Errors read "write NAME: …".
[[nodiscard]] Status SchreibeAlles(int fd, std::string_view daten, std::string_view name);

// Creates `pfad` and its missing parents with exactly `modus`, whatever the umask: a umask such as 0777 would
// otherwise make our own folders unusable to us. `mitUmask` leaves the umask in force for the group's and
// others' bits (folders we share with other programs); the owner keeps read, write and search whatever it
// says.
[[nodiscard]] Status ErstelleVerzeichnisse(const std::string& pfad, mode_t modus, bool mitUmask = false);

// A file's identity as far as an upload cares: its size and its modification time in nanoseconds since the
// epoch. Both unchanged means the bytes are taken as unchanged.
struct DateiStand {
  std::int64_t groesse = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const DateiStand&) const = default;
};
[[nodiscard]] DateiStand StandVon(const struct stat& st);

// Reads a whole file. Errors read "open PATH: no such file or directory" and carry the errno.
[[nodiscard]] Result<std::string> LeseDatei(const std::string& pfad);

// Lexical path operations on "/"-separated paths.
[[nodiscard]] std::string SaeuberePfad(std::string_view pfad);  // "a//b/./c/.." → "a/b"; "" → "."
[[nodiscard]] std::string VerbindePfad(
    std::initializer_list<std::string_view> teile);            // joins non-empty parts
[[nodiscard]] std::string Verzeichnis(std::string_view pfad);  // "a/b/c" → "a/b"; "c" → "."
[[nodiscard]] std::string Basisname(std::string_view pfad);    // last element after cleaning
// `pfad` joined onto `arbeitsordner` unless it is absolute, without "." elements and repeated separators;
// ".." stays, since a symbolic link before it may lead elsewhere than the lexical parent.
[[nodiscard]] std::string AbsoluterPfad(std::string_view pfad, std::string_view arbeitsordner);
// The working folder; empty when it cannot be determined.
[[nodiscard]] std::string Arbeitsordner();

}  // namespace dervo
