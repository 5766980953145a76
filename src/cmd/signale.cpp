#include "cmd/signale.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/notaus.hpp"

namespace dervo::cmd {

namespace {

std::atomic<bool> sanft{false};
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
      // A second signal, or one before anything is worth saving, ends the program here and now.
      int erwartet = 0;
      if (sanft.load() && empfangen.compare_exchange_strong(erwartet, sig)) {
        wurzel.Abbrechen();
        continue;
      }
      NotausLoescheAlle();
      ::_exit(128 + sig);
    }
  }).detach();
}

void SetzeSanftesEnde(bool an) {
  sanft.store(an);
}

int EmpfangenesSignal() {
  return empfangen.load();
}

}  // namespace dervo::cmd
