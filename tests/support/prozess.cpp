/*
 * Starts a child process through posix_spawn with pipes on its standard input, output and error. A
 * separate thread feeds the input while the parent gathers output and error. lies polls both read
 * ends in 100 ms steps and appends to aus_ and err_, closing each end when it reads nothing more.
 * The waiting methods loop over lies until a text appears, time runs out or both ends are closed.
 * Warte reaps the child and records its exit code in code_, which the destructor and Signal check
 * so that a reaped pid is not signalled again.
 */
#include "support/prozess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace dervo::testhilfe {

Prozess::Prozess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& umgebung,
                 const std::string& eingabe, const std::string& arbeitsordner) {
  // Each pair is O_CLOEXEC so the child keeps only the three ends that the file actions dup2 onto
  // 0, 1 and 2; dup2 clears the flag on those copies.
  int ein[2], aus[2], err[2];
  if (pipe2(ein, O_CLOEXEC) != 0 || pipe2(aus, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ein[0], 0);
  posix_spawn_file_actions_adddup2(&fa, aus[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!arbeitsordner.empty()) posix_spawn_file_actions_addchdir_np(&fa, arbeitsordner.c_str());
  const ExecListen liste(argv, umgebung);
  int r = posix_spawn(&pid_, liste.args[0], &fa, nullptr, liste.args.data(), liste.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends at once; otherwise its own copies of the write ends of aus
  // and err would stay open and the reads would never see end of file.
  close(ein[0]);
  close(aus[1]);
  close(err[1]);
  if (r != 0) throw std::runtime_error("posix_spawn " + argv[0]);
  // Written beside the reading of the output, so that an input larger than the pipe never blocks the test; a
  // child that stops reading ends the writing (SIGPIPE is blocked in the writing thread, write says EPIPE).
  schreiber_ = std::thread([fd = ein[1], daten = eingabe] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (std::size_t geschrieben = 0; geschrieben < daten.size();) {
      ssize_t n = write(fd, daten.data() + geschrieben, daten.size() - geschrieben);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      geschrieben += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  ausFd_ = aus[0];
  errFd_ = err[0];
}

Prozess::~Prozess() {
  if (!code_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (schreiber_.joinable()) schreiber_.join();
  if (ausFd_ >= 0) close(ausFd_);
  if (errFd_ >= 0) close(errFd_);
}

// Returns false only when both ends are already closed; a poll timeout or error still returns
// true, so callers keep track of time themselves. A read of zero or less closes that end and sets
// it to -1, which poll then skips.
bool Prozess::lies(int timeoutMs) {
  pollfd fds[2] = {{ausFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  int offen = (ausFd_ >= 0) + (errFd_ >= 0);
  if (offen == 0) return false;
  if (poll(fds, 2, timeoutMs) <= 0) return true;
  char puffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = read(fds[i].fd, puffer, sizeof puffer);
    int& fd = i == 0 ? ausFd_ : errFd_;
    if (n <= 0) {
      close(fd);
      fd = -1;
    } else {
      (i == 0 ? aus_ : err_).append(puffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool Prozess::WarteAufFehlerText(const std::string& text, std::chrono::milliseconds grenze) {
  auto ende = std::chrono::steady_clock::now() + grenze;
  while (err_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > ende || !lies(100)) return false;
  }
  return true;
}

bool Prozess::WarteAufAusgabeText(const std::string& text, std::chrono::milliseconds grenze) {
  auto ende = std::chrono::steady_clock::now() + grenze;
  while (aus_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > ende || !lies(100)) return false;
  }
  return true;
}

void Prozess::Signal(int sig) {
  if (!code_) kill(pid_, sig);
}

Ergebnis Prozess::Warte(std::chrono::milliseconds grenze) {
  auto ende = std::chrono::steady_clock::now() + grenze;
  // The deadline kills the child once and is then set out of reach, so the loop keeps reading
  // until the killed child's pipes close.
  while (ausFd_ >= 0 || errFd_ >= 0) {
    if (std::chrono::steady_clock::now() > ende) {
      kill(pid_, SIGKILL);
      ende = std::chrono::steady_clock::time_point::max();
    }
    lies(100);
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by signal 9 gives 128 + 9 = 137; a normal exit gives its own status.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (schreiber_.joinable()) schreiber_.join();
  return Ergebnis{*code_, aus_, err_};
}

Ergebnis Fuehre(const std::vector<std::string>& argv, const std::map<std::string, std::string>& umgebung,
                const std::string& eingabe, const std::string& arbeitsordner) {
  Prozess p(argv, umgebung, eingabe, arbeitsordner);
  return p.Warte();
}

}  // namespace dervo::testhilfe
