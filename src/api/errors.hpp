// A server's error answer (status 400 or more) as a typed error payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace dervo::api {

struct APIError {
  int Status = 0;
  std::string Code;                   // the body's "error"; empty when none
  std::string Message;                // the body's "message", or the fallback text
  std::vector<std::int64_t> Missing;  // the body's "missing" chunk numbers

  // Message, or "Der Server antwortete mit Status %d." when it is empty.
  [[nodiscard]] std::string Text() const;
};

// An error whose text is APIError::Text() and whose payload is the record.
[[nodiscard]] Error NeuerAPIError(APIError e);

// True when `fehler` is or wraps an APIError whose Code equals `code` exactly.
[[nodiscard]] bool IsCode(const Error& fehler, std::string_view code);
[[nodiscard]] bool IsCode(const Status& ergebnis, std::string_view code);

}  // namespace dervo::api
