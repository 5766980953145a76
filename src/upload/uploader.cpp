#include "upload/uploader.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "base/quote.hpp"
#include "upload/chunk_koerper.hpp"
#include "upload/pruefsumme.hpp"
#include "upload/verteilung.hpp"

namespace dervo::upload {

namespace {

// Offset and length of chunk `nummer`; 0 bytes for a chunk at or beyond the end.
std::pair<std::int64_t, std::int64_t> geometrie(const StateFile& f, std::int64_t nummer) {
  if (nummer < 0 || f.ChunkSize <= 0 || nummer > std::numeric_limits<std::int64_t>::max() / f.ChunkSize)
    return {0, 0};
  const std::int64_t offset = nummer * f.ChunkSize;
  return {offset, std::clamp<std::int64_t>(f.Size - offset, 0, f.ChunkSize)};
}

bool endgueltig(const Error& e) {
  if (e.As<DateiVeraendert>() != nullptr || e.As<DateiFehlt>() != nullptr || e.As<DateiBeruehrt>() != nullptr)
    return true;
  const auto* api = e.As<api::APIError>();
  return api != nullptr && api->Status < 500;
}

// A file whose modification time moved is hashed again as its preparation hashed it: the push's checksum
// makes what it is now its identity, anything else is a changed file.
Status bestaetigeInhalt(StateFile& datei) {
  auto messung = Messe(datei.Path);
  if (!messung) return Fehlschlag(messung.error());
  if (messung->Stand.groesse != datei.Size || messung->Pruefsumme != datei.Checksum)
    return Fehlschlag(VeraendertFehler(datei.DisplayName()));
  datei.Identity = messung->Stand;
  return {};
}

// A completion refused below 500 with chunk numbers the server lacks: those of this file leave Done, so that
// they are sent again. False when the refusal names none of them.
bool nimmFehlendeZurueck(StateFile& datei, const Error& fehler) {
  const auto* antwort = fehler.As<api::APIError>();
  if (antwort == nullptr || antwort->Status >= 500) return false;
  std::vector<std::int64_t> fehlend;
  for (std::int64_t n : antwort->Missing) {
    if (n >= 0 && n < datei.Total) fehlend.push_back(n);
  }
  if (fehlend.empty()) return false;
  std::ranges::sort(fehlend);
  std::vector<std::int64_t> bleibt;
  bleibt.reserve(datei.Done.size());
  std::ranges::set_difference(datei.Done, fehlend, std::back_inserter(bleibt));
  datei.Done = std::move(bleibt);
  return true;
}

// The bytes of `nummern`'s chunks.
std::int64_t bytesVon(const StateFile& f, const std::vector<std::int64_t>& nummern) {
  std::int64_t summe = 0;
  for (std::int64_t n : nummern)
    summe += geometrie(f, n).second;
  return summe;
}

// A chunk body that tells every piece the HTTP layer takes from it, and adds it to the bytes of the attempt
// under way. Lives on the thread that sends the chunk.
class Zaehlend final : public net::Quelle {
 public:
  Zaehlend(std::unique_ptr<net::Quelle> innen, const FortschrittFunc& melde, std::int64_t& unterwegs)
      : innen_(std::move(innen)), melde_(melde), unterwegs_(unterwegs) {}

  Result<std::size_t> Lies(std::span<char> puffer) override {
    Result<std::size_t> n = innen_->Lies(puffer);
    if (n && *n > 0) {
      const auto bytes = static_cast<std::int64_t>(*n);
      unterwegs_ += bytes;
      melde_(bytes);
    }
    return n;
  }

