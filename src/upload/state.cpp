/*
 * Stores and finds the upload state of each push as one JSON file per push in the store's upload
 * state folder. Every operation on a single push first turns its identifier into a path through
 * statePfad. Writes prepare the folder, then either replace the file atomically or create it only
 * when absent. Reads take only a regular file within kMaxStateBytes and pass its text to
 * ParseState. The listing visits every "*.json" name in sorted order, keeping the states that
 * parse and naming the regular files that do not. StateFile's chunk bookkeeping keeps Done sorted
 * and free of repeats, which Missing relies on.
 */
#include "upload/state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "upload/eigene_dateien.hpp"

namespace dervo::upload {

namespace {

// The state file's path, for every operation on it: an identifier that names another folder is refused
// before anything is touched, and the store's UploadStatePath encodes what else a file name cannot hold.
Result<std::string> statePfad(const config::Store& store, std::string_view pushId) {
  // An empty identifier is refused as well as one containing a slash.
  if (pushId.empty() || pushId.find('/') != std::string_view::npos)
    return Fehlschlag(fmt::format("die Push-Kennung {} taugt nicht als Dateiname", quote(pushId)));
  return store.UploadStatePath(pushId);
}

// Reads our own small file: only a regular file of sane size, never waiting on a FIFO.
Result<std::string> leseKlein(const std::string& pfad) {
  // O_NOFOLLOW makes the open fail on a symbolic link instead of reading its target.
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", pfad, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(OsFehler("stat", pfad, errno));
  // The check runs on the open descriptor, so the file measured is the file read. A non-regular or
  // oversized file reports EINVAL.
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxStateBytes) return Fehlschlag(OsFehler("read", pfad, EINVAL));
  std::string inhalt;
  inhalt.resize(static_cast<std::size_t>(st.st_size));
  std::size_t gelesen = 0;
  while (gelesen < inhalt.size()) {
    ssize_t n = ::read(fd.Get(), inhalt.data() + gelesen, inhalt.size() - gelesen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fehlschlag(OsFehler("read", pfad, errno));
    // A file that shrank after fstat ends early here. The resize below trims the buffer to the
    // bytes actually read, so the text is never padded with zeros.
    if (n == 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  inhalt.resize(gelesen);
  return inhalt;
}

// The longest file name the file system of `ordner` takes. The folder may not exist yet: then the nearest
// folder above it that does decides, as the new folder will lie on its file system.
std::size_t namensGrenze(const std::string& ordner) {
  for (std::string o = SaeuberePfad(ordner);; o = Verzeichnis(o)) {
    // pathconf returns -1 both for "no limit" and for an error, and only errno set beforehand to 0
    // tells the two apart.
    errno = 0;
    const long grenze = ::pathconf(o.c_str(), _PC_NAME_MAX);
    if (grenze > 0) return static_cast<std::size_t>(grenze);
    // -1 without an error: the file system sets no limit.
    if (grenze < 0 && errno == 0) return std::numeric_limits<std::size_t>::max();
    // Each failing folder is replaced by its Verzeichnis. The walk stops at "/", at "." or when a
    // step no longer changes the path, so it always ends.
    if (o == "/" || o == "." || Verzeichnis(o) == o) break;
  }
  // No folder up the chain answered, so the platform's default limit applies.
  return NAME_MAX;
}

}  // namespace

void StateFile::MarkDone(std::int64_t nummer) {
  // Set even when the number is already known, so the file then records a list instead of null.
  DoneFilled = true;
  // Example: Done {1,4} with MarkDone(3) becomes {1,3,4}. A following MarkDone(4) leaves it
  // unchanged.
  auto it = std::lower_bound(Done.begin(), Done.end(), nummer);
  if (it == Done.end() || *it != nummer) Done.insert(it, nummer);
}

void StateFile::MarkDone(std::vector<std::int64_t> nummern) {
  DoneFilled = true;
  // set_union needs both inputs sorted and keeps repeats from the input, hence the unique
  // afterwards. Example: Done {0,2} with {2,2,5} unites to {0,2,2,5}, then {0,2,5}.
  std::ranges::sort(nummern);
  std::vector<std::int64_t> vereint;
  vereint.reserve(Done.size() + nummern.size());
  std::ranges::set_union(Done, nummern, std::back_inserter(vereint));
  vereint.erase(std::unique(vereint.begin(), vereint.end()), vereint.end());
  Done = std::move(vereint);
}

std::vector<std::int64_t> StateFile::Missing() const {
  std::vector<std::int64_t> fehlend;
  auto d = Done.begin();
  // One pass over 0 … Total−1 with a single cursor into the sorted Done. Numbers outside that
  // range are passed over. Example: Total 4 and Done {1,3,7} give {0,2}. A Total of 0 or less
  // gives an empty list.
  for (std::int64_t n = 0; n < Total; ++n) {
    while (d != Done.end() && *d < n)
      ++d;
    if (d == Done.end() || *d != n) fehlend.push_back(n);
  }
  return fehlend;
}

// An existing state file of the push is replaced.
Status SaveState(const config::Store& store, const State& state) {
  auto pfad = statePfad(store, state.PushID);
  if (!pfad) return Fehlschlag(pfad.error());
  if (auto s = store.BereiteOrdner(store.UploadStateDir()); !s) return s;
  return SchreibeAtomar(*pfad, StateText(state), 0600);
}

Status SaveNewState(const config::Store& store, const State& state) {
  auto pfad = statePfad(store, state.PushID);
  if (!pfad) return Fehlschlag(pfad.error());
  if (auto s = store.BereiteOrdner(store.UploadStateDir()); !s) return s;
  auto datei = AtomareDatei::Erstelle(*pfad, 0600);
  if (!datei) return Fehlschlag(datei.error());
  // When the write fails, the function returns before Commit.
  if (auto s = datei->Schreibe(StateText(state)); !s) return s;
  return datei->Commit();
}

bool TaugtAlsStateName(const config::Store& store, std::string_view pushId) {
  auto pfad = statePfad(store, pushId);
  // Example: with a name limit of 255, the state file's base name may have at most 255 −
  // kTempAnhangLaenge bytes.
  return pfad && Basisname(*pfad).size() + kTempAnhangLaenge <= namensGrenze(store.UploadStateDir());
}

Result<bool> StateVorhanden(const config::Store& store, std::string_view pushId) {
  auto pfad = statePfad(store, pushId);
  if (!pfad) return Fehlschlag(pfad.error());
  struct stat st {};
  // lstat does not follow a link, so anything under the name, a link included, counts as present.
  if (::lstat(pfad->c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fehlschlag(OsFehler("stat", *pfad, errno));
}

Result<StateListe> LoadStateListe(const config::Store& store) {
  const std::string ordner = store.UploadStateDir();
  StateListe liste;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ordner.c_str()), ::closedir);
  if (!dir) {
    // A missing folder is an empty list with unlesbar false.
    if (errno == ENOENT) return liste;
    return Fehlschlag(OsFehler("open", ordner, errno));
  }
  std::vector<std::string> namen;
  // readdir returns null both at the end and on an error, so only errno reset here can tell them
  // apart.
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    auto punkt = name.rfind('.');
    // Only the part after the last dot counts: "a.b.json" is taken, "x.json.tmp" is not.
    if (punkt != std::string_view::npos && name.substr(punkt) == ".json") namen.emplace_back(name);
  }
  if (errno != 0) return Fehlschlag(OsFehler("read", ordner, errno));
  // std::string compares bytes, so the order does not depend on the order in which the directory
  // yields entries.
  std::ranges::sort(namen);
  for (const auto& name : namen) {
    const std::string pfad = ordner + "/" + name;
    struct stat st {};
    const bool gesehen = ::lstat(pfad.c_str(), &st) == 0;
    // errno is read right after lstat, before any other call can change it.
    const bool verschwunden = !gesehen && errno == ENOENT;
    // Folders are skipped without counting as unreadable.
    if (gesehen && S_ISDIR(st.st_mode)) continue;
    auto text = leseKlein(pfad);
    // A read failure becomes a failed parse, so both cases share the check below.
    auto state = text ? ParseState(*text) : Result<State>(Fehlschlag(text.error()));
    // A state without a pushId counts as unreadable too.
    if (!state || state->PushID.empty()) {
      liste.unlesbar = true;
      // Only what could be a state is named: not a link or a pipe under such a name, nor a file that went
      // meanwhile (another process finished its push).
      if ((gesehen && S_ISREG(st.st_mode)) || (!gesehen && !verschwunden)) liste.beschaedigt.push_back(pfad);
      continue;
    }
    liste.states.push_back(std::move(*state));
  }
  return liste;
}

std::optional<State> LoadState(const config::Store& store, std::string_view pushId) {
  auto pfad = statePfad(store, pushId);
  if (!pfad) return std::nullopt;
  auto text = leseKlein(*pfad);
  if (!text) return std::nullopt;
  auto state = ParseState(*text);
  // A file whose content names another push is not returned.
  if (!state || state->PushID != pushId) return std::nullopt;
  return std::move(*state);
}

Result<std::vector<State>> LoadStates(const config::Store& store) {
  auto liste = LoadStateListe(store);
  if (!liste) return Fehlschlag(liste.error());
  // The unreadable flag and the list of broken files are dropped here.
  return std::move(liste->states);
}

Status DeleteState(const config::Store& store, std::string_view pushId) {
  auto pfad = statePfad(store, pushId);
  if (!pfad) return Fehlschlag(pfad.error());
  // ENOENT counts as success, so deleting twice is not an error.
  if (::unlink(pfad->c_str()) != 0 && errno != ENOENT) return Fehlschlag(OsFehler("remove", *pfad, errno));
  return {};
}

void CleanupStateFiles(const std::vector<StateFile>& dateien, std::string_view archivOrdner) {
  for (const auto& f : dateien) {
    // The unlink result is ignored, as the declaration promises.
    if (f.Generated && IstEigenesArchiv(f.Path, archivOrdner)) ::unlink(f.Path.c_str());
  }
}

}  // namespace dervo::upload
