/*
 * Resolves flag names and letters along the parent chain and splits a command's words into flag
 * values and positional arguments. zerlegeWorte hands each flag word to leseLangeOption or
 * leseKurzeOptionen. These look the flag up through findeFlag or findeKurzFlag and write it with
 * setzeWert, which marks it gesetzt. brauchtFolgewort applies the same reading rules without
 * writing anything, so command selection skips flag values exactly as parsing would consume them.
 */
#include "cli/flags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/quote.hpp"

namespace dervo::cli {

const Flag* findeFlag(const Command& c, std::string_view name) {
  for (const Command* k = &c; k != nullptr; k = k->Eltern()) {
    for (const Flag& f : k->EigeneFlags()) {
      // On ancestors only persistent flags count. Searching from c upward makes a nearer flag of
      // the same name shadow a farther one.
      if (f.name == name && (k == &c || f.vererbt)) return &f;
    }
  }
  return nullptr;
}

Flag* findeFlag(Command& c, std::string_view name) {
  return const_cast<Flag*>(findeFlag(std::as_const(c), name));
}

const Flag* findeKurzFlag(const Command& c, char kurz) {
  // 0 means "no short form", so it must never match the flags that have none.
  if (kurz == 0) return nullptr;
  for (const Command* k = &c; k != nullptr; k = k->Eltern()) {
    for (const Flag& f : k->EigeneFlags()) {
      if (f.kurz == kurz && (k == &c || f.vererbt)) return &f;
    }
  }
  return nullptr;
}

Flag* findeKurzFlag(Command& c, char kurz) {
  return const_cast<Flag*>(findeKurzFlag(std::as_const(c), kurz));
}

bool hatEigenesFlag(const Command& c, std::string_view name) {
  return std::ranges::find(c.EigeneFlags(), name, &Flag::name) != c.EigeneFlags().end();
}

std::vector<const Flag*> geerbteFlags(const Command& c) {
  std::vector<const Flag*> ergebnis;
  for (const Command* k = c.Eltern(); k != nullptr; k = k->Eltern()) {
    for (const Flag& f : k->EigeneFlags()) {
      // The identity check drops shadowed flags. If the root and a child both define a persistent
      // "server", a grandchild lists only the child's.
      if (f.vererbt && findeFlag(c, f.name) == &f) ergebnis.push_back(&f);
    }
  }
  return ergebnis;
}

namespace {

// A switch the framework adds itself; it takes its short letter only where no visible flag uses it.
Flag eingebauterSchalter(const Command& c, std::string name, char kurz, std::string hilfe, bool* ziel) {
  Flag f;
  f.name = std::move(name);
  // If the program already shows some flag as -h (or -v) on this command, the built-in one is
  // given no short letter at all.
  f.kurz = findeKurzFlag(c, kurz) == nullptr ? kurz : 0;
  f.art = FlagArt::Schalter;
  f.hilfe = std::move(hilfe);
  f.schalter = ziel;
  return f;
}

}  // namespace

Flag hilfeFlag(const Command& c, bool* ziel) {
  return eingebauterSchalter(c, "help", 'h', "Hilfe zu " + c.Name(), ziel);
}

Flag versionFlag(const Command& c, bool* ziel) {
  return eingebauterSchalter(c, "version", 'v', "Version von " + c.Name(), ziel);
}

std::optional<bool> leseSchalterWert(std::string_view s) {
  for (std::string_view w : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == w) return true;
  }
  for (std::string_view w : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == w) return false;
  }
  return std::nullopt;
}

bool brauchtFolgewort(const Command& c, std::string_view wort) {
  if (wort.starts_with("--")) {
    // "--server=x" carries its value in the same word.
    if (wort.find('=') != std::string_view::npos) return false;
    const Flag* f = findeFlag(c, wort.substr(2));
    return f != nullptr && f->art == FlagArt::Text;
  }
  // Short letters are read as a cluster. With q a switch and s a text flag, "-qs" ends on s and
  // takes the next word, while "-sx", "-q=false" and an unknown letter do not.
  for (std::size_t j = 1; j < wort.size(); ++j) {
    const Flag* f = findeKurzFlag(c, wort[j]);
    if (f == nullptr) return false;
    if (f->art == FlagArt::Text) return j + 1 == wort.size();
    if (j + 1 < wort.size() && wort[j + 1] == '=') return false;
  }
  return false;
}

