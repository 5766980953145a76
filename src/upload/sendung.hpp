// A push's life in one owner: from the server's answer to the create request, or from a state on disk, to
// its end. The owner holds the push's lock, its state and the one writer of its state file (the first save,
// every later save the uploader reports, the delete together with the archives), the archives and their
// hand-over to the state against a signal, and every clean-up; it says how the push ended as one typed
// outcome, which the command layer turns into text and exit code.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/notaus.hpp"
#include "config/store.hpp"
#include "upload/prepare.hpp"
#include "upload/push_sperre.hpp"
#include "upload/sende_optionen.hpp"
#include "upload/state.hpp"
#include "upload/uploader.hpp"
#include "upload/wiederholung.hpp"

namespace dervo::upload {

// How a push ended.
struct Fertig {
  api::PushSummary Summary;  // finalized; state and archives are gone
};
struct Unterbrochen {
  Error Grund;  // can be resumed: the state and the archives stay
};
struct Gescheitert {
  Error Grund;  // failed without being an interruption (e.g. the finalize); whatever was saved stays
};
struct Abgebrochen {
  bool Gesichert = false;  // the run was cancelled (a signal); true when the push's state exists
};
struct Aufgegeben {
  Error Grund;  // can never complete: state, archives and the push on the server were removed
};
struct Vergessen {};  // the server no longer knows the push: state and archives were removed
struct Unerreichbar {
  Error Grund;  // an archive's folder cannot be reached now: nothing was sent or removed, a later run goes on
};
struct Uebersprungen {
  enum class Warum {
    Gesperrt,   // another process sends it
    Umgezogen,  // its profile points at another server now (NeuerServer)
    Erledigt,   // its state went while we waited (another process finished it)
  };
  Warum Anlass = Warum::Gesperrt;
  std::string PushID;
  std::string Server;  // where it was begun
  std::string Profil;
  std::string NeuerServer;  // Umgezogen: where the profile points now
};
using Ausgang = std::variant<Fertig, Unterbrochen, Gescheitert, Abgebrochen, Aufgegeben, Vergessen,
                             Uebersprungen, Unerreichbar>;

// What the command layer shows while a push is sent. Every call comes on the thread that called Sende.
class Beobachter {
 public:
  virtual ~Beobachter() = default;
  // A resumed push is taken up, before anything is asked of the server.
  virtual void SetztFort(const State& state) = 0;
  // A file's upload begins; what it returns is told how far the file has come, from the sending threads too.
  virtual FortschrittsMelder DateiBeginnt(const StateFile& datei) = 0;
  // The file's upload has ended, successfully or not.
  virtual void DateiEndet(bool erfolgreich) = 0;
  // The push was interrupted and is taken up again after a wait: called as the wait begins and then each
  // second, with the cause, the time still to wait and the wall-clock time at which the retrying ends.
  virtual void WartetAufNeuenVersuch(const Error& grund, std::chrono::seconds noch,
                                     std::chrono::system_clock::time_point bis) = 0;
  // The wait has ended: the next round begins, or a signal ended the run.
  virtual void WartenEndet() = 0;
  // Every file is complete and the push's finalize request goes out; the run ends with its answer.
  virtual void FinalisierungBeginnt(const State& state) = 0;
};

// The push's name, profile and server, as the state records them.
struct Kopf {
  std::string Name;
  std::string Profil;
  std::string Server;
};

class Sendung {
 public:
  // A new push from the create answer for the prepared files: checks the answer, takes the push's lock,
  // saves the first state (never over an existing one) and takes the archives over. Nothing is sent yet.
  [[nodiscard]] static std::variant<Sendung, Ausgang> Neu(
      const Context& ctx, std::unique_ptr<api::Client> client, const config::Store& store,
      Vorbereitung vorbereitung, const api::CreatePushResponse& antwort, Kopf kopf, SendeOptionen optionen);
  // An interrupted push from its state on disk: takes its lock, reads the state again (another process may
  // have gone on with it) and checks that its profile still points at its server.
  [[nodiscard]] static std::variant<Sendung, Ausgang> Aus(const config::Store& store, const State& geladen,
                                                          SendeOptionen optionen);

  // The start of a resume: every state exists already, so from here a signal only stops the sending. Then
  // the states of all interrupted pushes, in the order of their files, and the state files that cannot be
  // read, after removing what dead processes left behind.
  [[nodiscard]] static Result<StateListe> Offene(const config::Store& store);

  // After a push was deleted on the server: its state, when it was made on the same server under the same
  // profile, goes too, with its archives. Silent; a push that another process holds is left to that process,
  // which will learn from the server that the push is gone.
  static void RaeumeGeloeschtenAuf(const config::Store& store, std::string_view server,
                                   std::string_view profil, std::string_view pushId);

  // Sends every file that is not complete, finalizes the push and removes its state and archives. With
  // SendeOptionen::WiederholenFuer, an interruption that may pass with time is followed by a wait and a new
  // round as `dervo resume` would begin it, until the time is used up.
  [[nodiscard]] Ausgang Sende(const Context& ctx, Beobachter& beobachter);

 private:
  Sendung(std::unique_ptr<api::Client> client, config::Store store, State state, PushSperre sperre,
          bool fortsetzung, SendeOptionen optionen);

  // Switches a signal from the hard end to the soft one and takes `marken` off its list, in one step: from
  // here a state file may name the archives.
  static void uebergibAnState(std::span<NotausMarke* const> marken);
  // Deletes a push's state file, then its archives: the one way a state goes.
  [[nodiscard]] static Status entferne(const config::Store& store, const State& state);
  // Writes the state after the uploader changed it.
  [[nodiscard]] Status sichere(const State& state, Bericht bericht);

  // A round that did not end with the push finalized: the failure, and whether the finalize failed.
  struct Fehlversuch {
    Error fehler;
    bool beimFinalisieren = false;
  };
  // One round: every file that is not complete, then the finalize.
  [[nodiscard]] std::variant<api::PushSummary, Fehlversuch> runde(const Context& ctx, Beobachter& beobachter,
                                                                  Uploader& uploader);
  // Waits `pause` before the next round, telling `beobachter` each second; false when a signal came.
  [[nodiscard]] static bool warte(const Context& ctx, Beobachter& beobachter, const Error& grund,
                                  const Wiederholung::Pause& pause);

  // Resume: leaves the push alone while a generated file's folder cannot be reached; settles entries whose
  // generated file is gone and whose chunks the server does not all hold.
  [[nodiscard]] std::optional<Ausgang> pruefeArchive(const Context& ctx);
  // What an error of the upload or the finalize means for the push.
  [[nodiscard]] Ausgang beurteile(const Context& ctx, const Error& fehler, bool beimFinalisieren);
  // Removes state and archives of a push that can never complete, then the push on the server.
  [[nodiscard]] Ausgang gibAuf(const Context& ctx, Error grund);
  [[nodiscard]] Ausgang vergiss();

  std::unique_ptr<api::Client> client_;
  config::Store store_;
  State state_;
  PushSperre sperre_;
  bool fortsetzung_;
  SendeOptionen optionen_;
  bool angenommen_ = false;                                   // a chunk was accepted in the current round
  std::vector<std::shared_ptr<packen::ArchivGriff>> griffe_;  // the archives' locks, kept while sending
};

// The new state: targets and prepared files paired by position.
[[nodiscard]] State zustandAus(const api::CreatePushResponse& antwort, const std::vector<LocalFile>& dateien,
                               const Kopf& kopf);

}  // namespace dervo::upload
