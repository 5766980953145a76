// Aligned columns for terminal tables: each column as wide as its widest cell (in characters, not bytes)
// plus a padding; the last cell of a row is written without fill. Cells hold text from the server: every
// control character in them becomes "?", so no cell can end its row, shift a column or drive the terminal.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dervo::ui {

class Tabelle {
 public:
  explicit Tabelle(std::size_t abstand = 2) : abstand_(abstand) {}
  void Zeile(std::vector<std::string> zellen);
  // Writes all rows, each followed by a line feed; false when the stream failed.
  [[nodiscard]] bool Schreibe(std::ostream& aus) const;

 private:
  std::size_t abstand_;
  std::vector<std::vector<std::string>> zeilen_;
};

}  // namespace dervo::ui
