// A bandwidth limit shared by every request that draws from it: bytes are handed out in small pieces, one
// after another in the order they were asked for, at the limit's pace. Request bodies draw from it through
// a wrapping source.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.hpp"
#include "base/error.hpp"
#include "net/koerper.hpp"

namespace dervo::net {

// The clock a Drossel reads and waits on. Tests give one they move by hand.
class DrosselUhr {
 public:
  using Zeitpunkt = std::chrono::steady_clock::time_point;
  virtual ~DrosselUhr() = default;
  [[nodiscard]] virtual Zeitpunkt Jetzt() = 0;
  // Waits until `bis`; false as soon as `ctx` ends, also when that happens before or during the wait.
  [[nodiscard]] virtual bool WarteBis(const Context& ctx, Zeitpunkt bis) = 0;
};

// The steady clock; its waits are waits on the context.
[[nodiscard]] std::shared_ptr<DrosselUhr> EchteUhr();

// The largest piece a Drossel grants: a piece is sent in an eighth of a second at most, so that four
// connections taking turns each move within half a second.
inline constexpr std::uint64_t kGroesstesStueck = 64 * 1024;

class Drossel {
 public:
  // `bytesProSekunde` below 1 counts as 1.
  explicit Drossel(std::uint64_t bytesProSekunde, std::shared_ptr<DrosselUhr> uhr = EchteUhr());
  Drossel(const Drossel&) = delete;
  Drossel& operator=(const Drossel&) = delete;

  [[nodiscard]] std::uint64_t Rate() const { return rate_; }
  // Bytes one grant covers at most: min(64 KiB, rate / 8), at least 1.
  [[nodiscard]] std::uint64_t Stueck() const { return stueck_; }

  // Returns once `bytes` may be sent. They are granted piece by piece; each piece waits behind every piece
  // asked for before it, by any thread, and a piece of n bytes holds the next one back by n / rate. Bytes
  // granted in any span of time T are therefore at most rate · T plus one piece. Fails with the context's
  // reason (ErrAbgebrochen or ErrFristAbgelaufen) as soon as it ends; the piece it waited for is given
  // back when no later one was asked for meanwhile.
  [[nodiscard]] Status Nimm(const Context& ctx, std::uint64_t bytes);

 private:
  [[nodiscard]] Status nimmStueck(const Context& ctx, std::uint64_t bytes);

  const std::uint64_t rate_;
  const std::uint64_t stueck_;
  const std::shared_ptr<DrosselUhr> uhr_;
  std::mutex mu_;
  // When the bytes granted so far have been sent at the rate: the earliest start of the next piece.
  DrosselUhr::Zeitpunkt frei_{};
};

// A body source that hands out `innen`'s bytes no faster than `drossel` allows: every read returns at most
// one piece, and returns only once the limit grants it. Fails with the context's reason when `ctx` ends
// while it waits.
[[nodiscard]] std::unique_ptr<Quelle> GedrosselteQuelle(std::unique_ptr<Quelle> innen, Drossel& drossel,
                                                        Context ctx);

// A body function whose bodies draw from `drossel` (each body anew, so repeated requests are limited too);
// without a limit (null) it is `koerper` itself.
[[nodiscard]] KoerperFunc Gedrosselt(KoerperFunc koerper, Drossel* drossel, Context ctx);

}  // namespace dervo::net
