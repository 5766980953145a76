#include "base/datei.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dervo {

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Fd::Schliesse() {
  if (fd_ < 0) return 0;
  int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

Result<std::string> LeseDatei(const std::string& pfad) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", pfad, errno));
  std::string inhalt;
  char puffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(OsFehler("read", pfad, errno));
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  return inhalt;
}

std::string SaeuberePfad(std::string_view pfad) {
  if (pfad.empty()) return ".";
  const bool absolut = pfad.front() == '/';
  std::vector<std::string_view> teile;
  std::size_t start = 0;
  while (start <= pfad.size()) {
    std::size_t ende = pfad.find('/', start);
    if (ende == std::string_view::npos) ende = pfad.size();
    std::string_view teil = pfad.substr(start, ende - start);
    if (teil.empty() || teil == ".") {
      // nothing
    } else if (teil == "..") {
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
      } else if (!absolut) {
        teile.push_back(teil);
      }
    } else {
      teile.push_back(teil);
    }
    start = ende + 1;
  }
  std::string aus = absolut ? "/" : "";
  for (std::size_t i = 0; i < teile.size(); ++i) {
    if (i > 0) aus += '/';
    aus += teile[i];
  }
  return aus.empty() ? "." : aus;
}

std::string VerbindePfad(std::initializer_list<std::string_view> teile) {
  std::string aus;
  for (auto t : teile) {
    if (t.empty()) continue;
    if (!aus.empty()) aus += '/';
    aus += t;
  }
  return aus.empty() ? "" : SaeuberePfad(aus);
}

std::string Verzeichnis(std::string_view pfad) {
  auto pos = pfad.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return SaeuberePfad(pfad.substr(0, pos + 1));
}

std::string Basisname(std::string_view pfad) {
  std::string s = SaeuberePfad(pfad);
  if (s == "/") return s;
  auto pos = s.rfind('/');
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

}  // namespace dervo
