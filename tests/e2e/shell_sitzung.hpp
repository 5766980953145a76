// An interactive shell on a pseudo-terminal of its own (its controlling terminal), for tests that press Tab
// as a user would and read what the shell shows. Escape sequences are removed from what is read.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/datei.hpp"
#include "support/prozess.hpp"

namespace dervo::e2e {

class ShellSitzung {
 public:
  // Starts `argv` (an absolute path first) with exactly `umgebung` in `ordner`, on a terminal of 200 columns.
  ShellSitzung(const std::vector<std::string>& argv, const std::map<std::string, std::string>& umgebung,
               const std::string& ordner) {
    master_ = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128];
    if (!master_.Offen() || grantpt(master_.Get()) != 0 || unlockpt(master_.Get()) != 0 ||
        ptsname_r(master_.Get(), name, sizeof name) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    winsize groesse{};
    groesse.ws_row = 60;
    groesse.ws_col = 200;
    (void)ioctl(master_.Get(), TIOCSWINSZ, &groesse);

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls run.
    const testhilfe::ExecListen liste(argv, umgebung);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      setsid();
      int slave = open(name, O_RDWR);
      if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      if (chdir(ordner.c_str()) != 0) _exit(126);
      execve(liste.args[0], liste.args.data(), liste.envp.data());
      _exit(127);
    }
  }
  ~ShellSitzung() {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ShellSitzung(const ShellSitzung&) = delete;
  ShellSitzung& operator=(const ShellSitzung&) = delete;

  void Tippe(const std::string& text) {
    for (std::size_t n = 0; n < text.size();) {
      ssize_t w = write(master_.Get(), text.data() + n, text.size() - n);
      if (w < 0 && errno != EINTR) throw std::runtime_error("write pty");
      if (w > 0) n += static_cast<std::size_t>(w);
    }
  }

  // Reads until the cleaned output after the last match contains a match of `muster`; returns the match and
  // its groups and takes everything up to its end as read. Empty when the shell ends or `grenze` passes
  // first (a bound against hanging, not a measure).
  std::vector<std::string> WarteAuf(const std::string& muster,
                                    std::chrono::seconds grenze = std::chrono::seconds(30)) {
    const std::regex re(muster);
    const auto ende = std::chrono::steady_clock::now() + grenze;
    std::smatch treffer;
    for (;;) {
      // The cleaned form of everything read: earlier text keeps its place as more arrives.
      text_ = bereinigt(roh_);
      auto anfang = text_.cbegin() + static_cast<std::ptrdiff_t>(std::min(gelesen_, text_.size()));
      if (std::regex_search(anfang, text_.cend(), treffer, re)) {
        davor_ = std::string(anfang, treffer[0].first);
        gelesen_ = static_cast<std::size_t>(treffer[0].second - text_.cbegin());
        return {treffer.begin(), treffer.end()};
      }
      if (std::chrono::steady_clock::now() > ende) return {};
      pollfd p{master_.Get(), POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char puffer[65536];
      ssize_t n = read(master_.Get(), puffer, sizeof puffer);
      if (n > 0) {
        roh_.append(puffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return {};
      }
    }
  }

  // The cleaned text between the previous match and the last one.
  [[nodiscard]] const std::string& Davor() const { return davor_; }
  // Everything read so far, cleaned (for failure messages).
  [[nodiscard]] std::string Alles() const { return bereinigt(roh_); }

 private:
  static const std::regex& steuerfolge() {
    // CSI and OSC sequences, character set and keypad switches, carriage returns and bells.
    static const std::regex re(
        "\x1b\\[[0-9;?>=]*[ -/]*[@-~]|\x1b\\][^\x07\x1b]*(\x07|\x1b\\\\)|\x1b[()][0-9A-Za-z]|"
        "\x1b[=>78]|\r|\x07");
    return re;
  }
  static std::string bereinigt(const std::string& roh) { return std::regex_replace(roh, steuerfolge(), ""); }
  Fd master_;
  pid_t pid_ = -1;
  std::string roh_;
  std::size_t gelesen_ = 0;
  std::string text_;
  std::string davor_;
};

}  // namespace dervo::e2e
