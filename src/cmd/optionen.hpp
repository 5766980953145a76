// The option values of one run, written by the flag parser before any handler runs and only read afterwards.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace dervo::cmd {

struct Optionen {
  std::string server;     // --server/-s: profile or server address
  bool quiet = false;     // --quiet/-q: the link only
  std::string expires;    // --expires/-e of the push
  bool burn = false;      // --burn/-b of the push
  std::string name;       // --name/-n of the push
  std::string shell;      // --shell of `completion install`
  bool json = false;      // --json: results as JSON lines on standard output
  std::string limitRate;  // --limit-rate/-l of the push and resume: bytes per second for all chunks together
  std::string retryFor;   // --retry-for of the push and resume: how long an interrupted push is tried again
  std::vector<cli::ListenWert> auslassen;  // --exclude/-x and --exclude-from of the push, in their order
  bool gitignore = false;                  // --gitignore of the push
  bool excludeCaches = false;              // --exclude-caches of the push
  bool dryRun = false;                     // --dry-run of the push
};

[[nodiscard]] Optionen& optionen();

// The running program's version text ("unbekannt" until the entry point stamps it).
[[nodiscard]] const std::string& VersionText();
void SetzeVersion(std::string text);

// Whether descriptor 0 was closed when the program started; the entry then put /dev/null in its place.
[[nodiscard]] bool StandardeingabeGeschlossen();
void SetzeStandardeingabeGeschlossen(bool geschlossen);

// Whether this program was built for a distribution package (`make deb`): its package manager updates it,
// so `dervo update` refuses. Set by the entry point of such a build.
[[nodiscard]] bool AusPaket();
void SetzeAusPaket(bool ausPaket);

}  // namespace dervo::cmd
