/*
 * Collects the patterns of one source into a MusterListe and indexes them so that Letztes tests a
 * path against few patterns. Text from a .gitignore, a pattern file or an argument is split by
 * zerlegeZeilen, trimmed by schneideBlankAb and read by Muster::Lies. Every way of adding ends in
 * ordne, which rebuilds all the bit sets from scratch; Letztes depends on them matching muster_.
 * AusGitignore silently drops patterns that match nothing, while NimmArgument and NimmZeilen
 * refuse them with an UnbrauchbaresMuster error.
 */
#include "packen/muster_liste.hpp"

#include <fmt/format.h>

#include <bit>
#include <utility>

#include "base/quote.hpp"

namespace dervo::packen {

namespace {

// Drops trailing blanks (spaces only, not tabs) unless the last one is escaped; a backslash at the very
// end leaves the text as it is.
std::string_view schneideBlankAb(std::string_view s) {
  std::size_t erstesBlank = std::string_view::npos;  // of the blanks at the end so far
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (erstesBlank == std::string_view::npos) erstesBlank = i;
      continue;
    }
    if (s[i] == '\\' && ++i == s.size()) return s;
    erstesBlank = std::string_view::npos;
  }
  return s.substr(0, erstesBlank == std::string_view::npos ? s.size() : erstesBlank);
}

// Calls `nimm` with the pattern of every line that holds one, in order, and stops at its first false.
template <class F>
bool zerlegeZeilen(std::string_view inhalt, F&& nimm) {
  if (inhalt.starts_with("\xEF\xBB\xBF")) inhalt.remove_prefix(3);
  while (!inhalt.empty()) {
    const std::size_t ende = inhalt.find('\n');
    std::string_view zeile = inhalt.substr(0, ende);
    inhalt.remove_prefix(ende == std::string_view::npos ? inhalt.size() : ende + 1);
    // The "#" test sees the raw line, so "\#x" is a pattern; a line of "\r" alone or of blanks
    // passes here and reaches `nimm` empty.
    if (zeile.empty() || zeile.front() == '#') continue;
    if (zeile.ends_with('\r')) zeile.remove_suffix(1);
    if (const auto nul = zeile.find('\0'); nul != std::string_view::npos) zeile = zeile.substr(0, nul);
    if (!nimm(schneideBlankAb(zeile))) return false;
  }
  return true;
}

Error lehneAb(std::string_view muster) {
  return Error::MitNutzlast(fmt::format("Mit dem Muster {} kann ich nichts anfangen.", quote(muster)),
                            UnbrauchbaresMuster{std::string(muster)});
}

}  // namespace

MusterListe MusterListe::AusGitignore(std::string_view inhalt, std::string basis) {
  MusterListe liste;
  liste.basis_ = std::move(basis);
  (void)zerlegeZeilen(inhalt, [&](std::string_view text) {
    Muster m = Muster::Lies(text);
    if (m.Lesbar()) liste.muster_.push_back(std::move(m));
    return true;
  });
  liste.ordne();
  return liste;
}

Status MusterListe::NimmArgument(std::string_view argument) {
  Muster m = Muster::Lies(schneideBlankAb(argument));
  // The error quotes the argument as given, trailing blanks included.
  if (!m.Lesbar()) return Fehlschlag(lehneAb(argument));
  muster_.push_back(std::move(m));
  ordne();
  return {};
}

Status MusterListe::NimmZeilen(std::string_view inhalt) {
  std::vector<Muster> neu;
  std::string_view schlecht;
  // Patterns are gathered in `neu` first, so a bad line leaves muster_ as it was; `schlecht`
  // points into `inhalt`, which outlives its use.
  const bool gut = zerlegeZeilen(inhalt, [&](std::string_view text) {
    if (text.empty()) return true;
    Muster m = Muster::Lies(text);
    if (!m.Lesbar()) {
      schlecht = text;
      return false;
    }
    neu.push_back(std::move(m));
    return true;
  });
  if (!gut) return Fehlschlag(lehneAb(schlecht));
  for (Muster& m : neu)
    muster_.push_back(std::move(m));
  ordne();
  return {};
}

void MusterListe::ordne() {
  // One bit per pattern, rounded up to whole words: 65 patterns need 2 words.
  worte_ = (muster_.size() + 63) / 64;
  // Byte b's set takes words b*worte_ up to (b+1)*worte_-1.
  jeEndbyte_.assign(256 * worte_, 0);
  offen_.assign(worte_, 0);
  nurOrdner_.assign(worte_, 0);
  for (std::size_t i = 0; i < muster_.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const int endbyte = muster_[i].Endbyte();
    if (endbyte < 0) {
      offen_[i / 64] |= bit;
    } else {
      jeEndbyte_[static_cast<std::size_t>(endbyte) * worte_ + i / 64] |= bit;
    }
    if (muster_[i].NurOrdner()) nurOrdner_[i / 64] |= bit;
  }
}

const Muster* MusterListe::Letztes(std::string_view pfad, std::string_view name, bool istOrdner) const {
  // An empty path has no last byte to index by.
  if (muster_.empty() || pfad.empty()) return nullptr;
  // Tied patterns see the path below the list's folder; paths outside it are not theirs.
  std::string_view unten;
  // An empty basis means the root, where every path is below it. For basis "a/b", "a/b/c/d" gives
  // "c/d", while "a/bc" is not below it because of the "/" test.
  bool darunter = basis_.empty();
  if (darunter) {
    unten = pfad;
  } else if (pfad.size() > basis_.size() && pfad[basis_.size()] == '/' && pfad.starts_with(basis_)) {
    darunter = true;
    unten = pfad.substr(basis_.size() + 1);
  }
  // Only patterns whose fixed last byte equals the path's last byte, plus the open ones, can
  // match.
  const std::uint64_t* moeglich = &jeEndbyte_[static_cast<unsigned char>(pfad.back()) * worte_];
  // Words and bits are walked from the highest index down, so the first match is the last pattern
  // in list order, the one that decides. With "*.o" then "!keep.o", "keep.o" gets "!keep.o".
  for (std::size_t w = worte_; w-- > 0;) {
    std::uint64_t bits = (moeglich[w] | offen_[w]) & (istOrdner ? ~std::uint64_t{0} : ~nurOrdner_[w]);
    while (bits != 0) {
      const int i = 63 - std::countl_zero(bits);
      bits &= ~(std::uint64_t{1} << i);
      const Muster& m = muster_[w * 64 + static_cast<std::size_t>(i)];
      // A tied pattern cannot match a path outside its folder; untied ones still test the name.
      if (m.Verankert() && !darunter) continue;
      if (m.Passt(unten, name, istOrdner)) return &m;
    }
  }
  return nullptr;
}

}  // namespace dervo::packen
