// What the request handlers share, and the functions that register each group of endpoints.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "devserver/ablage.hpp"
#include "devserver/anmeldung.hpp"
#include "devserver/antwort.hpp"
#include "devserver/server.hpp"
#include "devserver/stoerungen.hpp"
#include "devserver/zaehler.hpp"

namespace dervo::devserver {

struct Kontext {
  httplib::Server& http;
  const Einstellungen& optionen;
  Anmeldungen& anmeldungen;
  Ablage& ablage;
  Stoerungen& stoerungen;
  Zaehler& zaehler;
  std::string basisUrl;  // known once the port is bound

  // Registers `handler` for METHOD and a path pattern in which "*" stands for one path element (the
  // captures are in req.matches). The request is counted under "METHOD pattern" and delayed if a test
  // asked for it.
  void route(std::string_view methode, std::string_view muster, httplib::Server::Handler handler);
  // The same for the chunk PUT, whose body the handler streams itself; the pattern's two captures are the
  // upload id and the chunk number, by which the request is counted too. The request counts as a chunk in
  // flight from its arrival, a test's delay included, so that delays make parallel chunks visible.
  // The handler ends the mark itself before it cuts a connection: the client may send its next chunk as
  // soon as it sees the cut.
  using ChunkHandler = std::function<void(const httplib::Request&, httplib::Response&,
                                          const httplib::ContentReader&, Zaehler::ImFlug&)>;
  void chunkRoute(std::string_view muster, ChunkHandler handler);

  // Applies a test's fault for `route`, if one is due: an error answer, or the connection cut. True when
  // it did, and the handler must do nothing more.
  [[nodiscard]] bool stoere(Route route, const httplib::Request& req, httplib::Response& res);

  // Applies a test's outage to a request about to be handled: an error answer (with the body of a chunk
  // PUT, `leser`, read first, so that the connection stays usable) or the connection cut. True when it did,
  // and nothing more may be done.
  [[nodiscard]] bool faelltAus(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader* leser = nullptr);

  // Checks the bearer token of an authenticated request; also where injected 401s happen.
  [[nodiscard]] std::expected<void, Fehler> pruefeZugang(const httplib::Request& req);
};

void registriereAnmeldung(Kontext& k);          // /api/auth/...
void registriereGeraeteSeite(Kontext& k);       // /device
void registrierePushes(Kontext& k);             // /api/pushes...
void registriereUploads(Kontext& k);            // /api/uploads/...
void registriereFreigabe(Kontext& k);           // /s/...
void registriereUpdates(Kontext& k);            // /downloads/...
void registriereTestSchnittstelle(Kontext& k);  // /__test/...
void registriereAusfallUndHalten(Kontext& k);   // /__test/outage, /__test/hold, /__test/release

// A decimal integer filling the whole text; nullopt otherwise.
[[nodiscard]] std::optional<std::int64_t> leseZahl(std::string_view text);

// Shuts the request's TCP connection down so that the client gets no answer at all. cpp-httplib does
// not hand the socket to handlers, so it is found among the process's descriptors by its two addresses.
[[nodiscard]] bool trenneVerbindung(const httplib::Request& req);

}  // namespace dervo::devserver
