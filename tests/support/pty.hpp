// A pseudo-terminal for tests, and a runner that starts a program with its standard error on one: the
// program sees a terminal there (and draws its progress bars) while the test reads what it wrote.
// Header only, so that unit and end-to-end tests can use it without further sources.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/datei.hpp"
#include "support/prozess.hpp"

namespace dervo::testhilfe {

class Pty {
 public:
  // Opens a master and its slave in raw mode: bytes written to the slave arrive unchanged (no "\r" is
  // added before "\n"). Both ends are close-on-exec; a child gets the slave through dup2.
  Pty() {
    master_ = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.Offen() || grantpt(master_.Get()) != 0 || unlockpt(master_.Get()) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    char name[128];
    if (ptsname_r(master_.Get(), name, sizeof name) != 0) throw std::runtime_error("ptsname_r");
    slave_ = Fd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios t{};
    if (!slave_.Offen() || tcgetattr(slave_.Get(), &t) != 0) throw std::runtime_error("open pty slave");
    cfmakeraw(&t);
    if (tcsetattr(slave_.Get(), TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr");
  }

  [[nodiscard]] int Master() const { return master_.Get(); }
  // The size the terminal reports (TIOCGWINSZ), as a terminal window of that size would.
  void SetzeGroesse(unsigned short zeilen, unsigned short spalten) {
    winsize groesse{};
    groesse.ws_row = zeilen;
    groesse.ws_col = spalten;
    if (ioctl(master_.Get(), TIOCSWINSZ, &groesse) != 0) throw std::runtime_error("TIOCSWINSZ");
  }
  [[nodiscard]] int Slave() const { return slave_.Get(); }
  // The parent's copy must go once the child has its own, or the master never sees the end.
  void SchliesseSlave() { slave_.Reset(); }

  // Appends what the master has to `ziel`; false once every copy of the slave is closed and all was read
  // (the master then reports EIO).
  bool Lies(std::string& ziel) {
    char puffer[65536];
    ssize_t n = read(master_.Get(), puffer, sizeof puffer);
    if (n > 0) {
      ziel.append(puffer, static_cast<std::size_t>(n));
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  }

  // Everything until the slave is closed everywhere; call after SchliesseSlave.
  [[nodiscard]] std::string LiesAlles() {
    std::string text;
    while (Lies(text)) {
    }
    return text;
  }

 private:
  Fd master_, slave_;
};

// Runs `argv` (an absolute path first) with exactly the environment `umgebung`, `eingabe` on standard
// input, in `arbeitsordner` when not empty, standard output to a pipe and standard error on a fresh
// pseudo-terminal, and collects both and the exit code (128 + signal when killed). After `grenze` the
// program is killed. The terminal has `spalten` columns; with 0 it does not say. `mitlesen`, when given,
// sees standard error as it grows, after each read, so that a test can act on what was drawn.
inline Ergebnis FuehreMitPty(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& umgebung,
                             const std::string& eingabe = "", const std::string& arbeitsordner = "",
                             std::chrono::milliseconds grenze = std::chrono::seconds(60),
                             unsigned short spalten = 0,
                             const std::function<void(const std::string& err)>& mitlesen = {}) {
  Pty pty;
  if (spalten > 0) pty.SetzeGroesse(24, spalten);
  int ein[2], aus[2];
  if (pipe2(ein, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Fd einLesen(ein[0]), einSchreiben(ein[1]);
  if (pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Fd ausLesen(aus[0]), ausSchreiben(aus[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, einLesen.Get(), 0);
  posix_spawn_file_actions_adddup2(&fa, ausSchreiben.Get(), 1);
  posix_spawn_file_actions_adddup2(&fa, pty.Slave(), 2);
  if (!arbeitsordner.empty()) posix_spawn_file_actions_addchdir_np(&fa, arbeitsordner.c_str());
  const ExecListen liste(argv, umgebung);
  pid_t pid = -1;
  int r = posix_spawn(&pid, liste.args[0], &fa, nullptr, liste.args.data(), liste.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  einLesen.Reset();
  ausSchreiben.Reset();
  pty.SchliesseSlave();
  if (r != 0) throw std::runtime_error("posix_spawn " + argv[0]);
  // Small inputs fit into the pipe; the tests give nothing larger.
  if (!eingabe.empty()) (void)!write(einSchreiben.Get(), eingabe.data(), eingabe.size());
  einSchreiben.Reset();

  Ergebnis e;
  bool ausOffen = true, errOffen = true;
  auto ende = std::chrono::steady_clock::now() + grenze;
  while (ausOffen || errOffen) {
    if (std::chrono::steady_clock::now() > ende) {
      kill(pid, SIGKILL);
      ende = std::chrono::steady_clock::time_point::max();
    }
    pollfd fds[2] = {{ausOffen ? ausLesen.Get() : -1, POLLIN, 0}, {errOffen ? pty.Master() : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char puffer[65536];
      ssize_t n = read(ausLesen.Get(), puffer, sizeof puffer);
      if (n > 0) {
        e.aus.append(puffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ausOffen = false;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      errOffen = pty.Lies(e.err);
      if (mitlesen) mitlesen(e.err);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return e;
}

}  // namespace dervo::testhilfe
