// The chunked transfer of one file of a push: ask the server what it holds, send the rest on four workers
// with retries and back-off, record every accepted chunk in the state, complete the upload. The uploader
// changes the state it is given and reports each change; writing the state file is its caller's (Sendung's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "api/client.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "upload/sende_optionen.hpp"
#include "upload/state.hpp"
#include "upload/verteilung.hpp"

namespace dervo::upload {

// Receives a count of bytes; may be empty.
using FortschrittFunc = std::function<void(std::int64_t)>;

// How far one file has come, told while it is sent. Both functions may be empty.
struct FortschrittsMelder {
  // The bytes of the chunks the server holds already, once, when the file's sending begins.
  FortschrittFunc SchonDa;
  // Bytes of chunk bodies as they leave, from up to kArbeiter sending threads at once: called for every
  // piece the HTTP layer takes, so it must be cheap. A negative count takes back bytes that will be sent
  // again (an attempt that failed, chunks the server turned out to lack). Once a file is complete, the
  // counts add up to the bytes of the chunks sent in this call.
  FortschrittFunc Gesendet;
  // true: every chunk is there and the completion request goes out; false: the server refused it for
  // chunks it lacks, which are sent again.
  std::function<void(bool)> Abschluss;
};

// The file of a chunk changed after it was measured (size or modification time, or it became shorter while
// being read): these bytes can never complete the push. Never retried.
struct DateiVeraendert {
  std::string anzeige;  // the name messages use for the file
};
// The file of a chunk has the size it was measured with but a new modification time (a `touch`, an editor's
// save of the same bytes): only its bytes can tell whether it changed. Never retried; UploadFile hashes the
// file again and goes on when the checksum is the push's.
struct DateiBeruehrt {};
// The file of a chunk could not be opened at send time. Never retried; the upload can be resumed once the
// file is back.
struct DateiFehlt {};

// Chunks in flight at once.
inline constexpr int kArbeiter = 4;
// Attempts per chunk.
inline constexpr int kVersuche = 3;

// What the uploader changed in the state it works on.
enum class Bericht {
  Angenommen,       // accepted chunks were added to Done; while chunks are sent at most one report every
                    // SicherungsAbstand, and one when the sending ends, so every accepted chunk is reported
  Zurueckgenommen,  // a refused completion took chunks the server lacks out of Done
  Fertig,           // the file is Completed
};
// Records `state` after a change, on the thread that called UploadFile. Only the result for Fertig counts:
// a lost record of chunks costs at most sending them again, since a resume asks the server what it holds.
using BerichtFunc = std::function<Status(const State& state, Bericht bericht)>;

class Uploader {
 public:
  Uploader(api::Client& client, SendeOptionen optionen, BerichtFunc bericht);

  // Sends what the server lacks of state.Files[index] and completes it. On success the entry is Completed and
  // reported so; on failure every chunk accepted so far has been reported. A completion refused (below 500)
  // for chunks the server lacks after all takes them out of Done and sends them again, once per call; a
  // second such refusal is returned, with Done shrunk and reported.
  [[nodiscard]] Status UploadFile(const Context& ctx, State& state, std::size_t index,
                                  const FortschrittsMelder& fortschritt);

 private:
  // Sends every chunk not in Done; a file found touched is hashed again and, unchanged, sent on.
  [[nodiscard]] Status sendeFehlende(const Context& ctx, State& state, std::size_t index,
                                     const FortschrittsMelder& fortschritt);
  [[nodiscard]] Status uebertrage(const Context& ctx, State& state, std::size_t index,
                                  const std::vector<std::int64_t>& nummern,
                                  const FortschrittsMelder& fortschritt);
  // Sends one chunk with up to kVersuche attempts; returns its length.
  [[nodiscard]] Result<std::int64_t> sendeChunk(const Context& ctx, const StateFile& datei,
                                                std::int64_t nummer, const FortschrittFunc& gesendet);

  api::Client& client_;
  const SendeOptionen optionen_;
  const BerichtFunc bericht_;
};

[[nodiscard]] Uploader NewUploader(api::Client& client, SendeOptionen optionen, BerichtFunc bericht);

// The text of a DateiVeraendert error: "Die Datei %q wurde verändert, während sie hochgeladen wurde. …".
[[nodiscard]] Error VeraendertFehler(const std::string& anzeige);

}  // namespace dervo::upload
