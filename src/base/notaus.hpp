// Files that must not outlive an abrupt end of the program: files being written, and archives that no state
// file has taken over yet. The signal handling thread removes them before the process ends at once.
#pragma once

#include <cstdint>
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

 private:
  std::uint64_t nummer_ = 0;
};

// Removes every listed path. Called by the signal handling thread just before the process ends.
void NotausLoescheAlle();

}  // namespace dervo
