// An error that carries the process exit code and the exact message for standard error.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/error.hpp"

namespace dervo::ui {

struct ExitError {
  int Code = 1;
  std::string Message;  // without trailing newline; empty: nothing is printed
};

// An error whose text is `message` and whose payload is ExitError{code, message}.
[[nodiscard]] Error NeuerExitError(int code, std::string message);

// Formats the message with fmt (use quote() for the quoted form) and builds the exit error.
template <class... Args>
[[nodiscard]] Error Fehler(int code, fmt::format_string<Args...> format, Args&&... args) {
  return NeuerExitError(code, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace dervo::ui
