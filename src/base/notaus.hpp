// Files that must not outlive an abrupt end of the program: files being written, and archives that no state
// file has taken over yet. The signal handling thread removes them before the process ends at once.
//
// A run starts in the hard mode: a signal removes the listed files and ends the program. Once a push's state
// file can exist, the run switches to the soft mode, where the first signal only cancels the run. The switch
// and the hand-over of the push's archives (taking them off the list) happen in one step against the signal
// thread, so an archive that a state file may name is never removed by a signal.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dervo {

// Keeps one path on the list for as long as it lives.
class NotausMarke {
 public:
  NotausMarke() = default;
  explicit NotausMarke(std::string pfad);
  NotausMarke(NotausMarke&& o) noexcept;
  NotausMarke& operator=(NotausMarke&& o) noexcept;
  NotausMarke(const NotausMarke&) = delete;
  NotausMarke& operator=(const NotausMarke&) = delete;
  ~NotausMarke();

  // Takes the path off the list now.
  void Loese();
  [[nodiscard]] bool Aktiv() const { return nummer_ != 0; }

 private:
  friend void NotausUebergib(std::span<NotausMarke* const> marken);
  std::uint64_t nummer_ = 0;
};

// Switches to the soft mode and takes `marken` off the list, in one step. If a signal's hard end has begun,
// this waits for the process to end: nothing is handed over in the moment before it does.
void NotausUebergib(std::span<NotausMarke* const> marken = {});

// Called by the signal handling thread for each signal. In the soft mode the first signal returns true: the
// caller cancels the run. Otherwise every listed path is removed and false is returned with the list locked
// for good; the caller then ends the process at once.
[[nodiscard]] bool NotausSignal();

}  // namespace dervo
