// One run of the tree: the built-in flags and commands, the command the words name, its flags, help and
// version, the argument rule and the handler.
#include <algorithm>
#include <ostream>

#include "cli/auswahl.hpp"
#include "cli/flags.hpp"
#include "cli/standard_kommandos.hpp"

namespace dervo::cli {

namespace {

// What a run prints on standard output is its result: when it cannot be written (a full disk, a closed
// pipe) the run has failed, however well the rest went.
Status ausgabeGeschrieben(std::ostream& aus, Status s) {
  if (!aus.flush() && s) return Fehlschlag("Die Ausgabe ließ sich nicht schreiben.");
  return s;
}

}  // namespace

void Command::bereiteLaufVor() {
  if (!hatEigenesFlag(*this, "help")) fuegeFlagHinzu(hilfeFlag(*this, &hilfeGewuenscht_));
  hilfeGewuenscht_ = false;
  versionGewuenscht_ = false;
  for (Flag& f : flags_) {
    f.gesetzt = false;
    if (f.liste != nullptr) f.liste->clear();
  }
  for (auto& kind : kinder_)
    kind->bereiteLaufVor();
}

Status Command::Ausfuehren(const Context& ctx, const std::vector<std::string>& args) {
  if (eltern_ != nullptr) return wurzelVon(*this).Ausfuehren(ctx, args);
  ctx_ = ctx;

  // A program's own command of the same name wins over the built-in one.
  auto fehlt = [this](std::string_view name) {
    return std::ranges::none_of(kinder_, [name](const auto& k) { return k->Name() == name; });
  };
  if (fehlt("help")) Hinzufuegen(hilfeKommando());
  for (auto [name, mitBeschreibung] : {std::pair{"__complete", true}, std::pair{"__completeNoDesc", false}}) {
    if (!fehlt(name)) continue;
    auto k = vervollstaendigungsKommando(name, mitBeschreibung);
    k->roheArgumente_ = true;
    Hinzufuegen(std::move(k));
  }
  if (!version.empty() && !hatEigenesFlag(*this, "version"))
    fuegeFlagHinzu(versionFlag(*this, &versionGewuenscht_));
  bereiteLaufVor();

  auto [gewaehlt, rest] = waehleKommando(*this, args);
  Command& c = *gewaehlt;
  const std::vector<std::string>& worte = rest;
  auto lauf = [&]() -> Status {
    if (c.roheArgumente_) return c.ausfuehren(c, worte);
    Result<Zerlegung> z = zerlegeWorte(c, worte, false);
    if (!z) return Fehlschlag(z.error());
    if (c.hilfeGewuenscht_) {
      c.SchreibeHilfe(c.Aus());
      return {};
    }
    if (versionGewuenscht_) {
      Aus() << Name() << " version " << version << '\n';
      return {};
    }
    if (!c.ausfuehren) {
      c.SchreibeHilfe(c.Aus());
      return {};
    }
    if (c.argumente) {
      if (Status s = c.argumente(c, z->argumente); !s) return s;
    }
    return c.ausfuehren(c, z->argumente);
  };
  // Version and help of the root go to the root's stream, the rest to the chosen command's.
  return ausgabeGeschrieben(Aus(), ausgabeGeschrieben(c.Aus(), lauf()));
}

}  // namespace dervo::cli
