/*
 * Registers handlers with cpp-httplib, turning "*" patterns into regexes. Each handler is wrapped
 * to check for an outage first, then count the request and apply any test delay before it runs.
 * stoere turns a due route fault into an error answer or a cut connection. pruefeZugang combines
 * the bearer-token check with injected 401s.
 */
#include "devserver/routen.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace dervo::devserver {
namespace {

// "/api/uploads/*/chunks/*" → "/api/uploads/([^/]+)/chunks/([^/]+)"
std::string alsRegex(std::string_view muster) {
  std::string regex;
  for (char c : muster) {
    if (c == '*') {
      regex += "([^/]+)";
    } else {
      // Regex metacharacters are escaped, so a "." in a pattern matches only a dot.
      if (std::string_view(".^$|()[]{}+?\\").find(c) != std::string_view::npos) regex += '\\';
      regex += c;
    }
  }
  return regex;
}

std::string bearerToken(const httplib::Request& req) {
  std::string kopf = req.get_header_value("Authorization");
  // The scheme is compared case-insensitively, so "Bearer x" and "BEARER x" both give "x". A
  // header of seven characters or fewer gives an empty token.
  if (kopf.size() <= 7 || !std::equal(kopf.begin(), kopf.begin() + 7, "bearer ", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    return {};
  }
  return kopf.substr(7);
}

}  // namespace

void Kontext::route(std::string_view methode, std::string_view muster, httplib::Server::Handler handler) {
  auto ausfuehren = [this, schluessel = fmt::format("{} {}", methode, muster), handler = std::move(handler)](
                        const httplib::Request& req, httplib::Response& res) {
    // The outage check comes first, so requests it refuses or cuts are not added to the route
    // counters.
    if (faelltAus(req, res)) return;
    zaehler.zaehleAnfrage(schluessel);
    if (auto dauer = stoerungen.verzoegerungFuer(req.path); dauer.count() > 0)
      std::this_thread::sleep_for(dauer);
    handler(req, res);
  };
  std::string regex = alsRegex(muster);
  if (methode == "GET") {
    http.Get(regex, std::move(ausfuehren));
  } else if (methode == "POST") {
    http.Post(regex, std::move(ausfuehren));
  } else if (methode == "PUT") {
    http.Put(regex, std::move(ausfuehren));
  } else if (methode == "DELETE") {
    http.Delete(regex, std::move(ausfuehren));
  }
}

void Kontext::chunkRoute(std::string_view muster, ChunkHandler handler) {
  http.Put(alsRegex(muster),
           [this, schluessel = fmt::format("PUT {}", muster), handler = std::move(handler)](
               const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& leser) {
             if (faelltAus(req, res, &leser)) return;
             zaehler.zaehleAnfrage(schluessel);
             // A chunk number that is not an integer is still counted for the route, but not per
             // chunk.
             if (auto nummer = leseZahl(req.matches[2].str()))
               zaehler.zaehleChunk(req.matches[1].str(), *nummer);
             auto imFlug = zaehler.chunkBeginnt();
             if (auto dauer = stoerungen.verzoegerungFuer(req.path); dauer.count() > 0)
               std::this_thread::sleep_for(dauer);
             handler(req, res, leser, imFlug);
           });
}

// A due error fault is sent with its status, code and any missing chunk numbers. For a cut, the
// result of trenneVerbindung is ignored, because the handler has to stop either way.
bool Kontext::stoere(Route route, const httplib::Request& req, httplib::Response& res) {
  auto stoerung = stoerungen.nimmRoutenStoerung(route);
  if (auto* fehler = std::get_if<Stoerungen::FehlerAntwort>(&stoerung)) {
    sendeFehler(res, {fehler->status, fehler->code, "Diese Anfrage wurde absichtlich abgewiesen (Test).",
                      fehler->fehlend});
    return true;
  }
  if (std::holds_alternative<Stoerungen::Trennen>(stoerung)) {
    static_cast<void>(trenneVerbindung(req));
    return true;
  }
  return false;
}

// Accepts e.g. "07" as 7, but gives nullopt for "", "7a", "+7" and values beyond int64.
std::optional<std::int64_t> leseZahl(std::string_view text) {
  std::int64_t zahl = 0;
  auto [rest, fehler] = std::from_chars(text.data(), text.data() + text.size(), zahl);
  if (fehler != std::errc() || rest != text.data() + text.size()) return std::nullopt;
  return zahl;
}

std::expected<void, Fehler> Kontext::pruefeZugang(const httplib::Request& req) {
  std::string token = bearerToken(req);
  // Thanks to short-circuiting, an injected 401 is only drawn for a request whose token is
  // otherwise valid.
  if (token.empty() || !anmeldungen.pruefeZugang(token) || stoerungen.nimm401()) {
    return std::unexpected(Fehler{401, "unauthorized", "Die Anmeldung fehlt oder ist abgelaufen.", {}});
  }
  return {};
}

}  // namespace dervo::devserver
