// Entry point: stamps the version, runs the command tree, exits with its code.
#include <csignal>
#include <cstdio>
#include <new>

#include "cmd/root.hpp"
#include "cmd/signale.hpp"
#include "net/http.hpp"
#include "net/verbindungen.hpp"

extern const char* const kDervoBuildVersion;

int main(int argc, char** argv) {
  // A peer that closes its end must surface as an error of the write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread exists, so that every thread inherits the blocked signals.
  const dervo::Context wurzel = dervo::Context::Background().MitAbbruch();
  dervo::cmd::StarteSignalFaden(wurzel);
  dervo::net::InitialisiereGlobal();
  dervo::cmd::SetzeVersion(kDervoBuildVersion);
#ifdef DERVO_PAKET
  dervo::cmd::SetzeAusPaket(true);
#endif
  int code = 1;
  try {
    code = dervo::cmd::Execute(argc, argv, wurzel);
  } catch (const std::bad_alloc&) {
    // Out of memory ends the command like any failure, with the unwinding that removes temporary files.
    std::fputs("Der Arbeitsspeicher reicht nicht aus; der Befehl wurde abgebrochen.\n", stderr);
  }
  std::fflush(stdout);
  return code;
}
