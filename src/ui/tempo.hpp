// How fast a file's bytes leave and how long the rest will take: the rate over the last seconds, the time
// left at that rate, and how the end of a progress line says both.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace dervo::ui {

using Moment = std::chrono::steady_clock::time_point;
// The clock the displays read: steady_clock::now unless a test gives its own.
using UhrFunc = std::function<Moment()>;
// `uhr`, or steady_clock::now when it is empty.
[[nodiscard]] UhrFunc UhrOderStandard(UhrFunc uhr);

// The widest end of a progress line: "  1023,9 KB/s  noch 23:59:59".
inline constexpr std::size_t kTempoBreite = 28;

// "0:42", "59:59", "1:00:00", "23:59:59": minutes and seconds, from one hour on with the hours in front.
// Negative durations show as 0:00; from 24 hours on it stays at 23:59:59, the widest the line has room for.
[[nodiscard]] std::string FormatDauer(std::chrono::seconds dauer);

// The bytes of this run over the last 5 seconds, from samples of the running count.
class RateFenster {
 public:
  static constexpr std::chrono::seconds kFenster{5};

  // The count is 0 at `beginn`.
  explicit RateFenster(Moment beginn);
  // The count at `jetzt`. A time before the newest sample counts as that sample's time.
  void Messe(Moment jetzt, std::int64_t bytes);
  // Bytes per second from the newest sample back to the oldest one inside the window (or, when there is a
  // gap, the last one before it); none while all samples are of one moment. Never negative: bytes taken
  // back by failed attempts make a window without progress, not a negative rate.
  [[nodiscard]] std::optional<double> Rate() const;

 private:
  std::deque<std::pair<Moment, std::int64_t>> proben_;
};

// What the end of a progress line is made from.
struct TempoLage {
  std::chrono::milliseconds laeuft{0};  // since the display began
  std::chrono::milliseconds still{0};   // since a byte last left (since the beginning when none has)
  std::optional<double> rate;           // bytes per second; none: nothing to measure yet
  std::int64_t rest = 0;                // bytes still to send
};

// "  12,3 MB/s  noch 0:42": the rate right-aligned in a field of 11, the time left at that rate. The time
// reads "–:––" in the first 2 seconds, without a rate or at a rate of 0, and when the rest would take a day
// or more; with nothing left it is 0:00. After 10 seconds without a byte leaving: "  wartet seit 0:12"
// instead. Never wider than kTempoBreite; nothing is padded after the time.
[[nodiscard]] std::string TempoText(const TempoLage& lage);

}  // namespace dervo::ui
