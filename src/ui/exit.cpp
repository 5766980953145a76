/*
 * Builds an exit error whose text and payload message are one string.
 */
#include "ui/exit.hpp"

namespace dervo::ui {

Error NeuerExitError(int code, std::string message) {
  std::string text = message;
  return Error::MitNutzlast(std::move(text), ExitError{code, std::move(message)});
}

}  // namespace dervo::ui
