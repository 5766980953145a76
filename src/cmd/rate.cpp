/*
 * Parses a bandwidth limit into bytes per second: an optional k, M or G suffix, in either case,
 * sets how many times the digits are multiplied by 1024.
 */
#include "cmd/rate.hpp"

#include "base/quote.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

Result<std::uint64_t> LeseRate(std::string_view text) {
  const auto unbrauchbar = [text] {
    return Fehlschlag(
        ui::Fehler(ui::kExitEingabe,
                   "Mit der Rate {} kann ich nichts anfangen. Erwartet werden Werte wie 500k, 2M "
                   "oder 1G (Bytes pro Sekunde).",
                   quote(text)));
  };
  std::string_view ziffern = text;
  int stufen = 0;  // powers of 1024
  if (!ziffern.empty()) {
    switch (ziffern.back()) {
      case 'k':
      case 'K':
        stufen = 1;
        break;
      case 'm':
      case 'M':
        stufen = 2;
        break;
      case 'g':
      case 'G':
        stufen = 3;
        break;
      default:
        break;
    }
    if (stufen > 0) ziffern.remove_suffix(1);
  }
  // An empty text, or a bare suffix like "k", leaves no digits and fails.
  if (ziffern.empty()) return unbrauchbar();
  std::uint64_t wert = 0;
  for (char c : ziffern) {
    if (c < '0' || c > '9') return unbrauchbar();
    // Each step checks for overflow, so a number beyond 64 bits fails instead of wrapping.
    if (__builtin_mul_overflow(wert, 10, &wert) || __builtin_add_overflow(wert, c - '0', &wert))
      return unbrauchbar();
  }
  // Example: "2M" gives digits 2 and two steps, so 2 × 1024 × 1024 = 2097152.
  for (int i = 0; i < stufen; ++i) {
    if (__builtin_mul_overflow(wert, 1024, &wert)) return unbrauchbar();
  }
  // A plain "500" fails here, while "1k" (exactly 1024) passes.
  if (wert < kKleinsteRate) return unbrauchbar();
  return wert;
}

}  // namespace dervo::cmd
