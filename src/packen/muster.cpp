// The steps and shortcuts are git's, so that results agree where its shortcuts decide them: a tied pattern
// compares its literal start first and hands only the rest to the wildcard matcher, whose `**` then counts
// as standing after a slash ("foo**/bar" matches "foo/x/bar"); an untied one is tested against the last
// path element without the folder rules of `*`.
#include "packen/muster.hpp"

#include "packen/platzhalter.hpp"

namespace dervo::packen {

namespace {

// Length of the start of `s` before its first wildcard or backslash.
std::size_t zaehleLiteralenAnfang(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] != '*' && s[i] != '?' && s[i] != '[' && s[i] != '\\')
    ++i;
  return i;
}

}  // namespace

Muster Muster::Lies(std::string_view text) {
  // A pattern ends at a NUL byte, as it does for git.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  Muster m;
  m.text_ = text;
  std::string_view k = text;
  if (k.starts_with('!')) {
    m.negiert_ = true;
    k.remove_prefix(1);
  }
  if (k.ends_with('/')) {
    m.nurOrdner_ = true;
    k.remove_suffix(1);
  }
  m.verankert_ = k.find('/') != std::string_view::npos;
  if (k.starts_with('/')) k.remove_prefix(1);
  m.koerper_ = k;
  m.anfang_ = zaehleLiteralenAnfang(k);
  m.lesbar_ = !k.empty() && PlatzhalterLesbar(k);
  std::string_view ende;
  if (m.anfang_ == k.size()) {
    m.art_ = Art::Wort;
    ende = k;
  } else if (!m.verankert_ && k.front() == '*' && zaehleLiteralenAnfang(k.substr(1)) == k.size() - 1) {
    m.art_ = Art::Endung;
    ende = k.substr(1);
  } else {
    m.art_ = Art::Platzhalter;
    if (m.lesbar_) m.ende_ = LiteralesEnde(m.verankert_ ? k.substr(m.anfang_) : k);
    ende = m.ende_;
  }
  if (!ende.empty()) m.endbyte_ = static_cast<unsigned char>(ende.back());
  return m;
}

bool Muster::Passt(std::string_view pfad, std::string_view name, bool istOrdner) const {
  if (!lesbar_ || (nurOrdner_ && !istOrdner)) return false;
  return verankert_ ? passtPfad(pfad) : passtName(name);
}

bool Muster::passtName(std::string_view name) const {
  const std::string_view k = koerper_;
  switch (art_) {
    case Art::Wort:
      return name == k;
    case Art::Endung:
      return name.ends_with(k.substr(1));
    case Art::Platzhalter:
      break;
  }
  if (!name.starts_with(k.substr(0, anfang_)) || !name.ends_with(ende_)) return false;
  return PasstPlatzhalter(k, name, false);
}

bool Muster::passtPfad(std::string_view pfad) const {
  const std::string_view k = koerper_;
  if (!pfad.starts_with(k.substr(0, anfang_))) return false;
  if (art_ == Art::Wort) return pfad.size() == anfang_;
  const std::string_view rest = pfad.substr(anfang_);
  if (!rest.ends_with(ende_)) return false;
  return PasstPlatzhalter(k.substr(anfang_), rest, true);
}

}  // namespace dervo::packen
