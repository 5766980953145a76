/*
 * Turns byte counts and expiry times into short German texts. The one-argument FormatExpiry passes
 * the current time to the two-argument form, which holds all the rounding rules.
 */
#include "ui/format.hpp"

#include <fmt/format.h>

namespace dervo::ui {

std::string FormatSize(std::int64_t bytes) {
  // Example: 1536 bytes gives 1.5 and then "1,5 KB". The loop stops at TB, so very large sizes
  // show as more than 1024 TB.
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kEinheiten[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024;
  int i = 0;
  while (v >= 1024 && i < 3) {
    v /= 1024;
    ++i;
  }
  std::string text = fmt::format("{:.1f} {}", v, kEinheiten[i]);
  if (auto punkt = text.find('.'); punkt != std::string::npos) text[punkt] = ',';
  return text;
}

std::string FormatExpiry(const std::optional<Zeitpunkt>& ablauf) {
  return FormatExpiry(ablauf, Zeitpunkt::Jetzt());
}

std::string FormatExpiry(const std::optional<Zeitpunkt>& ablauf, const Zeitpunkt& jetzt) {
  using namespace std::chrono;
  if (!ablauf) return "unbegrenzt";
  nanoseconds d = Abstand(jetzt, *ablauf);
  if (d <= nanoseconds::zero()) return "abgelaufen";
  // Nearest whole minute, halves away from zero; d is positive here.
  std::int64_t m = d > nanoseconds::max() - seconds(30) ? duration_cast<minutes>(d).count()
                                                        : duration_cast<minutes>(d + seconds(30)).count();
  // m is at most 1 for anything under 90 seconds, since the minutes are rounded.
  if (m < 60) return m <= 1 ? "in weniger als einer Minute" : fmt::format("in {} Minuten", m);
  // Hours are rounded half up: 90 minutes give 2. From 48 hours on, days are rounded the same way:
  // 2850 minutes give h = 48 and then 2 days.
  std::int64_t h = (m + 30) / 60;
  if (h >= 48) return fmt::format("in {} Tagen", (h + 12) / 24);
  return h == 1 ? "in einer Stunde" : fmt::format("in {} Stunden", h);
}

}  // namespace dervo::ui
