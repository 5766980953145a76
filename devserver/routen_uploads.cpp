// Upload status, chunk bodies and completion: /api/uploads/...
#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/datei.hpp"
#include "devserver/routen.hpp"
#include "devserver/sammler.hpp"

namespace dervo::devserver {
namespace {

// Bodies are written to disk in blocks of this size.
constexpr std::int64_t kSchreibBlock = 1 << 20;

// Reads a chunk body exactly once. Every answer reads the body first, also a refusal, so that the
// keep-alive connection stays usable for the client's next request.
class Rumpf {
 public:
  // `zaehle` learns of every piece of the body as it arrives.
  Rumpf(const httplib::ContentReader& leser, std::function<void(std::size_t)> zaehle)
      : leser_(leser), zaehle_(std::move(zaehle)) {}

  // Streams the body into `fd` in blocks of at most 1 MiB; afterwards `laenge()` tells how many bytes
  // came. Bytes beyond `hoechstens` are read and dropped. False when the connection broke or the file could
  // not be written.
  [[nodiscard]] bool schreibeIn(int fd, std::int64_t hoechstens) {
    gelesen_ = true;
    Sammler sammler(static_cast<std::size_t>(std::clamp<std::int64_t>(hoechstens, 1, kSchreibBlock)),
                    [fd](std::string_view block) { return SchreibeAlles(fd, block, "chunk").has_value(); });
    bool vollstaendig = leser_([&](const char* daten, std::size_t n) {
      auto passt = static_cast<std::size_t>(
          std::clamp<std::int64_t>(hoechstens - laenge_, 0, static_cast<std::int64_t>(n)));
      // After a failed write the rest is still read, so that the answer reaches the client.
      if (passt > 0) static_cast<void>(sammler.fuege({daten, passt}));
      laenge_ += static_cast<std::int64_t>(n);
      if (zaehle_) zaehle_(n);
      return true;
    });
    return vollstaendig && sammler.leere();
  }
  void verwirf() {
    if (!gelesen_) static_cast<void>(schreibeIn(-1, 0));
  }
  [[nodiscard]] std::int64_t laenge() const { return laenge_; }

 private:
  const httplib::ContentReader& leser_;
  std::function<void(std::size_t)> zaehle_;
  bool gelesen_ = false;
  std::int64_t laenge_ = 0;
};

Fehler falscheLaenge(std::int64_t nummer, std::int64_t soll, std::int64_t ist) {
  return {400,
          "invalid_chunk_size",
          fmt::format("Teil {} muss {} Bytes lang sein, nicht {}.", nummer, soll, ist),
          {}};
}

void nimmChunk(Kontext& k, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& leser, Zaehler::ImFlug& imFlug) {
  Rumpf rumpf(leser, [&k](std::size_t n) { k.zaehler.zaehleChunkBytes(n); });
  auto lehneAb = [&](const Fehler& fehler) {
    rumpf.verwirf();
    sendeFehler(res, fehler);
  };
  if (auto zugang = k.pruefeZugang(req); !zugang) return lehneAb(zugang.error());
  auto nummer = leseZahl(req.matches[2].str());
  if (!nummer) return lehneAb({400, "invalid_chunk", "Die Teilnummer muss eine ganze Zahl sein.", {}});

  auto stoerung = k.stoerungen.nimmChunkStoerung(*nummer);
  if (auto* fehler = std::get_if<Stoerungen::FehlerAntwort>(&stoerung)) {
    return lehneAb({fehler->status, fehler->code, "Dieser Teil wurde absichtlich abgewiesen (Test).", {}});
  }
  if (std::holds_alternative<Stoerungen::Trennen>(stoerung)) {
    rumpf.verwirf();
    imFlug.beende();
    static_cast<void>(trenneVerbindung(req));
    return;
  }

  auto platz = k.ablage.reserviereChunk(req.matches[1].str(), *nummer);
  if (!platz) return lehneAb(platz.error());
  if (req.has_header("Content-Length")) {
    auto angesagt = leseZahl(req.get_header_value("Content-Length"));
    if (angesagt != platz->laenge())
      return lehneAb(falscheLaenge(*nummer, platz->laenge(), angesagt.value_or(-1)));
  }
  if (!rumpf.schreibeIn(platz->fd(), platz->laenge())) {
    return sendeFehler(res, {500, "storage_failed", "Der Teil kam nicht vollständig an.", {}});
  }
  if (rumpf.laenge() != platz->laenge())
    return sendeFehler(res, falscheLaenge(*nummer, platz->laenge(), rumpf.laenge()));
  // A test may hold the chunk here: its bytes have all arrived, and it is not accepted yet.
  k.stoerungen.halteFallsVerlangt(*nummer);
  if (auto abgelegt = k.ablage.legeAb(std::move(*platz)); !abgelegt)
    return sendeFehler(res, abgelegt.error());
  if (std::holds_alternative<Stoerungen::SpeichernUndTrennen>(stoerung)) {
    imFlug.beende();
    static_cast<void>(trenneVerbindung(req));
    return;
  }
  res.status = 204;
}

}  // namespace

void registriereUploads(Kontext& k) {
  k.route("GET", "/api/uploads/*", [&k](const httplib::Request& req, httplib::Response& res) {
    if (auto zugang = k.pruefeZugang(req); !zugang) return sendeFehler(res, zugang.error());
    if (k.stoere(Route::uploadStatus, req, res)) return;
    auto upload = k.ablage.upload(req.matches[1].str());
    if (!upload) return sendeFehler(res, upload.error());
    auto erhalten = nlohmann::ordered_json::array();
    for (const auto& [nummer, laenge] : upload->chunks)
      erhalten.push_back(nummer);
    sendeJson(res, 200,
              {{"uploadId", upload->id},
               {"fileId", upload->fileId},
               {"name", upload->name},
               {"chunkSize", upload->chunkGroesse},
               {"totalChunks", upload->chunkAnzahl},
               {"receivedChunks", erhalten},
               {"completed", upload->abgeschlossen}});
  });

  // Chunk bodies go straight to disk instead of into memory.
  k.chunkRoute("/api/uploads/*/chunks/*",
               [&k](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& leser,
                    Zaehler::ImFlug& imFlug) { nimmChunk(k, req, res, leser, imFlug); });

  k.route("POST", "/api/uploads/*/complete", [&k](const httplib::Request& req, httplib::Response& res) {
    if (auto zugang = k.pruefeZugang(req); !zugang) return sendeFehler(res, zugang.error());
    if (k.stoere(Route::completeUpload, req, res)) return;
    if (auto fertig = k.ablage.schliesseAb(req.matches[1].str()); !fertig)
      return sendeFehler(res, fertig.error());
    res.status = 204;
  });
}

}  // namespace dervo::devserver
