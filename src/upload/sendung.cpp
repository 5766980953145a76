// Sendung: a push from its create answer or its state on disk to its end.
#include "upload/sendung.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "api/errors.hpp"
#include "base/notaus.hpp"
#include "base/quote.hpp"
#include "config/server_adresse.hpp"
#include "upload/aufraeumen.hpp"
#include "upload/eigene_dateien.hpp"
#include "upload/wiederholung.hpp"

namespace dervo::upload {

namespace {

// A push that can never complete is removed on the server too, but a slow or gone server must not hold the
// program up for long.
constexpr auto kLoeschFrist = std::chrono::seconds(10);

Error unbrauchbar(std::string_view grund) {
  return Error(fmt::format("Die Antwort des Servers auf den neuen Push ist unbrauchbar: {}.", grund));
}

Error keinStateName(std::string_view pushId) {
  return Error(fmt::format(
      "Der Server gab dem neuen Push die Kennung {}, unter der sich kein Zwischenstand speichern lässt.",
      quote(pushId)));
}

Error schonVergeben(std::string_view pushId) {
  return Error(
      fmt::format("Der Server gab dem neuen Push die Kennung {}, die schon ein unterbrochener Upload trägt. "
                  "Der neue Push "
                  "wurde nicht gesendet.",
                  OhneSteuerzeichen(pushId)));
}

// The create answer must fit the request before anything is recorded or sent: one target per file, every
// identifier present, and a chunk geometry that covers the file exactly.
Status pruefeAntwort(const api::CreatePushResponse& a, const std::vector<LocalFile>& dateien) {
  if (a.ID.empty()) return Fehlschlag(unbrauchbar("die Kennung des Pushes fehlt"));
  if (a.Uploads.size() != dateien.size())
    return Fehlschlag(unbrauchbar(
        fmt::format("es kamen {} Upload-Ziele, erwartet waren {}", a.Uploads.size(), dateien.size())));
  for (std::size_t i = 0; i < dateien.size(); ++i) {
    const auto& z = a.Uploads[i];
    const auto& d = dateien[i];
    if (z.FileID.empty() || z.UploadID.empty())
      return Fehlschlag(unbrauchbar(fmt::format("für {} fehlt eine Kennung", quote(d.Name))));
    auto anzahl = ChunkAnzahl(d.Size, z.ChunkSize);
    const bool passt = anzahl && (z.TotalChunks == *anzahl || (d.Size == 0 && z.TotalChunks == 1));
    if (!passt || z.TotalChunks > kMaxChunks) {
      return Fehlschlag(unbrauchbar(fmt::format("{} Teile zu {} Bytes passen nicht zu {} mit {} Bytes",
                                                z.TotalChunks, z.ChunkSize, quote(d.Name), d.Size)));
    }
  }
  return {};
}

// A resumed push goes at the rate its state saved, unless the run gives one: that one is saved at once, so
// that it holds for the push even when this run ends before anything else is saved.
void waehleGrenze(const config::Store& store, State& state, SendeOptionen& optionen) {
  if (!optionen.LimitRate) {
    if (state.LimitRate > 0) optionen.Grenze = std::make_shared<net::Drossel>(state.LimitRate);
    return;
  }
  if (state.LimitRate == *optionen.LimitRate) return;
  state.LimitRate = *optionen.LimitRate;
  // A failed save costs nothing yet: every later save of this push writes the new rate too.
  (void)SaveState(store, state);
}

}  // namespace

Sendung::Sendung(std::unique_ptr<api::Client> client, config::Store store, State state, PushSperre sperre,
                 bool fortsetzung, SendeOptionen optionen)
    : client_(std::move(client)),
      store_(std::move(store)),
      state_(std::move(state)),
      sperre_(std::move(sperre)),
      fortsetzung_(fortsetzung),
      optionen_(std::move(optionen)) {}

std::variant<Sendung, Ausgang> Sendung::Neu(const Context& ctx, std::unique_ptr<api::Client> client,
                                            const config::Store& store, Vorbereitung vorbereitung,
                                            const api::CreatePushResponse& antwort, Kopf kopf,
                                            SendeOptionen optionen) {
  const std::vector<LocalFile>& dateien = vorbereitung.dateien_;
  if (auto s = pruefeAntwort(antwort, dateien); !s) return Gescheitert{s.error()};
  // Without a state file nothing could ever resume it: the push the server made is of no use.
  if (!TaugtAlsStateName(store, antwort.ID)) {
    const Context frist = ctx.MitFrist(Context::Uhr::now() + kLoeschFrist);
    (void)client->DeletePush(frist, antwort.ID);
    return Aufgegeben{keinStateName(antwort.ID)};
  }
  State state = zustandAus(antwort, dateien, kopf);
  state.LimitRate = optionen.LimitRate.value_or(0);
  if (auto s = PruefeSchreibbar(state); !s) return Gescheitert{unbrauchbar(s.error().Text())};

  // Held from before the state exists, so that no resume can take this push up while it is being sent.
  auto sperre = PushSperre::Versuche(antwort.ID);
  if (!sperre) return Gescheitert{sperre.error()};
  if (!*sperre)
    return Uebersprungen{Uebersprungen::Warum::Gesperrt, antwort.ID, kopf.Server, kopf.Profil, {}};
  // The identifier is another push's, interrupted here: never touch it, nor ask the server about it.
  auto vorhanden = StateVorhanden(store, antwort.ID);
  if (!vorhanden) return Gescheitert{vorhanden.error()};
  if (*vorhanden) return Gescheitert{schonVergeben(antwort.ID)};

  // From here a state file may exist: a signal must no longer remove the archives it names.
  std::vector<NotausMarke*> marken;
  std::vector<std::shared_ptr<packen::ArchivGriff>> griffe;
  for (const LocalFile& d : dateien) {
    if (!d.Archive) continue;
    marken.push_back(&d.Archive->marke);
    griffe.push_back(d.Archive);
  }
  uebergibAnState(marken);
  // A signal that came meanwhile only cancelled the run: nothing is saved, and the archives go as usual.
  if (ctx.Beendet()) return Abgebrochen{false};
  if (auto s = SaveNewState(store, state); !s) {
    if (OsCode(s.error()) == EEXIST) return Gescheitert{schonVergeben(antwort.ID)};
    return Gescheitert{s.error()};
  }
  vorbereitung.dateien_.clear();  // the archives belong to the state file now

  Sendung sendung(std::move(client), store, std::move(state), std::move(**sperre), false,
                  std::move(optionen));
  sendung.griffe_ = std::move(griffe);
  return sendung;
}

std::variant<Sendung, Ausgang> Sendung::Aus(const config::Store& store, const State& geladen,
                                            SendeOptionen optionen) {
  auto uebersprungen = [&](Uebersprungen::Warum warum, std::string neu = {}) {
    return Uebersprungen{warum, geladen.PushID, geladen.Server, geladen.Profile, std::move(neu)};
  };
  auto sperre = PushSperre::Versuche(geladen.PushID);
  if (!sperre) return Gescheitert{sperre.error()};
  if (!*sperre) return uebersprungen(Uebersprungen::Warum::Gesperrt);
  // Another process may have gone on with it between the listing and the lock.
  auto state = LoadState(store, geladen.PushID);
  if (!state) return uebersprungen(Uebersprungen::Warum::Erledigt);

  // The state's tokens belong to its profile's server: when the profile points elsewhere now, they must not
  // go to the state's server.
  auto config = store.LoadConfig();
  if (!config) return Gescheitert{config.error()};
  if (auto it = config->Profiles.find(state->Profile); it != config->Profiles.end()) {
    if (config::ServerAdresse(it->second.ServerURL) != config::ServerAdresse(state->Server))
      return uebersprungen(Uebersprungen::Warum::Umgezogen, it->second.ServerURL);
  }
  waehleGrenze(store, *state, optionen);
  auto client = std::make_unique<api::Client>(state->Server, store, state->Profile);
  return Sendung(std::move(client), store, std::move(*state), std::move(**sperre), true, std::move(optionen));
}

Result<StateListe> Sendung::Offene(const config::Store& store) {
  uebergibAnState({});
  RaeumeVerwaistesAuf(store);
  store.GibOrdnerRechteZurueck(store.UploadStateDir());
  return LoadStateListe(store);
}

Ausgang Sendung::Sende(const Context& ctx, Beobachter& beobachter) {
  if (fortsetzung_) {
    beobachter.SetztFort(state_);
    if (auto ende = pruefeArchive(ctx)) return std::move(*ende);
  }
  Uploader uploader =
      NewUploader(*client_, optionen_, [this](const State& s, Bericht b) { return sichere(s, b); });
  Wiederholung wiederholung(optionen_.WiederholenFuer);
  for (;;) {
    angenommen_ = false;
    auto ergebnis = runde(ctx, beobachter, uploader);
    if (auto* summary = std::get_if<api::PushSummary>(&ergebnis)) {
      if (auto s = entferne(store_, state_); !s) return Gescheitert{s.error()};
      return Fertig{std::move(*summary)};
    }
    const Fehlversuch& f = std::get<Fehlversuch>(ergebnis);
    if (optionen_.WiederholenFuer <= std::chrono::seconds::zero() || ctx.Beendet() || !Wiederholbar(f.fehler))
      return beurteile(ctx, f.fehler, f.beimFinalisieren);
    auto pause = wiederholung.NachFehlschlag(Wiederholung::Uhr::now(), angenommen_);
    // The time is used up: the last cause, and the push stays for `dervo resume`.
    if (!pause) return Unterbrochen{f.fehler};
    if (!warte(ctx, beobachter, f.fehler, *pause)) return Abgebrochen{true};
    // From here as `dervo resume` goes on: the archives first, then each file asks the server what it holds.
    if (auto ende = pruefeArchive(ctx)) return std::move(*ende);
  }
}

std::variant<api::PushSummary, Sendung::Fehlversuch> Sendung::runde(const Context& ctx,
                                                                    Beobachter& beobachter,
                                                                    Uploader& uploader) {
  const std::size_t anzahl = state_.Files.size();
  for (std::size_t i = 0; i < anzahl; ++i) {
    if (state_.Files[i].Completed) continue;
    const FortschrittsMelder fortschritt = beobachter.DateiBeginnt(state_.Files[i]);
    Status s = uploader.UploadFile(ctx, state_, i, fortschritt);
    beobachter.DateiEndet(s.has_value());
    if (!s) return Fehlversuch{s.error(), false};
  }
  beobachter.FinalisierungBeginnt(state_);
  auto summary = client_->FinalizePush(ctx, state_.PushID);
  if (!summary) return Fehlversuch{summary.error(), true};
  return std::move(*summary);
}

bool Sendung::warte(const Context& ctx, Beobachter& beobachter, const Error& grund,
                    const Wiederholung::Pause& pause) {
  using namespace std::chrono;
  using Uhr = Wiederholung::Uhr;
  const auto bis = system_clock::now() + duration_cast<system_clock::duration>(pause.ende - Uhr::now());
  const Uhr::time_point ziel = Uhr::now() + pause.warten;
  bool weiter = true;
  for (nanoseconds rest = pause.warten; rest > nanoseconds::zero() && weiter; rest = ziel - Uhr::now()) {
    // Shown in whole seconds, rounded up; the next showing when the count goes down by one.
    const seconds noch = ceil<seconds>(rest);
    beobachter.WartetAufNeuenVersuch(grund, noch, bis);
    weiter = ctx.Warte(rest - (noch - seconds(1)));
  }
  beobachter.WartenEndet();
  return weiter && !ctx.Beendet();
}

void Sendung::RaeumeGeloeschtenAuf(const config::Store& store, std::string_view server,
                                   std::string_view profil, std::string_view pushId) {
  if (auto vorhanden = StateVorhanden(store, pushId); !vorhanden || !*vorhanden) return;
  auto sperre = PushSperre::Versuche(pushId);
  if (!sperre || !*sperre) return;
  auto state = LoadState(store, pushId);
  if (!state || state->Profile != profil ||
      config::ServerAdresse(state->Server) != config::ServerAdresse(server))
    return;
  (void)entferne(store, *state);
}

void Sendung::uebergibAnState(std::span<NotausMarke* const> marken) {
  NotausUebergib(marken);
}

Status Sendung::entferne(const config::Store& store, const State& state) {
  if (auto s = DeleteState(store, state.PushID); !s) return s;
  CleanupStateFiles(state.Files, store.ArchiveDir());
  return {};
}

Status Sendung::sichere(const State& state, Bericht bericht) {
  if (bericht == Bericht::Angenommen) angenommen_ = true;
  // Every report is a save: the uploader already spaces out the reports of accepted chunks.
  return SaveState(store_, state);
}

std::optional<Ausgang> Sendung::pruefeArchive(const Context& ctx) {
  // An archive whose folder cannot be reached may be back later (a disk mounted again, a folder moved
  // back): nothing is asked, sent or removed. Only one missing from a folder that is there is gone.
  std::vector<const StateFile*> fehlend;
  for (const StateFile& f : state_.Files) {
    if (f.Completed || !f.Generated) continue;
    const ArchivLage lage = LageVon(f.Path);
    if (lage.art == ArchivLage::Art::Unerreichbar) {
      return Unerreichbar{Error::Wrap(
          fmt::format("Das Archiv {} ist gerade nicht erreichbar: {}", quote(f.Name), lage.fehler->Text()),
          *lage.fehler)};
    }
    if (lage.art == ArchivLage::Art::Fehlt) fehlend.push_back(&f);
  }
  for (const StateFile* datei : fehlend) {
    const StateFile& f = *datei;
    // Without the file only the server's chunks can finish it: asked before anything is sent.
    auto status = client_->UploadStatus(ctx, f.UploadID);
    if (!status) return beurteile(ctx, status.error(), false);
    if (status->Completed) continue;
    StateFile server = f;
    server.MarkDone(std::vector<std::int64_t>(status->ReceivedChunks));
    if (server.Missing().empty()) continue;
    return gibAuf(ctx, Error(fmt::format("Das Archiv {} gibt es nicht mehr; dieser Push lässt sich nicht "
                                         "fortsetzen. Der Zwischenstand wurde entfernt.",
                                         quote(f.Name))));
  }
  return std::nullopt;
}

Ausgang Sendung::beurteile(const Context& ctx, const Error& fehler, bool beimFinalisieren) {
  // A signal cancelled the run; whatever failed with it failed because of it.
  if (ctx.Beendet()) return Abgebrochen{true};
  if (api::IsCode(fehler, "checksum_mismatch") || fehler.As<DateiVeraendert>() != nullptr)
    return gibAuf(ctx, fehler);
  if (api::IsCode(fehler, "quota_exceeded")) return Gescheitert{fehler};
  // Only a resume settles a push the server forgot; a push keeps it for `dervo resume` to tell.
  if (fortsetzung_ && api::IsCode(fehler, "not_found")) return vergiss();
  if (beimFinalisieren) return Gescheitert{fehler};
  return Unterbrochen{fehler};
}

Ausgang Sendung::gibAuf(const Context& ctx, Error grund) {
  if (auto s = entferne(store_, state_); !s) return Gescheitert{s.error()};
  const Context frist = ctx.MitFrist(Context::Uhr::now() + kLoeschFrist);
  (void)client_->DeletePush(frist, state_.PushID);
  return Aufgegeben{std::move(grund)};
}

Ausgang Sendung::vergiss() {
  if (auto s = entferne(store_, state_); !s) return Gescheitert{s.error()};
  return Vergessen{};
}

State zustandAus(const api::CreatePushResponse& antwort, const std::vector<LocalFile>& dateien,
                 const Kopf& kopf) {
  State s;
  s.PushID = antwort.ID;
  s.Server = kopf.Server;
  s.Profile = kopf.Profil;
  s.Created = Zeitpunkt::Jetzt();
  s.Name = kopf.Name;
  s.Files.reserve(dateien.size());
  // Recorded absolute, so that `dervo resume` finds the files from any folder.
  const std::string arbeitsordner = Arbeitsordner();
  for (std::size_t i = 0; i < antwort.Uploads.size() && i < dateien.size(); ++i) {
    const auto& ziel = antwort.Uploads[i];
    const auto& datei = dateien[i];
    StateFile f;
    f.Path = AbsoluterPfad(datei.Path, arbeitsordner);
    f.FileID = ziel.FileID;
    f.UploadID = ziel.UploadID;
    f.Name = ziel.Name;
    f.Checksum = datei.Checksum;
    f.Size = datei.Size;
    f.ChunkSize = ziel.ChunkSize;
    f.Total = ziel.TotalChunks;
    f.Generated = datei.Generated;
    f.Display = datei.Argument.empty() ? datei.Path : datei.Argument;
    f.Identity = datei.Identity;
    s.Files.push_back(std::move(f));
  }
  return s;
}

}  // namespace dervo::upload
