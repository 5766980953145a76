// Runs an executable with its own arguments, environment and standard input, and collects what it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dervo::testhilfe {

// The argument and environment lists that execve and posix_spawn take, built before a fork (nothing is
// allocated after it). The pointers point into this object: keep it alive, and do not copy it.
class ExecListen {
 public:
  ExecListen(const std::vector<std::string>& argv, const std::map<std::string, std::string>& umgebung) {
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& [k, v] : umgebung)
      env_.push_back(k + "=" + v);
    for (auto& e : env_)
      envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecListen(const ExecListen&) = delete;
  ExecListen& operator=(const ExecListen&) = delete;

  std::vector<char*> args;
  std::vector<char*> envp;

 private:
  std::vector<std::string> env_;
};

struct Ergebnis {
  int code = -1;  // exit code; 128 + signal when killed
  std::string aus;
  std::string err;
};

class Prozess {
 public:
  // `umgebung` replaces the environment entirely; `arbeitsordner` (when not empty) is the child's working
  // folder.
  Prozess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& umgebung,
          const std::string& eingabe = "", const std::string& arbeitsordner = "");
  ~Prozess();
  Prozess(const Prozess&) = delete;
  Prozess& operator=(const Prozess&) = delete;

  // Reads until standard error (or output) contains `text`; false when the process ended or time ran out.
  bool WarteAufFehlerText(const std::string& text,
                          std::chrono::milliseconds grenze = std::chrono::seconds(30));
  bool WarteAufAusgabeText(const std::string& text,
                           std::chrono::milliseconds grenze = std::chrono::seconds(30));
  [[nodiscard]] const std::string& Aus() const { return aus_; }
  [[nodiscard]] const std::string& Err() const { return err_; }

  void Signal(int sig);
  // Waits for the end (killing it after `grenze`) and returns everything it wrote.
  Ergebnis Warte(std::chrono::milliseconds grenze = std::chrono::seconds(60));

 private:
  bool lies(int timeoutMs);
  pid_t pid_ = -1;
  int ausFd_ = -1, errFd_ = -1;
  std::string aus_, err_;
  std::optional<int> code_;
  std::thread schreiber_;  // writes the input, then closes the child's standard input
};

// Runs to the end.
Ergebnis Fuehre(const std::vector<std::string>& argv, const std::map<std::string, std::string>& umgebung,
                const std::string& eingabe = "", const std::string& arbeitsordner = "");

}  // namespace dervo::testhilfe
