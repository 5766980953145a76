// What the fuzz targets share: the input as text or as words, a broken property reported as a crash (so that
// libFuzzer keeps the input), and one scratch folder per process for the readers that read files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dervo::fuzz {

inline std::string_view AlsText(const std::uint8_t* daten, std::size_t groesse) {
  return {reinterpret_cast<const char*>(daten), groesse};
}

// The input cut at NUL bytes: the words of a command line (an empty input is no word at all).
inline std::vector<std::string> AlsWorte(std::string_view text) {
  std::vector<std::string> worte;
  if (text.empty()) return worte;
  std::size_t start = 0;
  while (true) {
    std::size_t ende = text.find('\0', start);
    worte.emplace_back(text.substr(start, ende - start));
    if (ende == std::string_view::npos) break;
    start = ende + 1;
  }
  return worte;
}

// A property that must hold for every input failed: print what and abort, which libFuzzer records as a
// crash with the input that caused it.
[[noreturn]] inline void Verletzt(std::string_view eigenschaft, std::string_view einzelheit = {}) {
  std::fprintf(stderr, "Eigenschaft verletzt: %.*s\n", static_cast<int>(eigenschaft.size()),
               eigenschaft.data());
  if (!einzelheit.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(einzelheit.size()), einzelheit.data());
  std::abort();
}

inline void Pruefe(bool bedingung, std::string_view eigenschaft, std::string_view einzelheit = {}) {
  if (!bedingung) Verletzt(eigenschaft, einzelheit);
}

// A folder of this process under /dev/shm (no disk writes, fsync costs nothing) or the temporary folder,
// removed when the process ends normally.
class Kratzordner {
 public:
  Kratzordner() {
    std::string basis = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string muster = basis + "/dervo-fuzz-XXXXXX";
    if (::mkdtemp(muster.data()) == nullptr) Verletzt("Kratzordner anlegen", muster);
    pfad_ = muster;
  }
  Kratzordner(const Kratzordner&) = delete;
  Kratzordner& operator=(const Kratzordner&) = delete;
  ~Kratzordner() {
    std::error_code fehler;
    std::filesystem::remove_all(pfad_, fehler);
  }

  [[nodiscard]] const std::string& Pfad() const { return pfad_; }

 private:
  std::string pfad_;
};

}  // namespace dervo::fuzz
