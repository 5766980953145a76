// Entry point: stamps the version, runs the command tree, exits with its code.
#include <csignal>
#include <cstdio>

#include "cmd/root.hpp"
#include "cmd/signale.hpp"
#include "net/http.hpp"

extern const char* const kDervoBuildVersion;

int main(int argc, char** argv) {
  // A peer that closes its end must surface as an error of the write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread exists, so that every thread inherits the blocked signals.
  const dervo::Context wurzel = dervo::Context::Background().MitAbbruch();
  dervo::cmd::StarteSignalFaden(wurzel);
  dervo::net::InitialisiereGlobal();
  dervo::cmd::SetzeVersion(kDervoBuildVersion);
  int code = dervo::cmd::Execute(argc, argv, wurzel);
  std::fflush(stdout);
  return code;
}
