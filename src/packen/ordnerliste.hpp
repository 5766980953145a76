// The listing of one folder as the walk keeps it: every name in one text, sorted in ascending byte order,
// with the type the listing gave each, so that a deep walk holds little memory per level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dervo::packen {

// One name of a listing: where it lies in the listing's text, and its type as the listing gave it
// (DT_UNKNOWN where the file system does not say).
struct Eintrag {
  std::size_t anfang;
  std::uint16_t laenge;
  unsigned char typ;
};

struct Ordnerliste {
  std::string namen;               // the names, one after the other
  std::vector<Eintrag> eintraege;  // in ascending byte order ("A" before "a" before "b")

  [[nodiscard]] std::string_view Name(const Eintrag& e) const {
    return std::string_view(namen).substr(e.anfang, e.laenge);
  }
};

// Reads the names of the folder open at `fd` into `liste`, without "." and "..". `puffer` takes the raw
// records and is kept for the next folder. Returns 0, or the errno of the failed read.
[[nodiscard]] int ListeOrdner(int fd, Ordnerliste& liste, std::vector<std::uint64_t>& puffer);

}  // namespace dervo::packen
