// One process per push: whoever sends a push holds its lock for as long as it sends. The lock is an abstract
// Unix socket named after the user and the push, so it dies with its process and leaves no file anywhere.
#pragma once

#include <optional>
#include <string_view>

#include "base/datei.hpp"
#include "base/error.hpp"

namespace dervo::upload {

class PushSperre {
 public:
  // The lock of `pushId`, or nullopt when another process holds it.
  [[nodiscard]] static Result<std::optional<PushSperre>> Versuche(std::string_view pushId);

 private:
  explicit PushSperre(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace dervo::upload
