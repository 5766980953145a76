// The HTTP layer over libcurl: one request, one answer. Bodies are streamed in both directions; the answer's
// body goes to the caller's sink only for a success status, error answers are kept in a small buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "net/koerper.hpp"

namespace dervo::net {

// Payload of a transport failure (no answer): the libcurl code.
struct TransportFehler {
  int curlCode;
};

// Connecting (name lookup, TCP, TLS) gives up after this long.
inline constexpr std::chrono::seconds kVerbindungsFrist{30};
// A request fails when no byte has moved for this long, unless it sets a limit of its own: generous, since
// the answer to a completion of a big file may take the server minutes.
inline constexpr std::chrono::seconds kStillstandStandard{600};

struct Anfrage {
  std::string methode{};  // "GET", "POST", "PUT", "DELETE"
  std::string url{};      // complete; the path is sent exactly as given (no dot-segment collapsing)
  // Exactly the headers to send, besides Host, Content-Length and the connection's own. libcurl's defaults
  // (Accept: */*, Expect: 100-continue) are never sent. A later entry with the same name replaces an earlier
  // one.
  Kopfzeilen kopfzeilen{};
  KoerperFunc koerper{};  // empty: no body
  // The exchange fails when no byte of the body has gone out or come in for this long, waiting for the
  // answer included; 0 or less: no limit. The failure is a transport error like a dropped connection.
  std::chrono::seconds stillstand = kStillstandStandard;
  // The body carries a secret (a refresh token, a device code): a redirect to another scheme, host or port
  // is refused, so that the body never goes anywhere but to the server it was meant for.
  bool nurGleicherUrsprung = false;
};

struct Antwort {
  int status = 0;
  Kopfzeilen kopfzeilen{};        // of the final answer, names as the server wrote them
  std::string fehlerKoerper{};    // status ≥ 400: the first 64 KiB of the body; the rest is not read
  std::int64_t koerperBytes = 0;  // bytes of the body handed to the sink (success) or kept (error)
};

inline constexpr std::size_t kFehlerKoerperGrenze = 65536;

// Sends one request and waits for its answer. Redirects are followed (at most 10, http and https only, never
// from https to http, never elsewhere for `nurGleicherUrsprung`); a refused redirect is a transport failure.
// An Authorization header is never carried to another scheme, host or port. The body's headers go first, so a
// request header of the same name replaces one of the body's. A success body goes to `senke` (null: read
// and discard). Fails only when no complete answer arrived: the error reads `METHOD "URL": <what failed>`,
// carries TransportFehler and, when the context ended, wraps its reason (ErrAbgebrochen or
// ErrFristAbgelaufen); connecting longer than kVerbindungsFrist or a stall longer than `stillstand` is such
// a failure too. A sink's own error is returned as it is, and so is an error of the body function or its
// source. POST, PUT and PATCH always announce a Content-Length (0 without body), other methods only for a
// body of at least one byte.
[[nodiscard]] Result<Antwort> Sende(const Context& ctx, const Anfrage& anfrage, Senke* senke);

}  // namespace dervo::net
