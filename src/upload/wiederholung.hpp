// When an interrupted push is taken up again (--retry-for), and which interruptions qualify: rounds after
// waits of 5 s, doubling up to 60 s, for a time counted from the first failure; a round that got a chunk
// accepted starts that count anew.
#pragma once

#include <chrono>
#include <optional>

#include "base/error.hpp"

namespace dervo::upload {

inline constexpr std::chrono::seconds kErsteWartezeit{5};
inline constexpr std::chrono::seconds kLaengsteWartezeit{60};

// Whether an interruption may pass with time: a failure without an answer from the server, or an answer of
// 500 or more. Not: a refused token renewal (or no login), a file that is missing or changed, any refusal
// below 500, nor an error of this machine.
[[nodiscard]] bool Wiederholbar(const Error& fehler);

class Wiederholung {
 public:
  using Uhr = std::chrono::steady_clock;

  // `dauer` zero or less: nothing is tried again.
  explicit Wiederholung(std::chrono::seconds dauer) : dauer_(dauer) {}

  struct Pause {
    std::chrono::nanoseconds warten;  // until the next round
    Uhr::time_point ende;             // when the time is used up
  };
  // After a round that failed at `jetzt`; `angenommen`: a chunk was accepted in it. The wait before the
  // next round, never past the end of the time; nullopt once the time is used up.
  [[nodiscard]] std::optional<Pause> NachFehlschlag(Uhr::time_point jetzt, bool angenommen);

 private:
  const std::chrono::seconds dauer_;
  // The first failure since the last accepted chunk, once there was one. (Not an optional: GCC 12 at -O3
  // takes its value for uninitialised where it is read.)
  bool begonnen_ = false;
  Uhr::time_point beginn_{};
  std::chrono::seconds naechste_ = kErsteWartezeit;
};

}  // namespace dervo::upload
