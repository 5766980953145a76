// The matcher follows the algorithm git uses for its ignore patterns step by step. Where a `*` cannot go on,
// it gives up the whole match (no later position could help) or goes back only as far as the last `**`;
// the answers stay those of plain backtracking, but "*a*a*a*a…" against a long text no longer takes
// exponential time.
// Positions past the end read as 0, as the terminating NUL does in C strings; neither side holds a NUL.
#include "packen/platzhalter.hpp"

#include <cstddef>

namespace dervo::packen {

namespace {

enum class Ausgang { Treffer, KeinTreffer, AbbruchAlle, AbbruchBisSternStern };
enum class Klasse { Enthalten, NichtEnthalten, Kaputt };

unsigned char liesZeichen(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool istSonderzeichen(unsigned char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

bool istZiffer(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool istKlein(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
bool istGross(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
bool istSichtbar(unsigned char c) {
  return c > ' ' && c < 0x7f;
}

// Whether `c` belongs to the set [:name:]; none when the name is unknown. ASCII only; "space" is git's:
// blank, tab, newline and carriage return, no vertical tab or form feed.
int gehoertZuMenge(std::string_view name, unsigned char c) {
  const bool alpha = istKlein(c) || istGross(c);
  if (name == "alnum") return alpha || istZiffer(c);
  if (name == "alpha") return alpha;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < ' ' || c == 0x7f;
  if (name == "digit") return istZiffer(c);
  if (name == "graph") return istSichtbar(c);
  if (name == "lower") return istKlein(c);
  if (name == "print") return istSichtbar(c) || c == ' ';
  if (name == "punct") return istSichtbar(c) && !alpha && !istZiffer(c);
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return istGross(c);
  if (name == "xdigit") return istZiffer(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return -1;
}

// The class `[…]` that starts at `p`, tested with `t`; on return `p` stands on its closing `]`. A `]` right
// after the opening (or after its `!`) belongs to the set; "[:" without a closing ":]" is an ordinary `[`.
Klasse pruefeKlasse(std::string_view m, std::size_t& p, unsigned char t) {
  unsigned char c = liesZeichen(m, ++p);
  if (c == '^') c = '!';
  const bool negiert = c == '!';
  if (negiert) c = liesZeichen(m, ++p);
  unsigned char vorher = 0;
  bool drin = false;
  do {
    if (c == 0) return Klasse::Kaputt;
    if (c == '\\') {
      c = liesZeichen(m, ++p);
      if (c == 0) return Klasse::Kaputt;
      if (t == c) drin = true;
    } else if (c == '-' && vorher != 0 && liesZeichen(m, p + 1) != 0 && liesZeichen(m, p + 1) != ']') {
      c = liesZeichen(m, ++p);
      if (c == '\\') {
        c = liesZeichen(m, ++p);
        if (c == 0) return Klasse::Kaputt;
      }
      if (t <= c && t >= vorher) drin = true;
      c = 0;  // a range's end starts no new range
    } else if (c == '[' && liesZeichen(m, p + 1) == ':') {
      const std::size_t anfang = p + 2;
      for (p = anfang; (c = liesZeichen(m, p)) != 0 && c != ']'; ++p) {
      }
      if (c == 0) return Klasse::Kaputt;
      if (p == anfang || m[p - 1] != ':') {
        p = anfang - 2;
        c = '[';
        if (t == c) drin = true;
        continue;
      }
      const int ja = gehoertZuMenge(m.substr(anfang, p - anfang - 1), t);
      if (ja < 0) return Klasse::Kaputt;
      if (ja == 1) drin = true;
      c = 0;
    } else if (t == c) {
      drin = true;
    }
  } while (vorher = c, (c = liesZeichen(m, ++p)) != ']');
  return drin != negiert ? Klasse::Enthalten : Klasse::NichtEnthalten;
}

// `m` from `p` against `t` from `x`; `anfang` is where this attempt's pattern begins (a `**` there counts as
// standing after a slash).
Ausgang vergleiche(std::string_view m, std::size_t p, std::string_view t, std::size_t x, bool pfadweise) {
  const std::size_t anfang = p;
  for (unsigned char c; (c = liesZeichen(m, p)) != 0; ++x, ++p) {
    unsigned char tc = liesZeichen(t, x);
    if (tc == 0 && c != '*') return Ausgang::AbbruchAlle;
    switch (c) {
      case '\\':
        c = liesZeichen(m, ++p);
        [[fallthrough]];
      default:
        if (tc != c) return Ausgang::KeinTreffer;
        continue;
      case '?':
        if (pfadweise && tc == '/') return Ausgang::KeinTreffer;
        continue;
      case '[': {
        const Klasse k = pruefeKlasse(m, p, tc);
        if (k == Klasse::Kaputt) return Ausgang::AbbruchAlle;
        if (k == Klasse::NichtEnthalten || (pfadweise && tc == '/')) return Ausgang::KeinTreffer;
        continue;
      }
      case '*':
        break;
    }

    bool ueberOrdner;  // whether this star may match "/"
    if (liesZeichen(m, ++p) == '*') {
      const std::size_t erster = p - 1;
      while (liesZeichen(m, ++p) == '*') {
      }
      const unsigned char n = liesZeichen(m, p);
      if (!pfadweise) {
        ueberOrdner = true;
      } else if ((erster == anfang || m[erster - 1] == '/') &&
                 (n == 0 || n == '/' || (n == '\\' && liesZeichen(m, p + 1) == '/'))) {
        // "**/" may also stand for no folder at all: "a/**/b" matches "a/b".
        if (n == '/' && vergleiche(m, p + 1, t, x, pfadweise) == Ausgang::Treffer) return Ausgang::Treffer;
        ueberOrdner = true;
      } else {
        ueberOrdner = false;
      }
    } else {
      ueberOrdner = !pfadweise;
    }

    const unsigned char n = liesZeichen(m, p);
    if (n == 0) {
      if (!ueberOrdner && t.find('/', x) != std::string_view::npos) return Ausgang::AbbruchBisSternStern;
      return Ausgang::Treffer;
    }
    if (!ueberOrdner && n == '/') {
      // One star before a slash takes the rest of this path element; the loop then steps over both slashes.
      const std::size_t schraeg = t.find('/', x);
      if (schraeg == std::string_view::npos) return Ausgang::AbbruchAlle;
      x = schraeg;
      continue;
    }
    for (;;) {
      if (tc == 0) break;
      if (!istSonderzeichen(n)) {
        // A literal after the star: what lies before its next occurrence belongs to the star.
        while ((tc = liesZeichen(t, x)) != 0 && (ueberOrdner || tc != '/')) {
          if (tc == n) break;
          ++x;
        }
        if (tc != n) return ueberOrdner ? Ausgang::AbbruchAlle : Ausgang::AbbruchBisSternStern;
      }
      const Ausgang a = vergleiche(m, p, t, x, pfadweise);
      if (a != Ausgang::KeinTreffer) {
        if (!ueberOrdner || a != Ausgang::AbbruchBisSternStern) return a;
      } else if (!ueberOrdner && tc == '/') {
        return Ausgang::AbbruchBisSternStern;
      }
      tc = liesZeichen(t, ++x);
    }
    return Ausgang::AbbruchAlle;
  }
  return x < t.size() ? Ausgang::KeinTreffer : Ausgang::Treffer;
}

}  // namespace

bool PasstPlatzhalter(std::string_view muster, std::string_view text, bool pfadweise) {
  return vergleiche(muster, 0, text, 0, pfadweise) == Ausgang::Treffer;
}

bool PlatzhalterLesbar(std::string_view muster) {
  for (std::size_t p = 0; p < muster.size(); ++p) {
    if (muster[p] == '\\') {
      if (++p == muster.size()) return false;
    } else if (muster[p] == '[') {
      if (pruefeKlasse(muster, p, 0) == Klasse::Kaputt) return false;
    }
  }
  return true;
}

std::string LiteralesEnde(std::string_view muster) {
  std::string ende;
  for (std::size_t p = 0; p < muster.size(); ++p) {
    const char c = muster[p];
    if (c == '\\') {
      if (++p < muster.size()) ende += muster[p];
    } else if (c == '?') {
      ende.clear();
    } else if (c == '[') {
      ende.clear();
      if (pruefeKlasse(muster, p, 0) == Klasse::Kaputt) return ende;
    } else if (c == '*') {
      ende.clear();
      std::size_t sterne = 1;
      for (; p + 1 < muster.size() && muster[p + 1] == '*'; ++p)
        ++sterne;
      if (sterne > 1 && p + 1 < muster.size() && muster[p + 1] == '/') ++p;
    } else {
      ende += c;
    }
  }
  return ende;
}

}  // namespace dervo::packen
