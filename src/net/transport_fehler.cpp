#include "net/transport_fehler.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>

#include "net/http.hpp"

namespace dervo::net {

namespace {

std::string_view ohneEnde(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string BeschreibeCurlFehler(CURLcode code, long osFehler, std::string_view curlText) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      switch (osFehler) {
        case ECONNREFUSED:
          return "Verbindung abgelehnt";
        case ENETUNREACH:
          return "Netzwerk nicht erreichbar";
        case EHOSTUNREACH:
          return "Host nicht erreichbar";
        default:
          return "keine Verbindung möglich";
      }
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Host nicht gefunden";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Proxy nicht gefunden";
    case CURLE_OPERATION_TIMEDOUT:
      return "Zeitüberschreitung";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS-Verbindung fehlgeschlagen";
    case CURLE_PEER_FAILED_VERIFICATION:
      // The cause (unknown issuer, expired, other name) is what the user has to act on: keep libcurl's
      // detail.
      return curlText.empty() ? "Zertifikat des Servers abgelehnt"
                              : fmt::format("Zertifikat des Servers abgelehnt ({})", ohneEnde(curlText));
    case CURLE_SSL_CACERT_BADFILE:
      return "CA-Zertifikate nicht lesbar";
    case CURLE_GOT_NOTHING:
      return "Server hat die Verbindung ohne Antwort geschlossen";
    case CURLE_SEND_ERROR:
      return "Verbindung beim Senden unterbrochen";
    case CURLE_RECV_ERROR:
      return "Verbindung beim Empfangen unterbrochen";
    case CURLE_PARTIAL_FILE:
      return "Antwort unvollständig";
    case CURLE_WEIRD_SERVER_REPLY:
      return "ungültige Antwort vom Server";
    case CURLE_TOO_MANY_REDIRECTS:
      return "zu viele Weiterleitungen";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // libcurl uses this code for an answer without HTTP status line as well as for a refused scheme.
      if (curlText.find("HTTP/0.9") != std::string_view::npos) return "ungültige Antwort vom Server";
      return "Protokoll nicht erlaubt (nur http und https)";
    case CURLE_URL_MALFORMAT:
      return "ungültige URL";
    default:
      break;
  }
  std::string text(ohneEnde(curlText.empty() ? std::string_view(curl_easy_strerror(code)) : curlText));
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error TransportFehlerAus(std::string_view wo, CURLcode code, std::string_view beschreibung) {
  return Error::MitNutzlast(fmt::format("{}: {}", wo, beschreibung), TransportFehler{code});
}

Error KontextFehler(std::string_view wo, CURLcode code, const Error& grund) {
  return Error::MitNutzlast(fmt::format("{}: {}", wo, grund.Text()), TransportFehler{code}, grund);
}

}  // namespace dervo::net
