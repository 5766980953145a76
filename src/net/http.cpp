// Sends one request on the calling thread's easy handle and turns libcurl's outcome into an answer or an
// error.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/quote.hpp"
#include "net/http.hpp"
#include "net/kopfzeilen.hpp"
#include "net/transport_fehler.hpp"
#include "net/uebertragung.hpp"
#include "net/url.hpp"
#include "net/verbindungen.hpp"

namespace dervo::net {

namespace {

constexpr long kPuffer = 512L * 1024;
constexpr long kHoechstWeiterleitungen = 10;

const char* umgebung(const char* name) {
  const char* wert = std::getenv(name);
  return wert != nullptr && *wert != '\0' ? wert : nullptr;
}

// Setting CURLOPT_NOPROXY replaces the environment's list, so that list is carried over. Loopback stays
// direct: a proxy cannot reach the user's own machine.
std::string keinProxyFuer() {
  const char* liste = umgebung("no_proxy");
  if (liste == nullptr) liste = umgebung("NO_PROXY");
  std::string aus = liste != nullptr ? liste : "";
  if (aus == "*") return aus;
  if (!aus.empty()) aus += ',';
  return aus + "localhost,127.0.0.1,::1";
}

// How libcurl is told the method decides what it does on a redirect: POST (and a bodied PATCH/DELETE) turns
// into GET without body on 301/302/303, PUT turns into GET on 303, everything is repeated on 307/308.
void setzeMethode(GriffEinsteller& o, const std::string& methode, std::int64_t laenge) {
  const bool mitKoerper = laenge > 0 || methode == "POST" || methode == "PUT" || methode == "PATCH";
  if (!mitKoerper) {
    if (methode == "GET") {
      o.Setze(CURLOPT_HTTPGET, 1L);
    } else if (methode == "HEAD") {
      o.Setze(CURLOPT_NOBODY, 1L);
    } else {
      o.Setze(CURLOPT_CUSTOMREQUEST, methode.c_str());
    }
    return;
  }
  // An empty body still gets "Content-Length: 0": servers wait for a body otherwise.
  if (methode == "PUT") {
    o.Setze(CURLOPT_UPLOAD, 1L);
    o.Setze(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(laenge));
  } else {
    o.Setze(CURLOPT_POST, 1L);
    o.Setze(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(laenge));
    if (methode != "POST") o.Setze(CURLOPT_CUSTOMREQUEST, methode.c_str());
  }
}

bool alsFormular(const std::string& methode, std::int64_t laenge) {
  return methode != "PUT" && (laenge > 0 || methode == "POST" || methode == "PATCH");
}

void setzeVerbindung(GriffEinsteller& o, const Context& ctx) {
  o.Setze(CURLOPT_SHARE, GemeinsameTeilung());
  o.Setze(CURLOPT_NOSIGNAL, 1L);
  o.Setze(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  o.Setze(CURLOPT_PATH_AS_IS, 1L);
  o.Setze(CURLOPT_PROTOCOLS_STR, "http,https");
  o.Setze(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  o.Setze(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kVerbindungsFrist).count()));
  o.Setze(CURLOPT_FOLLOWLOCATION, 1L);
  o.Setze(CURLOPT_MAXREDIRS, kHoechstWeiterleitungen);
  o.Setze(CURLOPT_UPLOAD_BUFFERSIZE, kPuffer);
  o.Setze(CURLOPT_TCP_KEEPALIVE, 1L);
  o.Setze(CURLOPT_TCP_NODELAY, 1L);
  o.Setze(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  o.Setze(CURLOPT_HEADEROPT,
          CURLHEADER_SEPARATE);  // the caller's headers (Authorization) never go to a proxy
  o.Setze(CURLOPT_SSL_VERIFYPEER, 1L);
  o.Setze(CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl ignores these variables; other tools honour them, and so private trust stores work here too.
  if (const char* datei = umgebung("SSL_CERT_FILE")) o.Setze(CURLOPT_CAINFO, datei);
  if (const char* ordner = umgebung("SSL_CERT_DIR")) o.Setze(CURLOPT_CAPATH, ordner);
  const std::string keinProxy = keinProxyFuer();
  o.Setze(CURLOPT_NOPROXY, keinProxy.c_str());
  if (auto frist = ctx.Frist()) {
    // Rounded up so libcurl never gives up before the context's own deadline has passed.
    auto bleibt = std::chrono::ceil<std::chrono::milliseconds>(*frist - Context::Uhr::now());
    o.Setze(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(bleibt.count(), 0) + 1));
  }
}

Result<Antwort> werteAus(CURL* h, CURLcode code, Uebertragung& u, const char* curlText) {
  if (u.eigenerFehler) return Fehlschlag(*u.eigenerFehler);
  // Refused by policy, like a scheme libcurl does not speak.
  if (u.weiterleitungAbgelehnt)
    return Fehlschlag(TransportFehlerAus(u.wo, CURLE_UNSUPPORTED_PROTOCOL, *u.weiterleitungAbgelehnt));
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && u.genugGelesen)) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return Antwort{.status = static_cast<int>(status),
                   .kopfzeilen = std::move(u.kopfzeilen),
                   .fehlerKoerper = std::move(u.fehlerKoerper),
                   .koerperBytes = u.koerperBytes};
  }
  if (auto grund = u.ctx.Grund()) return Fehlschlag(KontextFehler(u.wo, code, *grund));
  if (u.stillstandErreicht) {
    return Fehlschlag(TransportFehlerAus(
        u.wo, CURLE_OPERATION_TIMEDOUT,
        fmt::format("Zeitüberschreitung: seit {} s kein Byte übertragen", u.stillstand.count())));
  }
  if (u.wiederholungVerhindert) {
    return Fehlschlag(
        TransportFehlerAus(u.wo, CURLE_GOT_NOTHING, BeschreibeCurlFehler(CURLE_GOT_NOTHING, 0, "")));
  }
  if (u.koerperZuKurz) {
    const std::int64_t laenge = u.laenge.value_or(0);
    return Fehlschlag(
        fmt::format("{}: Anfragekörper endet nach {} von {} Bytes", u.wo, laenge - u.rest, laenge));
  }
  // libcurl gives an answer without a usable status line ("HTTP/1.1 000") the code of a refused scheme; a
  // request that went out and was not sent on to another scheme met the former.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && u.gesendet > 0 && !(u.weiterleitung && u.zielOhneHttp)) {
    return Fehlschlag(TransportFehlerAus(u.wo, code, BeschreibeCurlFehler(CURLE_WEIRD_SERVER_REPLY, 0, "")));
  }
  long osFehler = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osFehler);
  return Fehlschlag(TransportFehlerAus(u.wo, code, BeschreibeCurlFehler(code, osFehler, curlText)));
}

}  // namespace

