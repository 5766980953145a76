// An error that carries the process exit code and the exact message for standard error.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/error.hpp"

namespace dervo::ui {

// The exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFehler = 1;           // a failure
inline constexpr int kExitEingabe = 2;          // unusable input, and no arguments at all
inline constexpr int kExitNichtAngemeldet = 3;  // no usable login
inline constexpr int kExitUnterbrochen = 4;     // an upload was interrupted and can be resumed
inline constexpr int kExitSignalBasis = 128;    // + the number of the signal that ended the run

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
