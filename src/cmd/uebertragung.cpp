// What push and resume share: sending the files of a state, mapping failures, the state itself, the link.
#include <fmt/format.h>

#include <ostream>

#include "api/errors.hpp"
#include "base/datei.hpp"
#include "base/quote.hpp"
#include "cmd/optionen.hpp"
#include "cmd/push.hpp"
#include "ui/exit.hpp"
#include "ui/format.hpp"
#include "ui/progress.hpp"

namespace dervo::cmd {

Status ladeDateiHoch(cli::Command& c, upload::Uploader& uploader, upload::State& state, std::size_t index) {
  const upload::StateFile& datei = state.Files[index];
  const bool aktiv = !optionen().quiet && ui::istTerminal(2);
  ui::Fortschritt balken(c.Err(), datei.Name, datei.Size, aktiv);
  Status s = uploader.UploadFile(c.Ctx(), state, index, [&balken](std::int64_t n) { balken.Add(n); });
  if (s) balken.Fertig();
  return s;
}

std::optional<Error> verwirfVeraendert(const Error& fehler, const config::Store& store,
                                       const upload::State& state) {
  if (fehler.As<upload::DateiVeraendert>() == nullptr) return std::nullopt;
  (void)upload::DeleteState(store, state.PushID);
  upload::CleanupStateFiles(state.Files, store.ArchiveDir());
  return ui::NeuerExitError(1, fehler.Text());
}

Status uebertrage(cli::Command& c, api::Client& client, const config::Store& store, upload::State& state) {
  upload::Uploader uploader = upload::NewUploader(client, store);
  const std::size_t anzahl = state.Files.size();
  for (std::size_t i = 0; i < anzahl; ++i) {
    if (state.Files[i].Completed) continue;
    if (Status s = ladeDateiHoch(c, uploader, state, i); !s) {
      if (auto endgueltig = verwirfVeraendert(s.error(), store, state)) return Fehlschlag(*endgueltig);
      return Fehlschlag(unterbrochen(s.error()));
    }
  }
  return {};
}

Error unterbrochen(const Error& fehler) {
  if (api::IsCode(fehler, "checksum_mismatch") || api::IsCode(fehler, "quota_exceeded")) return fehler;
  return ui::Fehler(4, "{}\n\nDer Upload wurde unterbrochen. Setze ihn mit `dervo resume` fort.",
                    fehler.Text());
}

upload::State zustandAus(const api::CreatePushResponse& antwort,
                         const std::vector<upload::LocalFile>& dateien, std::string_view profil,
                         std::string_view server) {
  upload::State s;
  s.PushID = antwort.ID;
  s.Server = std::string(server);
  s.Profile = std::string(profil);
  s.Created = Zeitpunkt::Jetzt();
  s.Name = optionen().name;
  s.Files.reserve(dateien.size());
  // Recorded absolute, so that `dervo resume` finds the files from any folder.
  const std::string arbeitsordner = Arbeitsordner();
  for (std::size_t i = 0; i < antwort.Uploads.size() && i < dateien.size(); ++i) {
    const auto& ziel = antwort.Uploads[i];
    const auto& datei = dateien[i];
    upload::StateFile f;
    f.Path = AbsoluterPfad(datei.Path, arbeitsordner);
    f.FileID = ziel.FileID;
    f.UploadID = ziel.UploadID;
    f.Name = ziel.Name;
    f.Checksum = datei.Checksum;
    f.Size = datei.Size;
    f.ChunkSize = ziel.ChunkSize;
    f.Total = ziel.TotalChunks;
    f.Generated = datei.Generated;
    f.Anzeige = datei.Argument.empty() ? datei.Path : datei.Argument;
    f.MtimeNs = datei.MtimeNs;
    s.Files.push_back(std::move(f));
  }
  return s;
}

void gibLinkAus(cli::Command& c, const api::PushSummary& summary) {
  c.Aus() << OhneSteuerzeichen(summary.URL) << '\n';
  c.Aus().flush();
  if (optionen().quiet) return;
  c.Err() << "\nGültig:   " << ui::FormatExpiry(summary.ExpiresAt) << '\n';
  if (summary.BurnAfterAccess) c.Err() << "Hinweis:  Der Link verfällt, sobald er einmal geöffnet wurde.\n";
}

}  // namespace dervo::cmd
