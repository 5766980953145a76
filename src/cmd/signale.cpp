/*
 * Takes the ending signals on one detached thread with sigwait instead of a handler, and keeps the
 * signal that only cancelled the run for EmpfangenesSignal.
 */
#include "cmd/signale.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/notaus.hpp"

namespace dervo::cmd {

namespace {

std::atomic<int> empfangen{0};

sigset_t beendende() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  return s;
}

}  // namespace

void StarteSignalFaden(const Context& wurzel) {
  sigset_t signale = beendende();
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  std::thread([wurzel, signale] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signale, &sig) != 0) continue;
      // Before NotausSignal holds, _exit ends the process at once, e.g. with 130 for SIGINT; after
      // it, each signal cancels wurzel.
      if (NotausSignal()) {
        empfangen.store(sig);
        wurzel.Abbrechen();
        continue;
      }
      ::_exit(128 + sig);
    }
  }).detach();
}

int EmpfangenesSignal() {
  return empfangen.load();
}

}  // namespace dervo::cmd
