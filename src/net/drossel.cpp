#include "net/drossel.hpp"

#include <algorithm>

namespace dervo::net {

namespace {

class Stetig final : public DrosselUhr {
 public:
  Zeitpunkt Jetzt() override { return std::chrono::steady_clock::now(); }
  bool WarteBis(const Context& ctx, Zeitpunkt bis) override {
    const Zeitpunkt jetzt = Jetzt();
    if (bis <= jetzt) return !ctx.Beendet();
    return ctx.Warte(bis - jetzt);
  }
};

// The time `bytes` take at `rate`, rounded up: the pace never runs ahead of the rate. A piece (at most
// 64 KiB) keeps bytes · 10⁹ far inside 64 bits.
std::chrono::nanoseconds dauer(std::uint64_t bytes, std::uint64_t rate) {
  const std::uint64_t ns = bytes * 1'000'000'000ULL;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns / rate + (ns % rate != 0 ? 1 : 0)));
}

class Gedrosselte final : public Quelle {
 public:
  Gedrosselte(std::unique_ptr<Quelle> innen, Drossel& drossel, Context ctx)
      : innen_(std::move(innen)), drossel_(drossel), ctx_(std::move(ctx)) {}

  Result<std::size_t> Lies(std::span<char> puffer) override {
    const std::size_t hoechstens =
        static_cast<std::size_t>(std::min<std::uint64_t>(puffer.size(), drossel_.Stueck()));
    // Read first, then wait for exactly what was read: a short read costs no more of the limit than it
    // sends.
    Result<std::size_t> n = innen_->Lies(puffer.first(hoechstens));
    if (!n || *n == 0) return n;
    if (Status s = drossel_.Nimm(ctx_, *n); !s) return Fehlschlag(s.error());
    return n;
  }

 private:
  std::unique_ptr<Quelle> innen_;
  Drossel& drossel_;
  Context ctx_;
};

}  // namespace

std::shared_ptr<DrosselUhr> EchteUhr() {
  return std::make_shared<Stetig>();
}

Drossel::Drossel(std::uint64_t bytesProSekunde, std::shared_ptr<DrosselUhr> uhr)
    : rate_(std::max<std::uint64_t>(bytesProSekunde, 1)),
      stueck_(std::clamp<std::uint64_t>(rate_ / 8, 1, kGroesstesStueck)),
      uhr_(uhr ? std::move(uhr) : EchteUhr()) {}

Status Drossel::Nimm(const Context& ctx, std::uint64_t bytes) {
  if (auto grund = ctx.Grund()) return Fehlschlag(*grund);
  while (bytes > 0) {
    const std::uint64_t n = std::min(bytes, stueck_);
    if (Status s = nimmStueck(ctx, n); !s) return s;
    bytes -= n;
  }
  return {};
}

Status Drossel::nimmStueck(const Context& ctx, std::uint64_t bytes) {
  DrosselUhr::Zeitpunkt start, ende;
  {
    std::lock_guard sperre(mu_);
    // After a pause the pace starts anew from now: unused time is not saved up for a burst.
    start = std::max(uhr_->Jetzt(), frei_);
    ende = start + dauer(bytes, rate_);
    frei_ = ende;
  }
  if (uhr_->WarteBis(ctx, start)) return {};
  {
    std::lock_guard sperre(mu_);
    if (frei_ == ende) frei_ = start;
  }
  return Fehlschlag(ctx.Grund().value_or(Error(ErrAbgebrochen)));
}

std::unique_ptr<Quelle> GedrosselteQuelle(std::unique_ptr<Quelle> innen, Drossel& drossel, Context ctx) {
  return std::make_unique<Gedrosselte>(std::move(innen), drossel, std::move(ctx));
}

KoerperFunc Gedrosselt(KoerperFunc koerper, Drossel* drossel, Context ctx) {
  if (drossel == nullptr || !koerper) return koerper;
  return [koerper = std::move(koerper), drossel, ctx = std::move(ctx)]() -> Result<Koerper> {
    Result<Koerper> k = koerper();
    if (k && k->quelle) k->quelle = GedrosselteQuelle(std::move(k->quelle), *drossel, ctx);
    return k;
  };
}

}  // namespace dervo::net
