/*
 * Converts between Zeitpunkt values and RFC 3339 text. A Zeitpunkt holds seconds counted from 1970
 * in UTC, nanoseconds, and the offset the time is shown with. Dates are computed from whole day
 * counts, and the C library is used only to look up the local offset for an instant. The formatter
 * adds the offset before splitting into date and time of day; the parser subtracts it after
 * counting the days.
 */
#include "base/zeit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace dervo {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t tageAusDatum(std::int64_t j, unsigned m, unsigned t) {
  // January and February count as the end of the previous year, so the leap day comes last. For
  // 2000-03-01: doy is 0 and era is 5, giving 5·146097 − 719468 = 11017.
  j -= m <= 2;
  // era rounds toward minus infinity for negative years, so yoe stays in 0–399.
  const std::int64_t era = (j >= 0 ? j : j - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(j - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void datumAusTagen(std::int64_t z, std::int64_t& j, unsigned& m, unsigned& t) {
  z += 719468;
  // The same downward rounding for days before year 0 keeps doe in 0–146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  t = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  j = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // In C++, −1/86400 gives 0, but floorDiv gives −1. So one second before 1970 lands on
  // 1969-12-31, and its rest of 86399 formats as 23:59:59.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int32_t lokalerVersatz(std::int64_t sekunden) {
  std::time_t t = static_cast<std::time_t>(sekunden);
  std::tm tm{};
  // If the local time cannot be found, the offset falls back to 0 (UTC).
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

bool istSchaltjahr(std::int64_t j) {
  return (j % 4 == 0 && j % 100 != 0) || j % 400 == 0;
}

unsigned tageImMonat(std::int64_t j, unsigned m) {
  static constexpr unsigned kTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && istSchaltjahr(j) ? 29 : kTage[m - 1];
}

}  // namespace

Zeitpunkt Zeitpunkt::Jetzt() {
  return AusSystemzeit(std::chrono::system_clock::now());
}

Zeitpunkt Zeitpunkt::AusSystemzeit(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Flooring keeps nanos non-negative: ns −1 gives s −1 and nanos 999999999.
  std::int64_t s = floorDiv(ns, 1'000'000'000);
  return Lokal(s, static_cast<std::int32_t>(ns - s * 1'000'000'000));
}

Zeitpunkt Zeitpunkt::Lokal(std::int64_t sekunden, std::int32_t nanos) {
  return Zeitpunkt{sekunden, nanos, lokalerVersatz(sekunden)};
}

Zeitpunkt Zeitpunkt::PlusSekunden(std::int64_t n) const {
  std::int64_t summe;
  // On overflow the sum saturates at the int64 limits instead of wrapping.
  if (__builtin_add_overflow(sekunden, n, &summe))
    summe = n > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return Lokal(summe, nanos);
}

std::int64_t BegrenzeLebensdauer(std::int64_t sekunden) {
  return std::clamp<std::int64_t>(sekunden, 0, kHoechsteLebensdauer);
}

std::chrono::nanoseconds Abstand(const Zeitpunkt& a, const Zeitpunkt& b) {
  // The largest count of whole seconds whose nanoseconds still fit in int64 after adding a
  // difference below one second; beyond it the result saturates.
  constexpr std::int64_t kGrenze = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  std::int64_t s = b.sekunden - a.sekunden;
  if (s > kGrenze) return std::chrono::nanoseconds::max();
  if (s < -kGrenze) return std::chrono::nanoseconds::min();
  return std::chrono::nanoseconds(s * 1'000'000'000 + (b.nanos - a.nanos));
}

std::string FormatRFC3339(const Zeitpunkt& zeit) {
  // An offset that "+hh:mm" cannot carry exactly (a day or more, or seconds in it) would give a text that
  // names another instant or that no reader accepts: such times are written in UTC.
  Zeitpunkt t = zeit;
  // For example, a versatz of 3630 (one hour and 30 seconds) is not a whole number of minutes, so
  // the time is written with Z.
  if (t.versatz % 60 != 0 || t.versatz >= 86400 || t.versatz <= -86400) t.versatz = 0;
  std::int64_t lokal = t.sekunden + t.versatz;
  std::int64_t tage = floorDiv(lokal, 86400);
  std::int64_t rest = lokal - tage * 86400;
  std::int64_t jahr;
  unsigned monat, tag;
  datumAusTagen(tage, jahr, monat, tag);
  // rest is always in 0–86399, so the hour is at most 23.
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", jahr, monat, tag, rest / 3600,
                                 (rest / 60) % 60, rest % 60);
  if (t.nanos != 0) {
    std::string bruch = fmt::format("{:09}", t.nanos);
    // Trailing zeros are trimmed: nanos 500000000 gives ".5".
    while (!bruch.empty() && bruch.back() == '0')
      bruch.pop_back();
    text += '.';
    text += bruch;
  }
  if (t.versatz == 0) {
    text += 'Z';
  } else {
    int v = t.versatz < 0 ? -t.versatz : t.versatz;
    // For example, a versatz of −19800 gives v = 19800, written as "-05:30".
    text += fmt::format("{}{:02}:{:02}", t.versatz < 0 ? '-' : '+', v / 3600, (v / 60) % 60);
  }
  return text;
}

Result<Zeitpunkt> ParseRFC3339(std::string_view text) {
  auto fehler = [&] { return Fehlschlag(fmt::format("ungültige Zeitangabe \"{}\"", text)); };
  std::size_t pos = 0;
  auto zahl = [&](std::size_t stellen, std::int64_t& wert) {
    // Reads exactly `stellen` digits with no sign and moves pos only on success.
    if (pos + stellen > text.size()) return false;
    wert = 0;
    for (std::size_t i = 0; i < stellen; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      wert = wert * 10 + (c - '0');
    }
    pos += stellen;
    return true;
  };
  auto zeichen = [&](char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  std::int64_t j, mo, t, h, mi, s;
  if (!zahl(4, j) || !zeichen('-') || !zahl(2, mo) || !zeichen('-') || !zahl(2, t) || !zeichen('T') ||
      !zahl(2, h) || !zeichen(':') || !zahl(2, mi) || !zeichen(':') || !zahl(2, s))
    return fehler();
  // The day is checked against the month's length, leap years included: 2023-02-29 is refused and
  // 2024-02-29 accepted.
  if (mo < 1 || mo > 12 || t < 1 || t > tageImMonat(j, static_cast<unsigned>(mo)) || h > 23 || mi > 59 ||
      s > 60)
    return fehler();
  // Second 60 of the very last minute would run on into the year 10000, which four digits cannot name.
  if (s == 60 && j == 9999 && mo == 12 && t == 31 && h == 23 && mi == 59) return fehler();
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t stellen = 0;
    std::int64_t wert = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but dropped, not rounded. ".25" gives 25, which is then
      // scaled by 10^7 to 250000000.
      if (stellen < 9) wert = wert * 10 + (text[pos] - '0');
      ++stellen, ++pos;
    }
    if (stellen == 0) return fehler();
    for (std::size_t i = stellen; i < 9; ++i)
      wert *= 10;
    nanos = static_cast<std::int32_t>(wert);
  }
  std::int32_t versatz = 0;
  if (zeichen('Z')) {
    versatz = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int vorzeichen = text[pos] == '-' ? -1 : 1;
    ++pos;
    std::int64_t vh, vm;
    // The offset hour may go up to 23 and the minute up to 59; "+05:30" gives 19800 seconds.
    if (!zahl(2, vh) || !zeichen(':') || !zahl(2, vm) || vh > 23 || vm > 59) return fehler();
    versatz = static_cast<std::int32_t>(vorzeichen * (vh * 3600 + vm * 60));
  } else {
    return fehler();
  }
  // Anything left after the offset makes the whole text invalid.
  if (pos != text.size()) return fehler();
  // Second 60 simply runs on into the next minute (a leap second has no instant of its own here).
  std::int64_t sekunden = tageAusDatum(j, static_cast<unsigned>(mo), static_cast<unsigned>(t)) * 86400 +
                          h * 3600 + mi * 60 + s - versatz;
  return Zeitpunkt{sekunden, nanos, versatz};
}

}  // namespace dervo
