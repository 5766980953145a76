// The server's life: the parts it is made of, the HTTP settings, start and stop, and the test controls.
#include "devserver/server.hpp"

#include <stdlib.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "devserver/ablage.hpp"
#include "devserver/anmeldung.hpp"
#include "devserver/routen.hpp"
#include "devserver/stoerungen.hpp"
#include "devserver/zaehler.hpp"

namespace dervo::devserver {
namespace {

// A fresh temporary folder that is removed with everything in it when this goes.
class TempOrdner {
 public:
  TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "dervo-devserver-XXXXXX").string();
    std::vector<char> puffer(muster.begin(), muster.end());
    puffer.push_back('\0');
    if (!mkdtemp(puffer.data()))
      throw std::runtime_error("Der Dev-Server kann keinen temporären Ordner anlegen.");
    pfad_ = puffer.data();
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;
  ~TempOrdner() {
    std::error_code ignoriert;
    std::filesystem::remove_all(pfad_, ignoriert);
  }
  [[nodiscard]] const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

std::optional<TempOrdner> tempOrdnerFuer(const Einstellungen& optionen) {
  if (!optionen.datenVerzeichnis.empty()) return std::nullopt;
  return std::make_optional<TempOrdner>();
}

}  // namespace

struct Server::Impl {
  explicit Impl(Einstellungen o)
      : optionen(std::move(o)),
        tempOrdner(tempOrdnerFuer(optionen)),
        anmeldungen(optionen.codeLebensdauer, optionen.accessLebensdauer, optionen.autoFreigabe),
        ablage(tempOrdner ? tempOrdner->pfad() : std::filesystem::path(optionen.datenVerzeichnis),
               optionen.chunkGroesse, optionen.kontingent),
        kontext{http, optionen, anmeldungen, ablage, stoerungen, zaehler, {}} {
    richteEin();
  }

  void richteEin();

  Einstellungen optionen;
  std::optional<TempOrdner> tempOrdner;
  Anmeldungen anmeldungen;
  Ablage ablage;
  Stoerungen stoerungen;
  Zaehler zaehler;
  httplib::Server http;
  Kontext kontext;
  std::thread schleife;
  std::atomic<bool> schleifeBeendet{false};
  bool gestartet = false;
};

void Server::Impl::richteEin() {
  // Clients keep their connections for many requests and upload several chunks at once; each open
  // connection holds one worker for as long as it stays open.
  // cpp-httplib takes ownership of the queue it is handed.
  http.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(32).release(); };
  http.set_keep_alive_max_count(1000);
  http.set_keep_alive_timeout(5);
  http.set_tcp_nodelay(true);

  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    if (!req.path.starts_with("/__test/")) zaehler.merkeVerbindung(req.remote_addr, req.remote_port);
    // cpp-httplib reads the body of a POST or PUT without Content-Length until the connection closes.
    // In HTTP/1.1 such a request has no body (a client sends "POST .../complete" just so), which is said
    // explicitly here before the body is read. The request object itself is not const.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers that no handler wrote a body for (unknown paths, requests cpp-httplib refused) get JSON too.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                 httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 404) {
      sendeFehler(res, {404, "not_found", "Diese Adresse gibt es auf dem Server nicht.", {}});
    } else {
      sendeFehler(res, {res.status, "bad_request", "Der Server konnte die Anfrage nicht verarbeiten.", {}});
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendeFehler(res, {500, "internal_error", "Im Dev-Server ist ein interner Fehler aufgetreten.", {}});
  });

  registriereAnmeldung(kontext);
  registriereGeraeteSeite(kontext);
  registrierePushes(kontext);
  registriereUploads(kontext);
  registriereFreigabe(kontext);
  registriereUpdates(kontext);
  if (optionen.testSchnittstelle) registriereTestSchnittstelle(kontext);
}

Server::Server(Einstellungen optionen) : impl_(std::make_unique<Impl>(std::move(optionen))) {}

Server::~Server() {
  Stoppe();
}

