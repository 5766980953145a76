/*
 * Runs one step on a jthread every kTakt until stopped. The wait is bound to the stop token, so
 * Stoppe wakes it at once. The stop is checked after each wait, so no step starts once it is
 * requested.
 */
#include "ui/taktgeber.hpp"

#include <condition_variable>
#include <mutex>

namespace dervo::ui {

Taktgeber::Taktgeber(std::function<void()> schritt)
    : faden_([schritt = std::move(schritt)](std::stop_token halt) {
        // Only the stop request wakes this wait early.
        std::mutex m;
        std::condition_variable_any wecker;
        std::unique_lock sperre(m);
        while (true) {
          wecker.wait_for(sperre, halt, kTakt, [] { return false; });
          if (halt.stop_requested()) return;
          schritt();
        }
      }) {}

void Taktgeber::Stoppe() {
  if (!faden_.joinable()) return;
  faden_.request_stop();
  faden_.join();
}

}  // namespace dervo::ui
