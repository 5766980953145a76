/*
 * Reads a --retry-for span: a decimal number with the unit s, m or h as its last character, turned
 * into seconds. Every rejection gives the same exit-code-2 message, which quotes the text as
 * given.
 */
#include "cmd/dauer.hpp"

#include <cstdint>

#include "base/quote.hpp"
#include "ui/exit.hpp"

namespace dervo::cmd {

Result<std::chrono::seconds> LeseDauer(std::string_view text) {
  const auto unbrauchbar = [text] {
    return Fehlschlag(
        ui::Fehler(ui::kExitEingabe,
                   "Mit der Dauer {} kann ich nichts anfangen. Erwartet werden Werte wie 30s, 10m "
                   "oder 2h (höchstens 24h).",
                   quote(text)));
  };
  // At least one digit and the unit, so "s" alone fails.
  if (text.size() < 2) return unbrauchbar();
  std::int64_t einheit = 0;
  switch (text.back()) {
    case 's':
      einheit = 1;
      break;
    case 'm':
      einheit = 60;
      break;
    case 'h':
      einheit = 60 * 60;
      break;
    default:
      return unbrauchbar();
  }
  std::int64_t wert = 0;
  // Leading zeros are accepted, so "007m" is 7 × 60 = 420 seconds. A sign, a space or a second
  // unit fails at the first non-digit.
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return unbrauchbar();
    wert = wert * 10 + (c - '0');
    // Checked at every digit, so that no number of digits can overflow.
    if (wert * einheit > kLaengsteDauer.count()) return unbrauchbar();
  }
  // "0s" and "00h" pass the digit check but are rejected here, because the span must be positive.
  if (wert == 0) return unbrauchbar();
  return std::chrono::seconds(wert * einheit);
}

}  // namespace dervo::cmd
