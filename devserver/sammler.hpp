// Gathers the small pieces a request body arrives in into large writes. cpp-httplib hands a content reader
// 4 KiB at a time; one write(2) per piece caps the server far below what loopback carries.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dervo::devserver {

class Sammler {
 public:
  // `schreibe` takes one gathered block and says whether it was written.
  using Schreiber = std::function<bool(std::string_view)>;

  // Blocks hold `groesse` bytes (at least 1) except the last; the buffer is taken only once bytes come.
  Sammler(std::size_t groesse, Schreiber schreibe);

  // Appends `daten`, writing each block as it fills. False once a write has failed; nothing is written
  // after that.
  [[nodiscard]] bool fuege(std::string_view daten);
  // Writes what is left in the buffer.
  [[nodiscard]] bool leere();

 private:
  [[nodiscard]] bool schreibe(std::string_view block);

  std::size_t groesse_;
  Schreiber schreibe_;
  std::string puffer_;
  bool ok_ = true;
};

}  // namespace dervo::devserver
