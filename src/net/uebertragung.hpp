// One exchange as libcurl's callbacks see it: the request body going out, the answer coming in and routed.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "net/http.hpp"
#include "net/verbindungen.hpp"

namespace dervo::net {

struct Uebertragung {
  using Uhr = std::chrono::steady_clock;

  Uebertragung(const Context& kontext, std::string prefix, const KoerperFunc& func, Senke* ziel,
               std::chrono::seconds stillstandGrenze)
      : ctx(kontext), wo(std::move(prefix)), koerperFunc(func), senke(ziel), stillstand(stillstandGrenze) {}

  const Context& ctx;
  const std::string wo;  // `METHOD "URL"`, the start of every error text
  const KoerperFunc& koerperFunc;
  Senke* senke;

  // The stall limit: no byte out or in for this long ends the exchange (0 or less: never).
  const std::chrono::seconds stillstand;
  Uhr::time_point letzteBewegung = Uhr::now();
  curl_off_t bewegteBytes = 0;  // body bytes sent plus received, as libcurl last reported them
  bool stillstandErreicht = false;
  // Notes the byte count libcurl reports; true once nothing has moved for the limit.
  [[nodiscard]] bool stehtStill(curl_off_t bytes);

  // libcurl sends a request again on a fresh connection, unasked, when a reused connection ended before any
  // byte of an answer came. Only requests that can be repeated harmlessly (GET, HEAD) may go out so; for the
  // others the missing answer is the outcome, and the caller decides about another attempt.
  bool stillWiederholbar = false;
  int gesendet = 0;  // requests libcurl has started, redirects and retries included
  bool wiederholungVerhindert = false;

  // The body being sent: libcurl asks for it again from byte 0 on a redirect or a retried connection.
  std::unique_ptr<Quelle> quelle;
  std::optional<std::int64_t> laenge;  // fixed by the first body; Content-Length is announced from it
  Kopfzeilen koerperKopf;              // the first body's headers
  std::int64_t rest = 0;
  bool koerperZuKurz = false;

  // Redirects: checked against the request's own URL (`nurGleicherUrsprung`) and the URL of the answer that
  // redirects (never from https to http) before libcurl follows them. `griff` tells the latter.
  std::string url;
  bool nurGleicherUrsprung = false;
  CURL* griff = nullptr;
  std::optional<std::string> weiterleitungAbgelehnt;  // why, for the error text
  bool zielOhneHttp = false;  // the latest Location names neither http nor https (libcurl refuses it)
  // Looks at a redirect to `ziel` (the Location value) before libcurl follows it, and sets the two above.
  void pruefeWeiterleitung(std::string_view ziel);

  // Failure of the caller's own code (body function, source, sink): returned unchanged.
  std::optional<Error> eigenerFehler;
  // An exception of the caller's code or of ours inside a callback, thrown again after the exchange.
  std::exception_ptr ausnahme;

  // The answer being received. Every status line starts a new one (100 Continue, redirects).
  int status = 0;
  bool weiterleitung = false;  // a 3xx with Location: libcurl follows it, its body goes nowhere
  Kopfzeilen kopfzeilen;
  std::string fehlerKoerper;
  std::int64_t koerperBytes = 0;
  bool genugGelesen = false;  // reading was stopped on purpose (error cap, sink satisfied): the answer stands

  // Asks the caller for a fresh body and installs it.
  [[nodiscard]] Status NeuerKoerper();
};

// Points libcurl's read, seek, header, write and progress callbacks at `u`.
void SetzeRueckrufe(GriffEinsteller& o, Uebertragung& u);

}  // namespace dervo::net