Result<Antwort> Sende(const Context& ctx, const Anfrage& anfrage, Senke* senke) {
  Uebertragung u(ctx, fmt::format("{} {}", anfrage.methode, quote(UrlFuerText(anfrage.url))), anfrage.koerper,
                 senke, anfrage.stillstand);
  u.stillWiederholbar = anfrage.methode == "GET" || anfrage.methode == "HEAD";
  u.url = anfrage.url;
  u.nurGleicherUrsprung = anfrage.nurGleicherUrsprung;
  if (auto grund = ctx.Grund()) return Fehlschlag(KontextFehler(u.wo, CURLE_ABORTED_BY_CALLBACK, *grund));
  if (anfrage.koerper) {
    if (auto s = u.NeuerKoerper(); !s) return Fehlschlag(s.error());
  }
  const std::int64_t laenge = u.laenge.value_or(0);

  // The body's own headers first, so that the request's replace them by name.
  Kopfzeilen kopfzeilen = std::move(u.koerperKopf);
  kopfzeilen.insert(kopfzeilen.end(), anfrage.kopfzeilen.begin(), anfrage.kopfzeilen.end());
  Result<Slist> kopfliste = BaueKopfliste(kopfzeilen, alsFormular(anfrage.methode, laenge));
  if (!kopfliste)
    return Fehlschlag(Error::Wrap(fmt::format("{}: {}", u.wo, kopfliste.error().Text()), kopfliste.error()));
  Result<EasyLeihe> leihe = EasyLeihe::Nimm();
  if (!leihe) return Fehlschlag(leihe.error());
  CURL* h = leihe->Get();
  u.griff = h;

  char curlText[CURL_ERROR_SIZE] = {};
  GriffEinsteller o(h);
  o.Setze(CURLOPT_URL, anfrage.url.c_str());
  o.Setze(CURLOPT_ERRORBUFFER, curlText);
  o.Setze(CURLOPT_HTTPHEADER, kopfliste->get());
  setzeMethode(o, anfrage.methode, laenge);
  setzeVerbindung(o, ctx);
  SetzeRueckrufe(o, u);
  if (auto option = o.Abgelehnt()) {
    return Fehlschlag(fmt::format("{}: libcurl lehnt Option {} ab", u.wo, static_cast<int>(*option)));
  }
  // libcurl refuses a new receive buffer size while it still holds the buffer of an earlier transfer on this
  // handle; that buffer already has this size.
  (void)curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kPuffer);
  const CURLcode code = curl_easy_perform(h);
  if (u.ausnahme) std::rethrow_exception(u.ausnahme);
  return werteAus(h, code, u, curlText);
}

}  // namespace dervo::net
