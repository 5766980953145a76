// The command as a record and a tree node: flag registration, children, names, context and streams.
#include "cli/command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "base/quote.hpp"
#include "cli/flags.hpp"

namespace dervo::cli {

void Command::fuegeFlagHinzu(Flag f) {
  // Registering a name again replaces the earlier flag, so a command never shows one name twice.
  auto gleich = std::ranges::find(flags_, f.name, &Flag::name);
  if (gleich != flags_.end()) {
    *gleich = std::move(f);
  } else {
    flags_.push_back(std::move(f));
  }
}

namespace {

Flag textFlag(std::string name, char kurz, std::string* ziel, std::string vorgabe, std::string hilfe,
              bool vererbt, VervollstaendigungsFunc vorschlaege) {
  // The default is written into the target when the flag is registered. An unset flag therefore
  // leaves vorgabe in its target, and registering the same name again writes the new default.
  if (ziel != nullptr) *ziel = vorgabe;
  Flag f;
  f.name = std::move(name);
  f.kurz = kurz;
  f.hilfe = std::move(hilfe);
  f.vorgabe = std::move(vorgabe);
  f.text = ziel;
  f.vererbt = vererbt;
  f.vervollstaendigung = std::move(vorschlaege);
  return f;
}

Flag schalterFlag(std::string name, char kurz, bool* ziel, std::string hilfe, bool vererbt) {
  // A switch's target starts at false whenever the switch is registered.
  if (ziel != nullptr) *ziel = false;
  Flag f;
  f.name = std::move(name);
  f.kurz = kurz;
  f.art = FlagArt::Schalter;
  f.hilfe = std::move(hilfe);
  f.schalter = ziel;
  f.vererbt = vererbt;
  return f;
}

}  // namespace

void Command::TextFlag(std::string name, char kurz, std::string* ziel, std::string vorgabe, std::string hilfe,
                       VervollstaendigungsFunc vorschlaege) {
  fuegeFlagHinzu(textFlag(std::move(name), kurz, ziel, std::move(vorgabe), std::move(hilfe), false,
                          std::move(vorschlaege)));
}

void Command::SchalterFlag(std::string name, char kurz, bool* ziel, std::string hilfe) {
  fuegeFlagHinzu(schalterFlag(std::move(name), kurz, ziel, std::move(hilfe), false));
}

void Command::ListenFlag(std::string name, char kurz, std::vector<ListenWert>* ziel, std::string hilfe,
                         VervollstaendigungsFunc vorschlaege) {
  // A repeatable flag gets no single-string target, so its values go only to the list. Each value
  // is tagged with this flag's name, which keeps the order when several flags share one list.
  Flag f = textFlag(std::move(name), kurz, nullptr, "", std::move(hilfe), false, std::move(vorschlaege));
  f.liste = ziel;
  if (ziel != nullptr) ziel->clear();
  fuegeFlagHinzu(std::move(f));
}

void Command::VererbterTextFlag(std::string name, char kurz, std::string* ziel, std::string vorgabe,
                                std::string hilfe, VervollstaendigungsFunc vorschlaege) {
  fuegeFlagHinzu(textFlag(std::move(name), kurz, ziel, std::move(vorgabe), std::move(hilfe), true,
                          std::move(vorschlaege)));
}

void Command::VererbterSchalterFlag(std::string name, char kurz, bool* ziel, std::string hilfe) {
  fuegeFlagHinzu(schalterFlag(std::move(name), kurz, ziel, std::move(hilfe), true));
}

Status Command::RegistriereFlagVorschlaege(std::string_view flagName, VervollstaendigungsFunc f) {
  // findeFlag also returns an ancestor's persistent flag. The change is then made on the flag
  // object the ancestor owns, so it applies to every command that sees that flag.
  Flag* flag = findeFlag(*this, flagName);
  if (flag == nullptr) {
    return Fehlschlag(fmt::format("keine Option --{} für {}", flagName, quote(Pfad())));
  }
  flag->vervollstaendigung = std::move(f);
  return {};
}

bool Command::FlagGesetzt(std::string_view name) const {
  const Flag* f = findeFlag(*this, name);
  // A name that is not visible on this command counts as not set rather than as an error.
  return f != nullptr && f->gesetzt;
}

void Command::Hinzufuegen(std::unique_ptr<Command> kind) {
  // The parent link is set before ownership moves. Pfad, Aus, Err, Ctx and the flag lookup all
  // walk up through eltern_.
  kind->eltern_ = this;
  kinder_.push_back(std::move(kind));
}

void Command::HinzufuegenAlle(std::vector<std::unique_ptr<Command>> kinder) {
  for (auto& kind : kinder)
    Hinzufuegen(std::move(kind));
}

std::string Command::Name() const {
  // The name is usage up to its first blank: "login <server>" gives "login". A usage without a
  // blank is the name as a whole.
  return usage.substr(0, usage.find(' '));
}

std::string Command::Pfad() const {
  return eltern_ == nullptr ? Name() : eltern_->Pfad() + " " + Name();
}

const Command& Command::Wurzel() const {
  const Command* k = this;
  while (k->eltern_ != nullptr)
    k = k->eltern_;
  return *k;
}

const Context& Command::Ctx() const {
  const Command& wurzel = Wurzel();
  // Only the root stores a context, written by Ausfuehren. Before any run, or on a tree that never
  // ran, every command shares one static background context.
  if (wurzel.ctx_) return *wurzel.ctx_;
  static const Context hintergrund = Context::Background();
  return hintergrund;
}

void Command::SetzeAusgabe(std::ostream* aus, std::ostream* fehler) {
  aus_ = aus;
  fehler_ = fehler;
}

std::ostream& Command::Aus() const {
  // The nearest command with a stream set wins, so a stream set on the root serves the whole tree
  // unless a child sets its own.
  for (const Command* k = this; k != nullptr; k = k->eltern_) {
    if (k->aus_ != nullptr) return *k->aus_;
  }
  return std::cout;
}

std::ostream& Command::Err() const {
  for (const Command* k = this; k != nullptr; k = k->eltern_) {
    if (k->fehler_ != nullptr) return *k->fehler_;
  }
  return std::cerr;
}

}  // namespace dervo::cli
