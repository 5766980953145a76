/*
 * Lists one folder through raw getdents64 calls into a reused buffer, appends each name to one
 * text with an index record, and sorts the records by their names' bytes.
 */
#include "packen/ordnerliste.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace dervo::packen {

namespace {

constexpr std::size_t kListenPuffer = 1u << 15;

}  // namespace

int ListeOrdner(int fd, Ordnerliste& liste, std::vector<std::uint64_t>& puffer) {
  // 64-bit elements, so that the records of getdents64 are aligned as they need to be.
  if (puffer.empty()) puffer.resize(kListenPuffer / sizeof(std::uint64_t));
  char* roh = reinterpret_cast<char*>(puffer.data());
  for (;;) {
    const ssize_t n = ::getdents64(fd, roh, kListenPuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Entries read before the failure stay in `liste`, unsorted.
      return errno;
    }
    if (n == 0) break;
    // Records vary in length; d_reclen gives each one's size.
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(roh + pos);
      pos += d->d_reclen;
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      // Appends without clearing, so `liste` should arrive empty.
      liste.eintraege.push_back({liste.namen.size(), static_cast<std::uint16_t>(name.size()), d->d_type});
      liste.namen.append(name);
    }
  }
  const std::string_view namen = liste.namen;
  std::sort(liste.eintraege.begin(), liste.eintraege.end(), [namen](const Eintrag& a, const Eintrag& b) {
    // char_traits<char> compares as unsigned bytes.
    return namen.substr(a.anfang, a.laenge) < namen.substr(b.anfang, b.laenge);
  });
  return 0;
}

}  // namespace dervo::packen
