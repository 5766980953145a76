// The upload state of a push: what `dervo resume` needs to continue it, kept in one JSON file per push in the
// upload state folder and rewritten after every accepted chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/zeit.hpp"
#include "config/store.hpp"

namespace dervo::upload {

struct StateFile {
  std::string Path;  // where the bytes are; absolute when this program wrote it
  std::string FileID;
  std::string UploadID;
  std::string Name;  // the server's name of the file
  std::string Checksum;
  std::int64_t Size = 0;
  std::int64_t ChunkSize = 0;
  std::int64_t Total = 0;
  bool Generated = false;          // Path is an archive of this program
  std::vector<std::int64_t> Done;  // sorted, without repeats
  bool DoneGefuellt = false;       // false: written as null (nothing recorded yet)
  bool Completed = false;

  // Kept in memory only: what messages call the file, and its modification time when it was measured.
  std::string Anzeige;
  std::optional<std::int64_t> MtimeNs;

  // Records chunk `nummer` as arrived; a known number changes nothing.
  void MarkDone(std::int64_t nummer);
  // Records many numbers at once (sorted merge, for long lists from a server).
  void MarkDone(std::vector<std::int64_t> nummern);
  // The chunk numbers 0 … Total − 1 not in Done, ascending.
  [[nodiscard]] std::vector<std::int64_t> Missing() const;
  // The name for messages: Anzeige when set, else Path.
  [[nodiscard]] const std::string& AnzeigeName() const { return Anzeige.empty() ? Path : Anzeige; }
};

struct State {
  std::string PushID;
  std::string Server;
  std::string Profile;
  Zeitpunkt Created;
  std::string Name;
  std::vector<StateFile> Files;
};

// More chunks than this for one file would make the chunk lists themselves a burden; no sane server asks so.
inline constexpr std::int64_t kMaxChunks = std::int64_t{1} << 24;

// Number of chunks of a file of `groesse` bytes in chunks of `chunkGroesse` (0 for an empty file); nullopt
// when the geometry is unusable (negative size, chunk size below 1).
[[nodiscard]] std::optional<std::int64_t> ChunkAnzahl(std::int64_t groesse, std::int64_t chunkGroesse);

// The file's text: two-space indentation, keys in record order, "<", ">", "&" escaped, one final line feed.
[[nodiscard]] std::string StateText(const State& state);
// Reads a state file's text; unknown keys are ignored.
[[nodiscard]] Result<State> ParseState(std::string_view text);

// Writes the state file of state.PushID atomically (mode 0600). An identifier containing "/" is refused.
[[nodiscard]] Status SaveState(const config::Store& store, const State& state);
// Every readable state in the upload state folder, in byte order of the file names. A missing folder gives
// an empty list; unreadable or broken files are skipped.
[[nodiscard]] Result<std::vector<State>> LoadStates(const config::Store& store);
// All states, and whether any state file could not be read (the sweep of leftovers needs to know).
struct StateListe {
  std::vector<State> states;
  bool unlesbar = false;
};
[[nodiscard]] Result<StateListe> LeseAlleStates(const config::Store& store);

// Deletes the state file of a push; a missing file counts as deleted.
[[nodiscard]] Status DeleteState(const config::Store& store, std::string_view pushId);
// Deletes the generated archives of the entries, ignoring failures. Only archives this program made in
// `archivOrdner` are deleted: an entry that points anywhere else is left alone.
void CleanupStateFiles(const std::vector<StateFile>& dateien, std::string_view archivOrdner);

}  // namespace dervo::upload
