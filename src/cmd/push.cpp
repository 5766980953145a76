// The push: `dervo FILE...` prepares the files, creates the push, records its state, sends every file and
// prints the share link.
#include "cmd/push.hpp"

#include <fmt/format.h>

#include <regex>

#include "base/notaus.hpp"
#include "base/quote.hpp"
#include "cmd/optionen.hpp"
#include "cmd/root.hpp"
#include "cmd/signale.hpp"
#include "cmd/verbinde.hpp"
#include "ui/exit.hpp"
#include "upload/aufraeumen.hpp"
#include "upload/push_sperre.hpp"

namespace dervo::cmd {

namespace {

const std::regex& fristMuster() {
  static const std::regex muster("^([1-9]\\d*)([mhd])$");
  return muster;
}
[[maybe_unused]] const std::regex& kFristMusterBeimStart = fristMuster();

// Removes the generated archives on the way out unless the state file has taken them over; until then a
// signal's hard end removes them too.
class ArchivWaechter {
 public:
  explicit ArchivWaechter(const std::vector<upload::LocalFile>& dateien) : dateien_(dateien) {
    for (const auto& d : dateien_) {
      if (d.Generated) marken_.emplace_back(d.Path);
    }
  }
  ~ArchivWaechter() {
    if (!uebergeben_) upload::CleanupLocalFiles(dateien_);
  }
  ArchivWaechter(const ArchivWaechter&) = delete;
  ArchivWaechter& operator=(const ArchivWaechter&) = delete;
  void Uebergeben() {
    uebergeben_ = true;
    marken_.clear();
  }

 private:
  const std::vector<upload::LocalFile>& dateien_;
  std::vector<NotausMarke> marken_;
  bool uebergeben_ = false;
};

// The create answer must fit the request before anything is recorded or sent: one target per file, every
// identifier present, and a chunk geometry that covers the file exactly.
Status pruefeAntwort(const api::CreatePushResponse& a, const std::vector<upload::LocalFile>& dateien) {
  auto unbrauchbar = [](std::string grund) {
    return Fehlschlag(
        ui::Fehler(1, "Die Antwort des Servers auf den neuen Push ist unbrauchbar: {}.", grund));
  };
  if (a.ID.empty()) return unbrauchbar("die Kennung des Pushes fehlt");
  if (a.Uploads.size() != dateien.size())
    return unbrauchbar(
        fmt::format("es kamen {} Upload-Ziele, erwartet waren {}", a.Uploads.size(), dateien.size()));
  for (std::size_t i = 0; i < dateien.size(); ++i) {
    const auto& z = a.Uploads[i];
    const auto& d = dateien[i];
    if (z.FileID.empty() || z.UploadID.empty())
      return unbrauchbar(fmt::format("für {} fehlt eine Kennung", quote(d.Name)));
    auto anzahl = upload::ChunkAnzahl(d.Size, z.ChunkSize);
    const bool passt = anzahl && (z.TotalChunks == *anzahl || (d.Size == 0 && z.TotalChunks == 1));
    if (!passt || z.TotalChunks > upload::kMaxChunks) {
      return unbrauchbar(fmt::format("{} Teile zu {} Bytes passen nicht zu {} mit {} Bytes", z.TotalChunks,
                                     z.ChunkSize, quote(d.Name), d.Size));
    }
  }
  return {};
}

}  // namespace

Status fuehrePushAus(cli::Command& c, const std::vector<std::string>& pfade) {
  const Optionen& o = optionen();
  if (!o.expires.empty() && o.expires != "never" && !std::regex_match(o.expires, fristMuster())) {
    return Fehlschlag(ui::Fehler(
        2, "Mit der Angabe {} kann ich nichts anfangen. Erwartet werden Werte wie 30m, 24h, 7d oder never.",
        quote(o.expires)));
  }
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  upload::RaeumeVerwaistesAuf(*store);
  auto dateien = upload::PrepareIn(pfade, store->ArchiveDir());
  if (!dateien) return Fehlschlag(ui::Fehler(2, "{}", dateien.error().Text()));
  ArchivWaechter waechter(*dateien);

  auto v = verbinde();
  if (!v) return Fehlschlag(v.error());
  std::vector<api::CreatePushFile> anfrage;
  anfrage.reserve(dateien->size());
  for (const auto& d : *dateien)
    anfrage.push_back({d.Name, d.Size, d.Checksum, d.MimeType});
  auto antwort = v->client->CreatePush(c.Ctx(), o.name, o.expires, o.burn, anfrage);
  if (!antwort) return Fehlschlag(antwort.error());
  if (auto s = pruefeAntwort(*antwort, *dateien); !s) return s;

  // Held from before the state exists, so that no resume can take this push up while it is being sent.
  auto sperre = upload::PushSperre::Versuche(antwort->ID);
  if (!sperre) return Fehlschlag(sperre.error());
  if (!*sperre)
    return Fehlschlag(ui::Fehler(1, "Push {} wird gerade von einem anderen dervo hochgeladen.",
                                 OhneSteuerzeichen(antwort->ID)));
  upload::State state = zustandAus(*antwort, *dateien, v->profil, v->server);
  if (auto s = upload::SaveState(v->store, state); !s) return s;
  waechter.Uebergeben();  // from here on the archives belong to the state file
  SetzeSanftesEnde(true);

  if (auto s = uebertrage(c, *v->client, v->store, state); !s) return s;
  auto summary = v->client->FinalizePush(c.Ctx(), state.PushID);
  if (!summary) return Fehlschlag(summary.error());
  if (auto s = upload::DeleteState(v->store, state.PushID); !s) return s;
  upload::CleanupStateFiles(state.Files, v->store.ArchiveDir());
  gibLinkAus(c, *summary);
  return {};
}

}  // namespace dervo::cmd
