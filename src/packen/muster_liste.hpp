// The patterns of one source (the command line, one .gitignore, .git/info/exclude) in their order, with the
// folder they are relative to. Within a source the last matching pattern decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "packen/muster.hpp"

namespace dervo::packen {

// Payload of the error for a pattern from the command line or a pattern file that cannot be read; its text
// is "Mit dem Muster %q kann ich nichts anfangen.".
struct UnbrauchbaresMuster {
  std::string muster;
};

class MusterListe {
 public:
  // An empty list for the root of the walk.
  MusterListe() = default;

  // The patterns of a .gitignore or .git/info/exclude in the folder `basis` (relative to the root of the
  // walk, "" for the root itself), read as git reads such a file: one pattern a line, a UTF-8 byte order
  // mark and a carriage return before the line end dropped, blank lines and lines beginning with "#"
  // skipped, trailing blanks dropped unless escaped. A pattern that cannot be read is left out, since it
  // would match nothing.
  [[nodiscard]] static MusterListe AusGitignore(std::string_view inhalt, std::string basis);

  // Appends a pattern given on the command line: taken as it is (a "#" is no comment), but for trailing
  // blanks, which are dropped unless escaped. One that cannot be read (Muster::Lesbar) is an error with
  // the payload UnbrauchbaresMuster.
  [[nodiscard]] Status NimmArgument(std::string_view argument);
  // Appends the patterns of a pattern file's content, lines read as AusGitignore reads them (a line of
  // blanks only is a blank line); one that cannot be read is an error as in NimmArgument, and then nothing
  // of the file is kept.
  [[nodiscard]] Status NimmZeilen(std::string_view inhalt);

  [[nodiscard]] bool Leer() const { return muster_.empty(); }
  [[nodiscard]] const std::vector<Muster>& Alle() const { return muster_; }
  [[nodiscard]] const std::string& Basis() const { return basis_; }

  // The last pattern that matches, negated or not; nullptr when none does. `pfad`: relative to the root of
  // the walk, without a trailing "/"; `name`: its last element; `istOrdner`: a folder, not a link to one.
  [[nodiscard]] const Muster* Letztes(std::string_view pfad, std::string_view name, bool istOrdner) const;

 private:
  // Which patterns can match a path at all, by the path's last byte and whether it is a folder, so that a
  // path is tested against a few patterns rather than all: bit i of word w stands for muster_[64 w + i].
  void ordne();

  std::string basis_;
  std::vector<Muster> muster_;
  std::size_t worte_ = 0;                 // words of 64 bits per set
  std::vector<std::uint64_t> jeEndbyte_;  // 256 sets: the patterns that need a path ending in that byte
  std::vector<std::uint64_t> offen_;      // the patterns that may match whatever the path ends with
  std::vector<std::uint64_t> nurOrdner_;  // the patterns that match folders only
};

}  // namespace dervo::packen
