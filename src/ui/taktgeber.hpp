// The timer of a display: a thread that calls one step every 100 ms until it is stopped.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dervo::ui {

class Taktgeber {
 public:
  static constexpr std::chrono::milliseconds kTakt{100};

  Taktgeber() = default;
  // Starts the thread; `schritt` runs on it, never after Stoppe has returned.
  explicit Taktgeber(std::function<void()> schritt);
  Taktgeber(Taktgeber&&) = default;
  Taktgeber& operator=(Taktgeber&&) = default;
  ~Taktgeber() { Stoppe(); }

  // Wakes the thread at once and waits for it to end. Idempotent; must not be called from a step.
  void Stoppe();

 private:
  std::jthread faden_;
};

}  // namespace dervo::ui
