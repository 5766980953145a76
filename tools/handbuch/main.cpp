// dervo-handbuch: writes the manual page of dervo, from the command tree the program itself builds, to the
// file named by its one argument. Run at build time; not installed.
#include <fstream>
#include <iostream>
#include <sstream>

#include "cmd/optionen.hpp"
#include "cmd/root.hpp"
#include "handbuch.hpp"

extern const char* const kDervoBuildVersion;
extern const char* const kDervoBuildDatum;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Aufruf: dervo-handbuch DATEI\n";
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
