// What the user reads while an interrupted push waits for its next round (--retry-for): on a terminal the
// status line, counting down; without one, one line per round on standard error; with --quiet nothing.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>

#include "base/error.hpp"
#include "ui/status.hpp"

namespace dervo::cmd {

class WarteZeile {
 public:
  // `spalten`: the terminal's width, asked before each drawing.
  WarteZeile(std::ostream& err, bool quiet, ui::SpaltenFunc spalten);
  // The wait of a round, as it begins and then each second: "Verbindung unterbrochen: …".
  void Wartet(const Error& grund, std::chrono::seconds noch, std::chrono::system_clock::time_point bis);
  // The wait is over: the status line goes, so that the next bar starts on an empty line.
  void Endet();

 private:
  std::ostream& err_;
  const bool quiet_;
  const ui::SpaltenFunc spalten_;
  std::unique_ptr<ui::StatusZeile> zeile_;  // on a terminal, from the first wait on
  bool gemeldet_ = false;                   // without a terminal: this round's line is written
};

}  // namespace dervo::cmd
