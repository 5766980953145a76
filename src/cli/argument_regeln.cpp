// The argument rules. The two counting messages are fixed English texts that scripts may match.
#include <fmt/format.h>

#include "base/quote.hpp"
#include "cli/command.hpp"

namespace dervo::cli {

ArgRegel BeliebigeArgumente() {
  return [](const Command&, const std::vector<std::string>&) -> Status { return {}; };
}

ArgRegel KeineArgumente() {
  // A word where no argument belongs is most likely a mistyped sub-command.
  return [](const Command& c, const std::vector<std::string>& args) -> Status {
    if (args.empty()) return {};
    return Fehlschlag(fmt::format("unbekanntes Kommando {} für {}", quote(args.front()), quote(c.Pfad())));
  };
}

ArgRegel GenauArgumente(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (std::cmp_equal(args.size(), n)) return {};
    return Fehlschlag(fmt::format("accepts {} arg(s), received {}", n, args.size()));
  };
}

ArgRegel MindestensArgumente(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (std::cmp_greater_equal(args.size(), n)) return {};
    return Fehlschlag(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
  };
}

}  // namespace dervo::cli
