/*
 * Works out which command in the tree a command line addresses. waehleKommando starts at the root
 * and asks erstesArgument for the first positional word. findeKind checks whether that word names
 * a child. If so, the word is removed and the search goes on from that child. Flags are skipped
 * the way the command reached so far reads them.
 */
#include "cli/auswahl.hpp"

#include <algorithm>
#include <optional>

#include "cli/flags.hpp"

namespace dervo::cli {

Command* findeKind(const Command& c, std::string_view wort) {
  for (const auto& kind : c.Kinder()) {
    if (kind->Name() == wort || std::ranges::find(kind->aliase, wort) != kind->aliase.end())
      return kind.get();
  }
  return nullptr;
}

std::vector<const Command*> sichtbareKinder(const Command& c) {
  std::vector<const Command*> kinder;
  for (const auto& kind : c.Kinder()) {
    if (!kind->versteckt) kinder.push_back(kind.get());
  }
  std::ranges::sort(kinder, {}, [](const Command* k) { return k->Name(); });
  return kinder;
}

Command& wurzelVon(Command& c) {
  Command* k = &c;
  while (k->Eltern() != nullptr)
    k = k->Eltern();
  return *k;
}

namespace {

[[nodiscard]] std::optional<std::size_t> erstesArgument(const Command& c,
                                                        const std::vector<std::string>& worte) {
  for (std::size_t i = 0; i < worte.size(); ++i) {
    const std::string& w = worte[i];
    if (w == "--") return std::nullopt;
    if (w.size() < 2 || w[0] != '-') return i;
    // A flag that takes the next word as its value hides that word from the search. Take
    // ["--server", "login", "x"] where server is a text flag: index 1 is skipped and index 2 is
    // returned.
    if (brauchtFolgewort(c, w)) ++i;
  }
  return std::nullopt;
}

}  // namespace

Auswahl waehleKommando(Command& wurzel, std::vector<std::string> worte) {
  Command* c = &wurzel;
  while (true) {
    std::optional<std::size_t> i = erstesArgument(*c, worte);
    Command* kind = i ? findeKind(*c, worte[*i]) : nullptr;
    if (kind == nullptr) return {c, std::move(worte)};
    // Only the naming word is removed, so flags given before or between command names stay in the
    // rest and are parsed later.
    worte.erase(worte.begin() + static_cast<std::ptrdiff_t>(*i));
    c = kind;
  }
}

}  // namespace dervo::cli
