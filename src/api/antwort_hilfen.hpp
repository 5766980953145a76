// Helpers the API client's files share to build requests and read answers; not part of the client's
// interface.
#pragma once

#include <string_view>

#include "api/client.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "net/http.hpp"

namespace dervo::api {

// The APIError of an error answer: status, and code, message and missing chunks from its JSON body.
[[nodiscard]] Error leseFehler(const net::Antwort& antwort);
// A JSON body for a request without token: reader, length and "Content-Type: application/json".
[[nodiscard]] RumpfFunc jsonRumpf(const Json* wert);
// Decodes the first JSON value of a success answer's body.
[[nodiscard]] Result<Json> dekodiere(std::string_view koerper);

}  // namespace dervo::api