std::string Server::Starte() {
  Impl& i = *impl_;
  if (i.gestartet) throw std::logic_error("Ein Dev-Server startet nur einmal.");
  i.gestartet = true;
  const Einstellungen& o = i.optionen;
  int port =
      o.port == 0 ? i.http.bind_to_any_port(o.host) : (i.http.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port <= 0)
    throw std::runtime_error(fmt::format("Der Dev-Server kann nicht an {}:{} lauschen.", o.host, o.port));
  bool ipv6 = o.host.find(':') != std::string::npos;
  i.kontext.basisUrl =
      ipv6 ? fmt::format("http://[{}]:{}", o.host, port) : fmt::format("http://{}:{}", o.host, port);
  i.schleife = std::thread([&i] {
    static_cast<void>(i.http.listen_after_bind());
    i.schleifeBeendet = true;
  });
  // The socket already listens; waiting for the loop makes a Stoppe right after this one reach it.
  while (!i.http.is_running() && !i.schleifeBeendet)
    std::this_thread::yield();
  return i.kontext.basisUrl;
}

void Server::Stoppe() {
  Impl& i = *impl_;
  // A held chunk request would keep its worker, and the server's end would wait for it.
  i.stoerungen.beendeHalten();
  if (i.schleife.joinable()) {
    i.http.stop();
    i.schleife.join();
  }
  i.tempOrdner.reset();
}

std::string Server::BasisUrl() const {
  return impl_->kontext.basisUrl;
}

TokenPaar Server::MeldeAn() {
  return impl_->anmeldungen.meldeAn();
}

bool Server::EntscheideGeraet(std::string_view userCode, bool bestaetigen) {
  return impl_->anmeldungen.entscheide(userCode, bestaetigen, nullptr) == Anmeldungen::Entscheidung::erledigt;
}

void Server::ScheitereChunks(int anzahl, int status, std::string code, std::optional<std::int64_t> nurChunk) {
  impl_->stoerungen.setzeChunkFehler(anzahl, status, std::move(code), nurChunk);
}

void Server::TrenneChunks(int anzahl, std::optional<std::int64_t> nurChunk) {
  impl_->stoerungen.setzeTrennen(anzahl, nurChunk);
}

void Server::SpeichereUndTrenneChunks(int anzahl, std::optional<std::int64_t> nurChunk) {
  impl_->stoerungen.setzeSpeichernUndTrennen(anzahl, nurChunk);
}

void Server::ScheitereRoute(Route route, int anzahl, int status, std::string code,
                            std::vector<std::int64_t> fehlend) {
  impl_->stoerungen.setzeRoutenFehler(route, anzahl, status, std::move(code), std::move(fehlend));
}

void Server::TrenneRoute(Route route, int anzahl) {
  impl_->stoerungen.setzeRoutenTrennen(route, anzahl);
}

void Server::Verweigere401(int anzahl) {
  impl_->stoerungen.setze401(anzahl);
}

void Server::ScheitereRefresh(int anzahl, int status) {
  impl_->stoerungen.setzeRefreshFehler(anzahl, status);
}

void Server::Verzoegere(std::string praefix, std::chrono::milliseconds dauer) {
  impl_->stoerungen.setzeVerzoegerung(std::move(praefix), dauer);
}

bool Server::VerwirfChunk(std::string_view uploadId, std::int64_t nummer) {
  return impl_->ablage.verwirfChunk(uploadId, nummer).has_value();
}

bool Server::LassePushAblaufen(std::string_view pushId) {
  return impl_->ablage.lasseAblaufen(pushId);
}

bool Server::EntwerteZugang(std::string_view accessToken) {
  return impl_->anmeldungen.entwerteZugang(accessToken);
}

Statistik Server::Zaehlerstand() const {
  return impl_->zaehler.statistik();
}

void Server::SetzeZurueck() {
  impl_->zaehler.setzeZurueck();
  impl_->stoerungen.setzeZurueck();
}

void Server::FalleAus(std::chrono::milliseconds dauer, std::optional<int> status) {
  impl_->stoerungen.setzeAusfall(dauer, status, "service_unavailable");
}

void Server::HalteChunks(int anzahl, std::optional<std::int64_t> nurChunk) {
  impl_->stoerungen.setzeHalten(anzahl, nurChunk);
}

int Server::GehalteneChunks() const {
  return impl_->stoerungen.gehalten();
}

void Server::GibChunksFrei() {
  impl_->stoerungen.gibFrei();
}

}  // namespace dervo::devserver