namespace {

// `geschrieben` is the flag as the user wrote it ("--quiet" or "-q"), for the error text.
[[nodiscard]] Status setzeWert(Flag& f, std::string_view wert, std::string_view geschrieben) {
  if (f.art == FlagArt::Text) {
    if (f.text != nullptr) *f.text = wert;
    // Both targets are written when present; a list flag has no text target, so only its list
    // grows.
    if (f.liste != nullptr) f.liste->push_back({f.name, std::string(wert)});
  } else {
    std::optional<bool> b = leseSchalterWert(wert);
    if (!b) return Fehlschlag(fmt::format("ungültiger Wert {} für {}", quote(wert), geschrieben));
    if (f.schalter != nullptr) *f.schalter = *b;
  }
  // A switch value that cannot be read returns before this point, so the flag stays not set.
  f.gesetzt = true;
  return {};
}

[[nodiscard]] std::unexpected<Error> fehlenderWert(std::string_view geschrieben) {
  return Fehlschlag(fmt::format("Option {} braucht einen Wert", geschrieben));
}

// "--name", "--name=value"; the value of a text flag may also be the next word.
[[nodiscard]] Status leseLangeOption(Command& c, const std::vector<std::string>& worte, std::size_t& i,
                                     Zerlegung& z) {
  std::string_view rumpf = std::string_view(worte[i]).substr(2);
  std::size_t gleich = rumpf.find('=');
  std::string_view name = rumpf.substr(0, gleich);
  // "--=x" has an empty name; a bare "--" never reaches here because zerlegeWorte handles it
  // first.
  if (name.empty()) return Fehlschlag(fmt::format("ungültige Option: {}", worte[i]));
  std::string geschrieben = fmt::format("--{}", name);
  Flag* f = findeFlag(c, name);
  if (f == nullptr) return Fehlschlag(fmt::format("unbekannte Option: {}", geschrieben));
  // "--quiet=false" passes the text to leseSchalterWert; "--server=" sets an empty value.
  if (gleich != std::string_view::npos) return setzeWert(*f, rumpf.substr(gleich + 1), geschrieben);
  if (f->art == FlagArt::Schalter) return setzeWert(*f, "true", geschrieben);
  if (i + 1 >= worte.size()) {
    // The flag still waiting for its value is recorded for completion, and the missing value is
    // still reported as an error.
    z.offen = f;
    return fehlenderWert(geschrieben);
  }
  return setzeWert(*f, worte[++i], geschrieben);
}

// "-q", "-qb", "-s value", "-svalue", "-s=value", "-qs value", "-q=false".
[[nodiscard]] Status leseKurzeOptionen(Command& c, const std::vector<std::string>& worte, std::size_t& i,
                                       Zerlegung& z) {
  std::string_view wort = worte[i];
  for (std::size_t j = 1; j < wort.size(); ++j) {
    char k = wort[j];
    // Bytes from 0x80 up are never looked up as short letters.
    bool ascii = static_cast<unsigned char>(k) < 0x80;
    Flag* f = ascii ? findeKurzFlag(c, k) : nullptr;
    std::string geschrieben{'-', k};
    if (f == nullptr) {
      // A non-ASCII byte is part of a longer character: name the whole word rather than half of it.
      if (!ascii) return Fehlschlag(fmt::format("unbekannte Option: {}", wort));
      if (wort.size() == 2) return Fehlschlag(fmt::format("unbekannte Option: {}", geschrieben));
      return Fehlschlag(fmt::format("unbekannte Option: {} in {}", geschrieben, wort));
    }
    std::string_view rest = wort.substr(j + 1);
    if (f->art == FlagArt::Schalter) {
      // "-q=false": the rest of the word after '=' is the switch's value and ends the cluster.
      if (rest.starts_with('=')) return setzeWert(*f, rest.substr(1), geschrieben);
      if (auto s = setzeWert(*f, "true", geschrieben); !s) return s;
      continue;
    }
    // A text flag takes the rest of the word ("-svalue", "-s=value"), so letters after it are
    // never read as flags.
    if (!rest.empty()) return setzeWert(*f, rest.starts_with('=') ? rest.substr(1) : rest, geschrieben);
    if (i + 1 >= worte.size()) {
      z.offen = f;
      return fehlenderWert(geschrieben);
    }
    return setzeWert(*f, worte[++i], geschrieben);
  }
  return {};
}

}  // namespace

Result<Zerlegung> zerlegeWorte(Command& c, const std::vector<std::string>& worte, bool nachsichtig) {
  Zerlegung z;
  for (std::size_t i = 0; i < worte.size(); ++i) {
    const std::string& w = worte[i];
    // A lone "-" and any word not starting with '-' are positional, and so is every word after
    // "--".
    if (z.trenner || w.size() < 2 || w[0] != '-') {
      z.argumente.push_back(w);
      continue;
    }
    if (w == "--") {
      z.trenner = true;
      continue;
    }
    Status s = w[1] == '-' ? leseLangeOption(c, worte, i, z) : leseKurzeOptionen(c, worte, i, z);
    // In forgiving mode the error is dropped and parsing goes on; i has already moved past any
    // value word that was consumed.
    if (!s && !nachsichtig) return Fehlschlag(s.error());
  }
  return z;
}

}  // namespace dervo::cli
