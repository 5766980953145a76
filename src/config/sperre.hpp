// The lock that serialises every change of the configuration folder's files between processes.
#pragma once

#include <cstdint>

namespace dervo::config {

class Store;

// The advisory lock on the configuration folder that every read-modify-write of config.json and
// credentials.json runs under: an flock on the folder's own descriptor, so no lock file is left behind.
// Re-entrant within the process: the same thread may take it again (it nests); another thread of the process
// waits. Release it on the thread that took it.
class KonfigSperre {
 public:
  KonfigSperre() = default;  // holds nothing
  KonfigSperre(KonfigSperre&& o) noexcept;
  KonfigSperre& operator=(KonfigSperre&& o) noexcept;
  KonfigSperre(const KonfigSperre&) = delete;
  KonfigSperre& operator=(const KonfigSperre&) = delete;
  ~KonfigSperre();

  [[nodiscard]] bool Gehalten() const { return nummer_ != 0; }

 private:
  friend class Store;
  explicit KonfigSperre(std::uint64_t nummer) : nummer_(nummer) {}
  void gibFrei();

  std::uint64_t nummer_ = 0;  // the process's entry for the locked folder; 0 when nothing is held
};

}  // namespace dervo::config
