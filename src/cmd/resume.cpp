// `dervo resume`: continues every push that an earlier run left unfinished, from its state file.
#include <fmt/format.h>

#include <ostream>

#include "api/errors.hpp"
#include "base/quote.hpp"
#include "cmd/push.hpp"
#include "cmd/root.hpp"
#include "cmd/signale.hpp"
#include "ui/exit.hpp"
#include "upload/aufraeumen.hpp"
#include "upload/push_sperre.hpp"

namespace dervo::cmd {

namespace {

constexpr const char* kVergessen =
    "Der Server kennt diesen Push nicht mehr. Der Zwischenstand wurde entfernt.\n";

std::string ohneSchraegstrich(std::string url) {
  while (url.ends_with('/'))
    url.pop_back();
  return url;
}

// The address the state's profile points at now, when that differs from the state's server: its tokens
// belong to that other server and must not go to the state's one.
Result<std::optional<std::string>> umgezogen(const config::Store& store, const upload::State& state) {
  auto config = store.LoadConfig();
  if (!config) return Fehlschlag(config.error());
  auto it = config->Profiles.find(state.Profile);
  if (it == config->Profiles.end()) return std::optional<std::string>();
  std::string jetzt = ohneSchraegstrich(api::NormalizeServerURL(it->second.ServerURL));
  if (jetzt == ohneSchraegstrich(api::NormalizeServerURL(state.Server))) return std::optional<std::string>();
  return std::optional<std::string>(it->second.ServerURL);
}

Status vergiss(cli::Command& c, const config::Store& store, const upload::State& state) {
  c.Err() << kVergessen;
  if (auto s = upload::DeleteState(store, state.PushID); !s) return s;
  upload::CleanupStateFiles(state.Files, store.ArchiveDir());
  return {};
}

}  // namespace

std::string beschreibung(const upload::State& state) {
  if (!state.Name.empty()) return state.Name;
  if (state.Files.size() == 1) return state.Files.front().Name;
  return fmt::format("{} Dateien", state.Files.size());
}

Status setzeFort(cli::Command& c, const config::Store& store, upload::State& state) {
  api::Client client(state.Server, store, state.Profile);
  c.Err() << "Setze fort: " << OhneSteuerzeichen(beschreibung(state)) << '\n';
  upload::Uploader uploader = upload::NewUploader(client, store);
  const std::size_t anzahl = state.Files.size();
  for (std::size_t i = 0; i < anzahl; ++i) {
    if (state.Files[i].Completed) continue;
    if (Status s = ladeDateiHoch(c, uploader, state, i); !s) {
      if (api::IsCode(s.error(), "not_found")) return vergiss(c, store, state);
      if (auto endgueltig = verwirfVeraendert(s.error(), store, state)) return Fehlschlag(*endgueltig);
      return Fehlschlag(unterbrochen(s.error()));
    }
  }
  auto summary = client.FinalizePush(c.Ctx(), state.PushID);
  if (!summary) {
    if (api::IsCode(summary.error(), "not_found")) return vergiss(c, store, state);
    return Fehlschlag(summary.error());
  }
  if (auto s = upload::DeleteState(store, state.PushID); !s) return s;
  upload::CleanupStateFiles(state.Files, store.ArchiveDir());
  gibLinkAus(c, *summary);
  return {};
}

namespace {

// The state of `pushId` as it is on disk now; nullopt when it is gone (finished by another process).
Result<std::optional<upload::State>> frisch(const config::Store& store, const std::string& pushId) {
  auto states = upload::LoadStates(store);
  if (!states) return Fehlschlag(states.error());
  for (auto& s : *states) {
    if (s.PushID == pushId) return std::optional<upload::State>(std::move(s));
  }
  return std::optional<upload::State>();
}

Status setzeAlleFort(cli::Command& c) {
  // Every state exists already: a signal only stops the sending, and what was accepted is kept.
  SetzeSanftesEnde(true);
  auto store = config::DefaultStore();
  if (!store) return Fehlschlag(store.error());
  upload::RaeumeVerwaistesAuf(*store);
  auto states = upload::LoadStates(*store);
  if (!states) return Fehlschlag(states.error());
  if (states->empty()) {
    c.Err() << "Es gibt keinen unterbrochenen Upload.\n";
    return {};
  }
  bool uebersprungen = false;
  for (const auto& geladen : *states) {
    auto sperre = upload::PushSperre::Versuche(geladen.PushID);
    if (!sperre) return Fehlschlag(sperre.error());
    if (!*sperre) {
      c.Err() << fmt::format("Push {} wird gerade von einem anderen dervo hochgeladen.\n",
                             OhneSteuerzeichen(geladen.PushID));
      continue;
    }
    // Another process may have gone on with it between the listing and the lock.
    auto state = frisch(*store, geladen.PushID);
    if (!state) return Fehlschlag(state.error());
    if (!*state) continue;
    auto neu = umgezogen(*store, **state);
    if (!neu) return Fehlschlag(neu.error());
    if (*neu) {
      c.Err() << fmt::format(
          "Push {} übersprungen: er wurde an {} begonnen, das Profil {} zeigt jetzt auf {}.\n",
          OhneSteuerzeichen((*state)->PushID), OhneSteuerzeichen((*state)->Server),
          OhneSteuerzeichen((*state)->Profile), OhneSteuerzeichen(**neu));
      uebersprungen = true;
      continue;
    }
    if (auto s = setzeFort(c, *store, **state); !s) return s;
  }
  // The notice has said what happened; the exit code tells a script that something is left.
  if (uebersprungen) return Fehlschlag(ui::Fehler(1, ""));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newResumeCommand() {
  auto c = std::make_unique<cli::Command>();
  c->usage = "resume";
  c->kurz = "Unterbrochene Uploads fortsetzen";
  c->argumente = cli::KeineArgumente();
  c->ausfuehren = [](cli::Command& cmd, const std::vector<std::string>&) { return setzeAlleFort(cmd); };
  return c;
}

}  // namespace dervo::cmd
