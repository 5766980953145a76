// dervo_bench: runs one of dervo's hot paths on its own, for timing against the standard tools.
//   dervo_bench sha256 DATEI            prints the checksum the way a push computes it
//   dervo_bench packe ORDNER ZIELORDNER [--gitignore] [-x MUSTER]...
//                                       packs a folder as a push does (with these switches); prints archive,
//                                       size and checksum
//   dervo_bench gzip [FAEDEN]           compresses standard input to standard output
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/datei.hpp"
#include "packen/gzip.hpp"
#include "packen/packen.hpp"
#include "upload/pruefsumme.hpp"

namespace {

using namespace dervo;

// Writes the error's text to standard error with the tool's prefix and returns exit status 1, so
// each subcommand can end a failing step with `return fehler(...)`.
int fehler(const Error& e) {
  std::fprintf(stderr, "dervo_bench: %s\n", e.Text().c_str());
  return 1;
}

// Prints checksum and path separated by two spaces, the same layout sha256sum uses, so the two
// outputs can be compared directly.
int sha256(const std::string& pfad) {
  auto summe = upload::pruefsummeVon(pfad);
  if (!summe) return fehler(summe.error());
  std::printf("%s  %s\n", summe->c_str(), pfad.c_str());
  return 0;
}

// Switches are read left to right; "-x" takes the next element as its pattern. A trailing "-x"
// with nothing after it falls to the last branch and is reported as unknown with exit 2, while a
// pattern the option set rejects ends with exit 1.
int packe(const std::string& ordner, const std::string& ziel, const std::vector<std::string_view>& schalter) {
  packen::PackOptionen optionen;
  for (std::size_t i = 0; i < schalter.size(); ++i) {
    if (schalter[i] == "--gitignore") {
      optionen.Auslassen.Gitignore = true;
    } else if (schalter[i] == "-x" && i + 1 < schalter.size()) {
      // The `++i` inside the call consumes the pattern, so the loop does not examine it again as a
      // switch.
      if (auto s = optionen.Auslassen.Muster.NimmArgument(schalter[++i]); !s) return fehler(s.error());
    } else {
      std::fprintf(stderr, "dervo_bench: unbekannt: %.*s\n", static_cast<int>(schalter[i].size()),
                   schalter[i].data());
      return 2;
    }
  }
  auto a = packen::packeVerzeichnis(ordner, ziel, optionen);
  if (!a) return fehler(a.error());
  // One line: archive path, size in bytes and checksum, separated by single spaces.
  std::printf("%s %lld %s\n", a->Pfad.c_str(), static_cast<long long>(a->Groesse), a->Pruefsumme.c_str());
  return 0;
}

// Reads standard input in 1 MiB blocks and hands each block to the compressor, whose sink writes
// every piece it produces straight to standard output. A thread count of 0 is passed on unchanged.
int gzip(unsigned faeden) {
  auto k = packen::NeuerGzipKompressor(
      [](std::string_view d) -> Status { return SchreibeAlles(STDOUT_FILENO, d, "stdout"); },
      {.faeden = faeden});
  if (!k) return fehler(k.error());
  std::vector<char> puffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, puffer.data(), puffer.size());
    if (n < 0) return fehler(OsFehler("read", "stdin", errno));
    // A read of zero bytes is end of input; only then is the stream closed.
    if (n == 0) break;
    if (auto s = (*k)->Schreibe(std::string_view(puffer.data(), static_cast<std::size_t>(n))); !s)
      return fehler(s.error());
  }
  // A failure on closing is reported like a write failure; exit 0 only follows a successful close.
  if (auto s = (*k)->Schliesse(); !s) return fehler(s.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped, so a[0] is the subcommand and a[1] is argv[2].
  const std::vector<std::string_view> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "sha256") return sha256(std::string(a[1]));
  if (a.size() >= 3 && a[0] == "packe")
    return packe(std::string(a[1]), std::string(a[2]), std::vector<std::string_view>(a.begin() + 3, a.end()));
  if ((a.size() == 1 || a.size() == 2) && a[0] == "gzip") {
    unsigned faeden = 0;
    if (a.size() == 2) {
      // The whole argument must be a number: "4x" stops at 'x' and is rejected, "-1" fails for an
      // unsigned target, and a value beyond unsigned gives result_out_of_range.
      auto [rest, ec] = std::from_chars(a[1].data(), a[1].data() + a[1].size(), faeden);
      if (ec != std::errc() || rest != a[1].data() + a[1].size()) {
        // argv[2] holds the same text as a[1] and is already null-terminated, so it can go to %s
        // directly.
        std::fprintf(stderr, "dervo_bench: keine Zahl: %s\n", argv[2]);
        return 2;
      }
    }
    return gzip(faeden);
  }
  // Every other command or argument count ends here, with exit status 2.
  std::fprintf(
      stderr,
      "Aufruf: dervo_bench sha256 DATEI | packe ORDNER ZIELORDNER [--gitignore] [-x MUSTER]... | gzip "
      "[FAEDEN]\n"
      "Führt einen Arbeitsschritt von dervo allein aus, für Zeitvergleiche (bench/run).\n");
  return 2;
}