 private:
  std::unique_ptr<net::Quelle> innen_;
  const FortschrittFunc& melde_;
  std::int64_t& unterwegs_;
};

}  // namespace

Error VeraendertFehler(const std::string& anzeige) {
  return Error::MitNutzlast(
      fmt::format("Die Datei {} wurde verändert, während sie hochgeladen wurde. Schicke sie neu.",
                  quote(anzeige)),
      DateiVeraendert{anzeige});
}

Uploader::Uploader(api::Client& client, SendeOptionen optionen, BerichtFunc bericht)
    : client_(client), optionen_(std::move(optionen)), bericht_(std::move(bericht)) {}

Uploader NewUploader(api::Client& client, SendeOptionen optionen, BerichtFunc bericht) {
  return Uploader(client, std::move(optionen), std::move(bericht));
}

Status Uploader::UploadFile(const Context& ctx, State& state, std::size_t index,
                            const FortschrittsMelder& fortschritt) {
  StateFile& datei = state.Files.at(index);
  if (datei.Completed) return {};
  auto status = client_.UploadStatus(ctx, datei.UploadID);
  if (!status) return Fehlschlag(status.error());
  if (status->Completed) {
    datei.Completed = true;
    return bericht_(state, Bericht::Fertig);
  }
  // Only numbers of this file's chunks matter; a server that lists others cannot grow the state.
  std::vector<std::int64_t> erhalten;
  for (std::int64_t n : status->ReceivedChunks) {
    if (n >= 0 && n < datei.Total) erhalten.push_back(n);
  }
  if (!erhalten.empty()) datei.MarkDone(std::move(erhalten));
  // A resumed file shows where it really stands.
  if (fortschritt.SchonDa) fortschritt.SchonDa(bytesVon(datei, datei.Done));
  // A server that lost chunks (or says so) names them when it refuses the completion: they are sent once
  // more, so that the push is not stuck with a Done the server no longer matches.
  for (bool nachgesendet = false;; nachgesendet = true) {
    if (auto s = sendeFehlende(ctx, state, index, fortschritt); !s) return s;
    if (fortschritt.Abschluss) fortschritt.Abschluss(true);
    Status fertig = client_.CompleteUpload(ctx, datei.UploadID);
    if (fertig) break;
    const std::vector<std::int64_t> vorher = datei.Done;
    if (!nimmFehlendeZurueck(datei, fertig.error())) return fertig;
    // Counted as there, they will be sent again: the bar steps back by their bytes.
    if (fortschritt.Gesendet) fortschritt.Gesendet(bytesVon(datei, datei.Done) - bytesVon(datei, vorher));
    if (fortschritt.Abschluss) fortschritt.Abschluss(false);
    // Without this record a later run would trust the old Done and only ask for the completion again.
    (void)bericht_(state, Bericht::Zurueckgenommen);
    if (nachgesendet) return fertig;
  }
  datei.Completed = true;
  return bericht_(state, Bericht::Fertig);
}

Status Uploader::sendeFehlende(const Context& ctx, State& state, std::size_t index,
                               const FortschrittsMelder& fortschritt) {
  StateFile& datei = state.Files[index];
  for (;;) {
    const std::vector<std::int64_t> fehlend = datei.Missing();
    if (fehlend.empty()) return {};
    Status s = uebertrage(ctx, state, index, fehlend, fortschritt);
    if (s || s.error().As<DateiBeruehrt>() == nullptr || ctx.Beendet()) return s;
    // Chunks that were in flight were not recorded: the next round reads them from the file again.
    if (auto b = bestaetigeInhalt(datei); !b) return b;
  }
}

Status Uploader::uebertrage(const Context& ctx, State& state, std::size_t index,
                            const std::vector<std::int64_t>& nummern, const FortschrittsMelder& fortschritt) {
  // The workers read only this copy; the state's entry is changed on this thread alone.
  const StateFile datei = state.Files[index];
  auto sende = [&](const Context& transfer, std::int64_t nummer) -> Status {
    auto laenge = sendeChunk(transfer, datei, nummer, fortschritt.Gesendet);
    if (!laenge) return Fehlschlag(laenge.error());
    return {};
  };
  auto angenommen = [&](std::int64_t nummer) { state.Files[index].MarkDone(nummer); };
  // A lost record loses at most these chunks: the server still holds them and says so on resume.
  auto berichte = [&] { (void)bericht_(state, Bericht::Angenommen); };
  return Verteile(ctx, nummern, kArbeiter, sende, angenommen, berichte, optionen_.SicherungsAbstand);
}

Result<std::int64_t> Uploader::sendeChunk(const Context& ctx, const StateFile& datei, std::int64_t nummer,
                                          const FortschrittFunc& gesendet) {
  const auto [offset, laenge] = geometrie(datei, nummer);
  std::chrono::nanoseconds warte =
      optionen_.Backoff > std::chrono::nanoseconds::zero() ? optionen_.Backoff : std::chrono::seconds(1);
  const net::KoerperFunc gedrosselt =
      net::Gedrosselt([&datei, offset, laenge]() { return ChunkKoerper(datei, offset, laenge); },
                      optionen_.Grenze.get(), ctx);
  // The bytes of the attempt under way told as sent. They are taken back when it fails, and when its body
  // starts over from the first byte (a redirect, the request sent again after a token renewal).
  std::int64_t unterwegs = 0;
  auto nimmZurueck = [&] {
    if (unterwegs > 0) gesendet(-unterwegs);
    unterwegs = 0;
  };
  net::KoerperFunc koerper = gedrosselt;
  if (gesendet) {
    koerper = [&]() -> Result<net::Koerper> {
      nimmZurueck();
      Result<net::Koerper> k = gedrosselt();
      if (k && k->quelle) k->quelle = std::make_unique<Zaehlend>(std::move(k->quelle), gesendet, unterwegs);
      return k;
    };
  }
  std::optional<Error> letzter;
  for (int versuch = 1; versuch <= kVersuche; ++versuch) {
    if (versuch > 1) {
      if (!ctx.Warte(warte)) return Fehlschlag(*ctx.Grund());
      warte *= 2;
    }
    Status s = client_.PutChunk(ctx, datei.UploadID, nummer, koerper);
    if (s) {
      // Accepted: the chunk counts whole, whatever the HTTP layer took of it before the answer came.
      if (gesendet && laenge != unterwegs) gesendet(laenge - unterwegs);
      return laenge;
    }
    if (gesendet) nimmZurueck();
    if (auto grund = ctx.Grund()) return Fehlschlag(*grund);
    if (endgueltig(s.error())) return Fehlschlag(s.error());
    letzter = s.error();
  }
  return Fehlschlag(Error::Wrap(fmt::format("Teil {} von {} ließ sich nach {} Versuchen nicht übertragen: {}",
                                            nummer + 1, quote(datei.Name), kVersuche, letzter->Text()),
                                *letzter));
}

}  // namespace dervo::upload
