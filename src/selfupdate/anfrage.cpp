// The requests of the self-update: which servers may deliver an executable, one GET, and error answers.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <strings.h>

#include <string>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "net/url.hpp"
#include "selfupdate/updater.hpp"

namespace dervo::selfupdate {

namespace {

// The host as libcurl reads it: IPv6 in brackets, IPv4 in its dotted form.
bool istLoopback(std::string host) {
  if (::strcasecmp(host.c_str(), "localhost") == 0) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

Status PruefeKanal(std::string_view baseURL) {
  // The same parser as the transfer itself, so the host judged here is the host that would be reached.
  auto teile = net::ZerlegeUrl(baseURL);
  if (teile && (teile->schema == "https" || (teile->schema == "http" && istLoopback(teile->host)))) return {};
  return Fehlschlag(
      fmt::format("dervo lädt neue Versionen nur über https:// oder von diesem Rechner, nicht von {}.",
                  OhneSteuerzeichen(net::UrlFuerText(baseURL))));
}

dervo::Result<net::Antwort> Updater::get(const Context& ctx, const std::string& url,
                                         net::Senke* senke) const {
  net::Anfrage anfrage{.methode = "GET", .url = url, .kopfzeilen = {{"Accept", "application/json"}}};
  dervo::Result<net::Antwort> antwort =
      HTTPClient ? HTTPClient(ctx, anfrage, senke)
                 : net::Sende(ctx.MitFrist(Context::Uhr::now() + kAnfrageFrist), anfrage, senke);
  if (antwort) return antwort;
  // Only a failed exchange is the server's fault; the sink's own error (a full disk) is returned as it is.
  if (antwort.error().As<net::TransportFehler>() == nullptr) return antwort;
  return Fehlschlag(Error::Wrap(
      fmt::format("Der dervo-Server ist nicht erreichbar: {}", antwort.error().Text()), antwort.error()));
}

Error serverFehler(const net::Antwort& antwort, std::string_view ersatz) {
  std::string_view koerper(antwort.fehlerKoerper);
  koerper = koerper.substr(0, kAntwortGrenze);
  std::string nachricht;
  if (auto json = ParseErstenJsonWert(koerper); json && json->is_object()) {
    (void)LeseText(*json, "message", nachricht);
  }
  if (nachricht.empty()) return Error(std::string(ersatz));
  return Error(OhneSteuerzeichen(nachricht));
}

}  // namespace dervo::selfupdate
