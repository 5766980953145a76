// `dervo --dry-run FILE...`: what a push would send, without sending it.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "packen/packen.hpp"

namespace dervo::cmd {

// Lists on standard output every entry the push of `pfade` would send, one line each (with --json one JSON
// object each), and unless quiet the count and size of its regular files on standard error. Takes no lock,
// writes no state and no archive, sends no request; "-" is refused with exit code 2.
[[nodiscard]] Status fuehreProbelaufAus(cli::Command& c, const std::vector<std::string>& pfade,
                                        const packen::PackOptionen& pack);

}  // namespace dervo::cmd
