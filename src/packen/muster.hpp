// One exclude pattern as gitignore(5) defines it, read once and prepared so that testing a path costs a
// comparison or two in the common cases (a plain name, "*.o", a path with a literal start).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dervo::packen {

class Muster {
 public:
  // Reads one pattern as it stands after the line rules of its source (comments, blank lines and trailing
  // blanks are the reader's business): a leading "!" re-includes, a trailing "/" limits it to folders, a "/"
  // at the start or in the middle ties it to the folder of its source. Never fails: a malformed pattern is
  // kept, matches nothing (as in git) and says so through Lesbar().
  [[nodiscard]] static Muster Lies(std::string_view text);

  // False when the pattern can match nothing: it is malformed (an unclosed "[", an unknown [:name:], a
  // backslash at the end) or empty ("", "!", "/").
  [[nodiscard]] bool Lesbar() const { return lesbar_; }
  [[nodiscard]] bool Negiert() const { return negiert_; }
  [[nodiscard]] bool NurOrdner() const { return nurOrdner_; }
  // Tied to its source's folder: tested against the whole path below that folder, else against the last
  // element of the path at any depth.
  [[nodiscard]] bool Verankert() const { return verankert_; }
  // The text it was read from.
  [[nodiscard]] const std::string& Text() const { return text_; }
  // The byte every path it matches ends with (0–255), or -1 when that is not fixed.
  [[nodiscard]] int Endbyte() const { return endbyte_; }

  // Whether the pattern matches (negated or not). `pfad`: the path below the source's folder, without a
  // trailing "/"; `name`: its last element; `istOrdner`: a folder (a link to one is no folder).
  [[nodiscard]] bool Passt(std::string_view pfad, std::string_view name, bool istOrdner) const;

 private:
  enum class Art : unsigned char {
    Wort,    // no wildcard: equal or not
    Endung,  // "*" and a literal rest, as "*.o": a name that ends so (last elements only)
    Platzhalter
  };
  [[nodiscard]] bool passtName(std::string_view name) const;
  [[nodiscard]] bool passtPfad(std::string_view pfad) const;

  std::string text_;
  std::string koerper_;     // without "!", the trailing "/" and, when tied, a leading "/"
  std::string ende_;        // the literal text that every matching text ends with (may be empty)
  std::size_t anfang_ = 0;  // length of the literal start of koerper_ (up to its first wildcard or "\")
  int endbyte_ = -1;
  Art art_ = Art::Wort;
  bool lesbar_ = false;
  bool negiert_ = false;
  bool nurOrdner_ = false;
  bool verankert_ = false;
};

}  // namespace dervo::packen
