/*
 * Builds the status-line texts for the slow phases of a push. Each text is a fixed German frame
 * around an outside name or cause. mitName strips control characters from that name and, when a
 * width is given, shortens only the name so that frame and name together fit.
 */
#include "ui/phasen.hpp"

#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/quote.hpp"
#include "ui/format.hpp"
#include "ui/progress.hpp"
#include "ui/tempo.hpp"

namespace dervo::ui {

namespace {

// `vorn`, the outside text `name` and `hinten`, the name shortened so that all fits into `breite`.
std::string mitName(std::string_view vorn, std::string_view name, std::string_view hinten,
                    std::size_t breite) {
  std::string sauber = OhneSteuerzeichen(name);
  if (breite > 0) {
    // The frame is counted in characters, not bytes, so the umlauts and "…" in it take one column
    // each.
    const std::size_t rahmen = ZeichenAnzahl(vorn) + ZeichenAnzahl(hinten);
    // At least the ellipsis stays, so that a shortened name still shows where it was.
    sauber = kuerze(sauber, breite > rahmen ? breite - rahmen : 1);
  }
  std::string text(vorn);
  text += sauber;
  text += hinten;
  return text;
}

}  // namespace

std::string TextPacken(std::string_view ordner, std::int64_t bytes, std::int64_t eintraege,
                       std::size_t breite) {
  // Example: "Packe fotos … 12,3 MB, 42 Einträge". Only "fotos" is shortened, never the numbers.
  return mitName("Packe ", ordner, fmt::format(" … {}, {} Einträge", FormatSize(bytes), eintraege), breite);
}

std::string TextPruefen(std::string_view datei, double prozent, std::size_t breite) {
  // A NaN fails the comparison and so becomes 0. The next line caps values above 100.
  if (!(prozent >= 0)) prozent = 0;  // NaN as well
  prozent = std::min(prozent, 100.0);
  return mitName("Prüfe ", datei, fmt::format(" … {:3.0f}%", prozent), breite);
}

std::string TextStandardeingabe(std::int64_t bytes) {
  return "Lese Standardeingabe … " + FormatSize(bytes);
}

std::string TextServerPrueft(std::string_view name, std::size_t breite) {
  return mitName("Der Server prüft ", name, " …", breite);
}

std::string TextNeuerVersuch(std::string_view ursache, std::chrono::seconds warten,
                             std::chrono::system_clock::time_point bis, std::size_t breite) {
  // Trailing dots and spaces are removed, so the ". " that follows in the frame does not double an
  // existing full stop.
  while (!ursache.empty() && (ursache.back() == '.' || ursache.back() == ' '))
    ursache.remove_suffix(1);
  return mitName("Verbindung unterbrochen: ", ursache,
                 fmt::format(". Neuer Versuch in {} (bis {}).", FormatDauer(warten), Uhrzeit(bis)), breite);
}

std::string Uhrzeit(std::chrono::system_clock::time_point zeitpunkt) {
  const time_t t = std::chrono::system_clock::to_time_t(zeitpunkt);
  tm lokal{};
  // If the time cannot be converted to local time, a placeholder stands in for the clock time.
  if (localtime_r(&t, &lokal) == nullptr) return "--:--";
  return fmt::format("{:02}:{:02}", lokal.tm_hour, lokal.tm_min);
}

}  // namespace dervo::ui
