// Helpers of the display tests that need a real standard error: a forked child whose standard error goes
// to a pseudo-terminal, a pipe, a file or the null device, with TERM as the test says.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/datei.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace dervo::testhilfe {

// Runs `arbeit` in a forked child whose standard error is `fd` (closed when fd is -1) and whose TERM is
// `term` (unset when null); returns the child's exit code.
inline int imKind(int fd, const std::function<int()>& arbeit, const char* term = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (fd < 0) {
      close(STDERR_FILENO);
    } else if (dup2(fd, STDERR_FILENO) < 0) {
      _exit(99);
    }
    if (term != nullptr) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    _exit(arbeit());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Where a child's standard error goes, and what arrived there.
class Ziel {
 public:
  enum Art { kPty, kPipe, kDatei, kNullGeraet, kGeschlossen };

  explicit Ziel(Art art) {
    if (art == kPty) {
      pty_.emplace();
    } else if (art == kPipe) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      lesen_ = Fd(p[0]);
      schreiben_ = Fd(p[1]);
    } else if (art == kDatei) {
      schreiben_ = Fd(open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      lesen_ = Fd(open((dir_ / "err").c_str(), O_RDONLY | O_CLOEXEC));
    } else if (art == kNullGeraet) {
      schreiben_ = Fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
  }

  // The descriptor for the child's standard error; -1 for a closed one.
  [[nodiscard]] int Nummer() const { return pty_ ? pty_->Slave() : schreiben_.Get(); }

  // What the child wrote; only after it ended.
  [[nodiscard]] std::string Gelesen() {
    if (pty_) {
      pty_->SchliesseSlave();
      return pty_->LiesAlles();
    }
    schreiben_.Reset();
    std::string text;
    char puffer[4096];
    ssize_t n;
    while (lesen_.Offen() && (n = read(lesen_.Get(), puffer, sizeof puffer)) > 0)
      text.append(puffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  TempDir dir_;
  std::optional<Pty> pty_;
  Fd lesen_, schreiben_;
};

// Where a bar or a status line is drawn on standard error: a terminal that is not dumb, without quiet.
struct ZeichenFall {
  Ziel::Art art;
  bool quiet;
  const char* term;
  bool zeichnet;
};
inline constexpr ZeichenFall kZeichenFaelle[] = {
    {Ziel::kPty, false, "xterm", true},   {Ziel::kPty, false, nullptr, true},
    {Ziel::kPty, true, "xterm", false},   {Ziel::kPty, false, "dumb", false},
    {Ziel::kPipe, false, "xterm", false}, {Ziel::kDatei, false, "xterm", false},
};

}  // namespace dervo::testhilfe
