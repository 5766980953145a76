// dervo-handbuch: writes the manual page of dervo, from the command tree the program itself builds, to the
// file named by its one argument; -h or --help prints its usage instead. Run at build time; not installed.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "cmd/optionen.hpp"
#include "cmd/root.hpp"
#include "handbuch.hpp"

extern const char* const kDervoBuildVersion;
extern const char* const kDervoBuildDatum;

namespace {

constexpr std::string_view kAufruf =
    "Aufruf: dervo-handbuch DATEI\n"
    "\n"
    "Schreibt die Handbuchseite von dervo (roff, Abschnitt 1) in DATEI, aus dem Befehlsbaum des Programms.\n"
    "Eine DATEI, die mit - beginnt, wird als ./-… angegeben.\n"
    "\n"
    "  -h, --help   diese Hilfe zeigen\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view ziel = argc == 2 ? argv[1] : "";
  if (ziel == "-h" || ziel == "--help") {
    std::cout << kAufruf;
    return 0;
  }
  // An option it does not know is no file name: a page named "--help" once landed in the checkout.
  if (argc != 2 || ziel.empty() || ziel.starts_with('-')) {
    if (ziel.starts_with('-')) std::cerr << "dervo-handbuch: unbekannte Option " << ziel << "\n\n";
    std::cerr << kAufruf;
    return 2;
  }
  dervo::cmd::SetzeVersion(kDervoBuildVersion);
  auto wurzel = dervo::cmd::NewRootCommand();
  // One run of `--help` gives the tree what every run adds to it: the help command and flag, the version
  // flag. Its output is not needed.
  std::ostringstream verworfen;
  wurzel->SetzeAusgabe(&verworfen, &verworfen);
  if (!wurzel->Ausfuehren(dervo::Context::Background(), {"--help"})) {
    std::cerr << "dervo-handbuch: der Befehlsbaum ließ sich nicht durchlaufen\n";
    return 1;
  }

  std::ostringstream seite;
  dervo::handbuch::SchreibeHandbuch(*wurzel, {dervo::cmd::VersionText(), kDervoBuildDatum}, seite);
  std::ofstream aus(argv[1], std::ios::binary | std::ios::trunc);
  aus << seite.str();
  aus.close();
  if (!aus) {
    std::cerr << "dervo-handbuch: " << argv[1] << " ließ sich nicht schreiben\n";
    return 1;
  }
  return 0;
}
