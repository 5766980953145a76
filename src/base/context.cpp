/*
 * Contexts are handles to one shared heap state, so copies see the same stop source and deadline.
 * A child gets its own state, inherits the parent's deadline and forwards the parent's stop
 * through a stop callback, so stopping a parent stops its children while stopping a child leaves
 * the parent alone. The deadline is checked against the steady clock at each query.
 */
#include "base/context.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace dervo {

struct Context::Zustand {
  std::stop_source quelle;
  std::optional<Uhr::time_point> frist;
  // Forwards the parent's stop to this context; lives as long as this context.
  std::unique_ptr<std::stop_callback<std::function<void()>>> weiterleitung;
};

Context Context::Background() {
  return Context(std::make_shared<Zustand>());
}

Context Context::MitAbbruch() const {
  auto kind = std::make_shared<Zustand>();
  kind->frist = z_->frist;
  std::stop_source ziel = kind->quelle;
  // If the parent is already stopped, std::stop_callback runs the lambda at once, so the child
  // starts stopped.
  kind->weiterleitung = std::make_unique<std::stop_callback<std::function<void()>>>(
      z_->quelle.get_token(), std::function<void()>([ziel]() mutable { ziel.request_stop(); }));
  return Context(std::move(kind));
}

Context Context::MitFrist(Uhr::time_point frist) const {
  Context kind = MitAbbruch();
  // The deadline only ever shortens: a parent deadline at 10 s and a frist at 20 s keep 10 s.
  if (!kind.z_->frist || frist < *kind.z_->frist) kind.z_->frist = frist;
  return kind;
}

void Context::Abbrechen() const {
  z_->quelle.request_stop();
}

bool Context::Beendet() const {
  return Grund().has_value();
}

std::optional<Error> Context::Grund() const {
  if (z_->quelle.stop_requested()) return ErrAbgebrochen;
  if (z_->frist && Uhr::now() >= *z_->frist) return ErrFristAbgelaufen;
  return std::nullopt;
}

std::optional<Context::Uhr::time_point> Context::Frist() const {
  return z_->frist;
}

std::stop_token Context::Token() const {
  return z_->quelle.get_token();
}

bool Context::Warte(std::chrono::nanoseconds dauer) const {
  auto bis = Uhr::now() + dauer;
  if (z_->frist && *z_->frist < bis) bis = *z_->frist;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  auto token = Token();
  // The predicate never holds, so the wait ends only at bis or when the token is stopped.
  cv.wait_until(lock, token, bis, [] { return false; });
  return !Beendet();
}

}  // namespace dervo
