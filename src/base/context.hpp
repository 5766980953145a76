// Cancellation for operations that wait or transfer: a stop token plus an optional deadline.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/error.hpp"

namespace dervo {

// Reason of a context that was cancelled or whose deadline passed.
inline constexpr Sentinel ErrAbgebrochen{"abgebrochen"};
inline constexpr Sentinel ErrFristAbgelaufen{"Zeitlimit überschritten"};

class Context {
 public:
  using Uhr = std::chrono::steady_clock;

  // The background context: never cancelled, no deadline.
  [[nodiscard]] static Context Background();

  // A derived context that ends when this one ends or when Abbrechen() is called on it.
  [[nodiscard]] Context MitAbbruch() const;
  // A derived context that also ends at `frist` (the earlier of both deadlines counts).
  [[nodiscard]] Context MitFrist(Uhr::time_point frist) const;

  void Abbrechen() const;
  [[nodiscard]] bool Beendet() const;
  // ErrAbgebrochen or ErrFristAbgelaufen once ended, else nothing.
  [[nodiscard]] std::optional<Error> Grund() const;
  [[nodiscard]] std::optional<Uhr::time_point> Frist() const;
  [[nodiscard]] std::stop_token Token() const;

  // Waits `dauer`; false when the context ended before (or during) the wait.
  [[nodiscard]] bool Warte(std::chrono::nanoseconds dauer) const;

 private:
  struct Zustand;
  explicit Context(std::shared_ptr<Zustand> z) : z_(std::move(z)) {}
  std::shared_ptr<Zustand> z_;
};

}  // namespace dervo
