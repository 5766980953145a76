// A signal's hard end, seen from outside: a child process (a copy of this one, with the same list of files
// in the making) takes the signal path and ends; what it removes is really gone. The list of this process is
// left as it was, so a test can go on.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/notaus.hpp"

namespace dervo::testhilfe {

// Runs `vorher` in the child, then one signal; returns what NotausSignal said (true: only cancelled).
inline bool SignalImKind(const std::function<void()>& vorher = {}, int signale = 1) {
  int fd[2];
  if (::pipe(fd) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fd[0]);
    if (vorher) vorher();
    char sanft = 0;
    for (int i = 0; i < signale; ++i)
      sanft = NotausSignal() ? 1 : 0;
    (void)::write(fd[1], &sanft, 1);
    ::_exit(0);
  }
  ::close(fd[1]);
  char sanft = 0;
  const bool gelesen = ::read(fd[0], &sanft, 1) == 1;
  ::close(fd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return gelesen && sanft == 1;
}

}  // namespace dervo::testhilfe
