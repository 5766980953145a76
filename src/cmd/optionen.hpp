// The option values of one run, written by the flag parser before any handler runs and only read afterwards.
#pragma once

#include <string>

namespace dervo::cmd {

struct Optionen {
  std::string server;   // --server/-s: profile or server address
  bool quiet = false;   // --quiet/-q: the link only
  std::string expires;  // --expires/-e of the push
  bool burn = false;    // --burn/-b of the push
  std::string name;     // --name/-n of the push
  std::string shell;    // --shell of `completion install`
};

[[nodiscard]] Optionen& optionen();

// The running program's version text ("unbekannt" until the entry point stamps it).
[[nodiscard]] const std::string& VersionText();
void SetzeVersion(std::string text);

}  // namespace dervo::cmd
