#include "ui/tempo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/quote.hpp"
#include "ui/format.hpp"

namespace dervo::ui {

namespace {

using namespace std::chrono_literals;

constexpr auto kAnfang = 2s;       // the time left is a guess before this
constexpr auto kStillstand = 10s;  // "wartet seit" from here on
constexpr std::int64_t kTag = 24 * 60 * 60;
constexpr std::size_t kRatenBreite = 11;  // "1023,9 KB/s"
// Faster than this no transfer goes; it keeps the rate's text inside its field.
constexpr double kHoechsteRate = 1e15;

}  // namespace

UhrFunc UhrOderStandard(UhrFunc uhr) {
  if (uhr) return uhr;
  return [] { return std::chrono::steady_clock::now(); };
}

std::string FormatDauer(std::chrono::seconds dauer) {
  const std::int64_t s = std::clamp<std::int64_t>(dauer.count(), 0, kTag - 1);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

RateFenster::RateFenster(Moment beginn) {
  proben_.emplace_back(beginn, 0);
}

void RateFenster::Messe(Moment jetzt, std::int64_t bytes) {
  jetzt = std::max(jetzt, proben_.back().first);
  if (jetzt == proben_.back().first && proben_.size() > 1) {
    proben_.back().second = bytes;
  } else {
    proben_.emplace_back(jetzt, bytes);
  }
  // The oldest sample kept is the last one at or before the window's start, so that the window is covered.
  while (proben_.size() > 2 && proben_[1].first <= jetzt - kFenster)
    proben_.pop_front();
}

std::optional<double> RateFenster::Rate() const {
  const auto& [von, alt] = proben_.front();
  const auto& [bis, neu] = proben_.back();
  const std::chrono::duration<double> dauer = bis - von;
  if (dauer.count() <= 0) return std::nullopt;
  return std::max(0.0, (static_cast<double>(neu) - static_cast<double>(alt)) / dauer.count());
}

std::string TempoText(const TempoLage& lage) {
  if (lage.still >= kStillstand)
    return "  wartet seit " + FormatDauer(std::chrono::floor<std::chrono::seconds>(lage.still));
  std::string rate;
  if (lage.rate) {
    const double r = std::clamp(*lage.rate, 0.0, kHoechsteRate);
    rate = FormatSize(std::llround(r)) + "/s";
  }
  std::string zeit = "–:––";
  if (lage.rest <= 0) {
    zeit = "0:00";
  } else if (lage.laeuft >= kAnfang && lage.rate && *lage.rate > 0) {
    const double sekunden = std::ceil(static_cast<double>(lage.rest) / *lage.rate);
    if (sekunden < kTag) zeit = FormatDauer(std::chrono::seconds(static_cast<std::int64_t>(sekunden)));
  }
  const std::size_t breite = ZeichenAnzahl(rate);
  return "  " + std::string(breite < kRatenBreite ? kRatenBreite - breite : 0, ' ') + rate + "  noch " + zeit;
}

}  // namespace dervo::ui
