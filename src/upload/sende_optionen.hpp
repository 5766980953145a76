// How a push is sent, fixed for its whole run: the command layer fills it from its flags once and hands it
// to Sendung's constructors, which give it on to the Uploader. Nothing is set after construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "net/drossel.hpp"
#include "upload/verteilung.hpp"

namespace dervo::upload {

struct SendeOptionen {
  // Wait before the second attempt of a chunk, doubled before each further one; zero or less means 1 s.
  std::chrono::nanoseconds Backoff = std::chrono::seconds(1);
  // The shortest time between the starts of two saves of the state while chunks are sent.
  std::chrono::nanoseconds SicherungsAbstand = kSicherungsAbstand;
  // The bandwidth limit every chunk body draws from, retries included; none when null. One for the whole
  // run: the pushes of a resume share it.
  std::shared_ptr<net::Drossel> Grenze;
  // The rate the run was given, bytes per second; 0 for none, nullopt when the run said nothing. A new push
  // saves a rate in its state. A resumed push is sent at the rate its state saved unless the run gives one,
  // which then replaces the saved one in the state (0 removes it).
  std::optional<std::uint64_t> LimitRate;
  // How long an interrupted push is taken up again, counted from the first failure after the last accepted
  // chunk (Wiederholung); zero: it ends at the first interruption.
  std::chrono::seconds WiederholenFuer{0};
  // How the command layer shows the run (the upload layer prints nothing): no bars and no validity lines,
  // and the summary as a JSON line instead of the link.
  bool Quiet = false;
  bool Json = false;
};

}  // namespace dervo::upload
