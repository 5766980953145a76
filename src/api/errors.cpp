/*
 * Builds error values from server error answers. Their text falls back to the status when no
 * message came, and IsCode matches the payload's Code exactly, whether given an Error or a failed
 * Status.
 */
#include "api/errors.hpp"

#include <fmt/format.h>

namespace dervo::api {

std::string APIError::Text() const {
  return Message.empty() ? fmt::format("Der Server antwortete mit Status {}.", Status) : Message;
}

Error NeuerAPIError(APIError e) {
  std::string text = e.Text();
  return Error::MitNutzlast(std::move(text), std::move(e));
}

bool IsCode(const Error& fehler, std::string_view code) {
  const auto* a = fehler.As<APIError>();
  return a != nullptr && a->Code == code;
}

bool IsCode(const Status& ergebnis, std::string_view code) {
  return !ergebnis && IsCode(ergebnis.error(), code);
}

}  // namespace dervo::api
