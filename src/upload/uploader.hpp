// The chunked transfer of one file of a push: ask the server what it holds, send the rest on four workers
// with retries and back-off, record every accepted chunk in the state file, complete the upload.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "api/client.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/store.hpp"
#include "net/drossel.hpp"
#include "upload/state.hpp"
#include "upload/verteilung.hpp"

namespace dervo::upload {

// Receives the bytes of each accepted chunk once it is recorded; may be empty. Called on the thread that
// called UploadFile, one chunk at a time.
using FortschrittFunc = std::function<void(std::int64_t)>;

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

class Uploader {
 public:
  Uploader(api::Client& client, config::Store store);

  // Sends what the server lacks of state.Files[index], completes it and saves the state. On success the entry
  // is Completed and saved; on failure every chunk accepted so far is saved. A completion refused (below
  // 500) for chunks the server lacks after all takes them out of Done and sends them again, once per call; a
  // second such refusal is returned, with Done shrunk and saved.
  [[nodiscard]] Status UploadFile(const Context& ctx, State& state, std::size_t index,
                                  const FortschrittFunc& fortschritt);

  // Wait before the second attempt of a chunk, doubled before each further one; zero or less means 1 s.
  std::chrono::nanoseconds Backoff = std::chrono::seconds(1);
  // The shortest time between the starts of two saves of the state while chunks are sent.
  std::chrono::nanoseconds SicherungsAbstand = kSicherungsAbstand;
  // The bandwidth limit every chunk body draws from, retries included; none when null.
  net::Drossel* Grenze = nullptr;
  // Saves the state while chunks are sent (SaveState; a seam for tests).
  std::function<Status(const config::Store&, const State&)> Sicherung = SaveState;

 private:
  // Sends every chunk not in Done; a file found touched is hashed again and, unchanged, sent on.
  [[nodiscard]] Status sendeFehlende(const Context& ctx, State& state, std::size_t index,
                                     const FortschrittFunc& fortschritt);
  [[nodiscard]] Status uebertrage(const Context& ctx, State& state, std::size_t index,
                                  const std::vector<std::int64_t>& nummern,
                                  const FortschrittFunc& fortschritt);
  // Sends one chunk with up to kVersuche attempts; returns its length.
  [[nodiscard]] Result<std::int64_t> sendeChunk(const Context& ctx, const StateFile& datei,
                                                std::int64_t nummer);

  api::Client& client_;
  config::Store store_;
};

[[nodiscard]] Uploader NewUploader(api::Client& client, config::Store store);

// The text of a DateiVeraendert error: "Die Datei %q wurde verändert, während sie hochgeladen wurde. …".
[[nodiscard]] Error VeraendertFehler(const std::string& anzeige);

}  // namespace dervo::upload
