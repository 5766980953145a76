// The upload state of a push: what `dervo resume` needs to continue it, kept in one JSON file per push in the
// upload state folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/datei.hpp"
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
  bool Generated = false;          // Path is a file this program made (a folder's archive)
  std::vector<std::int64_t> Done;  // sorted, without repeats
  bool DoneFilled = false;         // false: written as null (nothing recorded yet)
  bool Completed = false;

  // Kept in memory only: what messages call the file, and its identity when it was measured.
  std::string Display;
  std::optional<DateiStand> Identity;

  // Records chunk `nummer` as arrived; a known number changes nothing.
  void MarkDone(std::int64_t nummer);
  // Records many numbers at once (sorted merge, for long lists from a server).
  void MarkDone(std::vector<std::int64_t> nummern);
  // The chunk numbers 0 … Total − 1 not in Done, ascending.
  [[nodiscard]] std::vector<std::int64_t> Missing() const;
  // The name for messages: Display when set, else Path.
  [[nodiscard]] const std::string& DisplayName() const { return Display.empty() ? Path : Display; }
};

struct State {
  std::string PushID;
  std::string Server;
  std::string Profile;
  Zeitpunkt Created;
  std::string Name;
  std::uint64_t LimitRate = 0;  // bytes per second the push is sent at unless a run says otherwise; 0: none
  std::vector<StateFile> Files;
};

// What a state file may hold, checked by the reader and, before anything is sent, by the push against the
// state it could come to write (every chunk of every file recorded): the writer never writes what the reader
// would refuse. More chunks than kMaxChunks for one file would make the lists themselves a burden.
inline constexpr std::int64_t kMaxChunks = std::int64_t{1} << 24;
inline constexpr std::int64_t kMaxStateZahlen = std::int64_t{1} << 24;  // recorded chunks, all files
inline constexpr std::int64_t kMaxStateBytes = std::int64_t{512} << 20;
inline constexpr std::size_t kMaxStateText = 1u << 20;  // one text (path, name, identifier)

// Number of chunks of a file of `groesse` bytes in chunks of `chunkGroesse` (0 for an empty file); nullopt
// when the geometry is unusable (negative size, chunk size below 1).
[[nodiscard]] std::optional<std::int64_t> ChunkAnzahl(std::int64_t groesse, std::int64_t chunkGroesse);

// The file's text: two-space indentation, keys in record order, "<", ">", "&" escaped, one final line feed.
[[nodiscard]] std::string StateText(const State& state);
// Reads a state file's text; unknown keys are ignored. Refuses what exceeds the limits above.
[[nodiscard]] Result<State> ParseState(std::string_view text);
// Whether `state`, with every chunk of every file recorded, stays within what the reader accepts. The error
// names what is too large, as a lower-case fragment.
[[nodiscard]] Status PruefeSchreibbar(const State& state);
// The size of the text of `state` with every chunk of every file recorded.
[[nodiscard]] std::int64_t GroessterStateText(const State& state);

// The state files, one verb per operation: Save, Load, Delete, and Cleanup for the archives a state names.
// Sendung alone writes and deletes them: its first save, every save the uploader reports, its delete.

// Writes the state file of state.PushID atomically (mode 0600). An identifier containing "/" is refused.
[[nodiscard]] Status SaveState(const config::Store& store, const State& state);
// The first save of a push: like SaveState, but an existing state file of that push is never replaced (the
// error then carries EEXIST).
[[nodiscard]] Status SaveNewState(const config::Store& store, const State& state);

// Every readable state in the upload state folder, in byte order of the file names. A missing folder gives
// an empty list; unreadable or broken files are skipped.
[[nodiscard]] Result<std::vector<State>> LoadStates(const config::Store& store);
// All states, and whether any state file could not be read (the sweep of leftovers needs to know).
struct StateListe {
  std::vector<State> states;
  bool unlesbar = false;
  // The regular files named "*.json" that cannot be read as a state, in byte order of their names.
  std::vector<std::string> beschaedigt;
};
[[nodiscard]] Result<StateListe> LoadStateListe(const config::Store& store);
// The state of one push as it is on disk now; nullopt when there is none (or it cannot be read).
[[nodiscard]] std::optional<State> LoadState(const config::Store& store, std::string_view pushId);

// Deletes the state file of a push; a missing file counts as deleted.
[[nodiscard]] Status DeleteState(const config::Store& store, std::string_view pushId);
// Deletes the generated files of the entries, ignoring failures. Only files this program made in
// `archivOrdner` are deleted: an entry that points anywhere else is left alone.
void CleanupStateFiles(const std::vector<StateFile>& dateien, std::string_view archivOrdner);

// Whether `pushId` can name a state file: no "/" in it, and its file name, with the temporary suffix of an
// atomic write, no longer than the upload state folder's file system allows.
[[nodiscard]] bool TaugtAlsStateName(const config::Store& store, std::string_view pushId);
// Whether a state file of `pushId` exists; an error when that cannot be told (any failure but its absence).
[[nodiscard]] Result<bool> StateVorhanden(const config::Store& store, std::string_view pushId);

}  // namespace dervo::upload
