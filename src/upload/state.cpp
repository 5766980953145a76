#include "upload/state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/datei.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "config/atomar.hpp"
#include "upload/aufraeumen.hpp"

namespace dervo::upload {

namespace {

// A state names every chunk at most once, so even a file of terabytes in small chunks stays far below this.
constexpr std::int64_t kMaxStateBytes = 64 << 20;

Json dateiJson(const StateFile& f) {
  Json j = Json::object();
  j["path"] = f.Path;
  j["fileId"] = f.FileID;
  j["uploadId"] = f.UploadID;
  j["name"] = f.Name;
  j["checksum"] = f.Checksum;
  j["size"] = f.Size;
  j["chunkSize"] = f.ChunkSize;
  j["total"] = f.Total;
  if (f.Generated) j["generated"] = true;
  j["done"] = f.DoneGefuellt ? Json(f.Done) : Json(nullptr);
  j["completed"] = f.Completed;
  return j;
}

Status leseDatei(const Json& j, StateFile& f) {
  if (auto s = PruefeObjekt(j); !s) return s;
  if (j.is_null()) return Fehlschlag("ein Dateieintrag ist leer");
  for (auto s :
       {LeseText(j, "path", f.Path), LeseText(j, "fileId", f.FileID), LeseText(j, "uploadId", f.UploadID),
        LeseText(j, "name", f.Name), LeseText(j, "checksum", f.Checksum), LeseZahl(j, "size", f.Size),
        LeseZahl(j, "chunkSize", f.ChunkSize), LeseZahl(j, "total", f.Total),
        LeseSchalter(j, "generated", f.Generated), LeseSchalter(j, "completed", f.Completed)}) {
    if (!s) return s;
  }
  if (auto it = j.find("done"); it != j.end() && !it->is_null()) {
    std::vector<std::int64_t> done;
    if (auto s = LeseZahlen(j, "done", done); !s) return s;
    f.DoneGefuellt = true;
    f.MarkDone(std::move(done));
  }
  // A geometry that does not add up would make the chunk list unbounded or wrong: such a file is not ours.
  auto anzahl = ChunkAnzahl(f.Size, f.ChunkSize);
  if (!anzahl || f.Total > kMaxChunks || (f.Total != *anzahl && !(f.Size == 0 && f.Total == 1)))
    return Fehlschlag(fmt::format("unstimmige Teilung bei {}", quote(f.Path)));
  return {};
}

// The state file's path; an identifier that names another folder is refused before anything is touched.
Result<std::string> statePfad(const config::Store& store, std::string_view pushId) {
  if (pushId.empty() || pushId.find('/') != std::string_view::npos)
    return Fehlschlag(fmt::format("die Push-Kennung {} taugt nicht als Dateiname", quote(pushId)));
  return store.UploadStatePath(pushId);
}

// Reads our own small file: only a regular file of sane size, never waiting on a FIFO.
Result<std::string> leseKlein(const std::string& pfad) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Offen()) return Fehlschlag(OsFehler("open", pfad, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fehlschlag(OsFehler("stat", pfad, errno));
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxStateBytes) return Fehlschlag(OsFehler("read", pfad, EINVAL));
  std::string inhalt;
  inhalt.resize(static_cast<std::size_t>(st.st_size));
  std::size_t gelesen = 0;
  while (gelesen < inhalt.size()) {
    ssize_t n = ::read(fd.Get(), inhalt.data() + gelesen, inhalt.size() - gelesen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fehlschlag(OsFehler("read", pfad, errno));
    if (n == 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  inhalt.resize(gelesen);
  return inhalt;
}

}  // namespace

void StateFile::MarkDone(std::int64_t nummer) {
  DoneGefuellt = true;
  auto it = std::lower_bound(Done.begin(), Done.end(), nummer);
  if (it == Done.end() || *it != nummer) Done.insert(it, nummer);
}

void StateFile::MarkDone(std::vector<std::int64_t> nummern) {
  DoneGefuellt = true;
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
  for (std::int64_t n = 0; n < Total; ++n) {
    while (d != Done.end() && *d < n)
      ++d;
    if (d == Done.end() || *d != n) fehlend.push_back(n);
  }
  return fehlend;
}

std::optional<std::int64_t> ChunkAnzahl(std::int64_t groesse, std::int64_t chunkGroesse) {
  if (groesse < 0 || chunkGroesse < 1) return std::nullopt;
  return groesse / chunkGroesse + (groesse % chunkGroesse != 0);
}

std::string StateText(const State& s) {
  Json j = Json::object();
  j["pushId"] = s.PushID;
  j["server"] = s.Server;
  j["profile"] = s.Profile;
  j["created"] = FormatRFC3339(s.Created);
  if (!s.Name.empty()) j["name"] = s.Name;
  Json dateien = Json::array();
  for (const auto& f : s.Files)
    dateien.push_back(dateiJson(f));
  j["files"] = std::move(dateien);
  return JsonText(j);
}

Result<State> ParseState(std::string_view text) {
  auto j = ParseJson(text);
  if (!j) return Fehlschlag(j.error());
  State s;
  if (auto p = PruefeObjekt(*j); !p || j->is_null()) return Fehlschlag("kein Objekt");
  for (auto r : {LeseText(*j, "pushId", s.PushID), LeseText(*j, "server", s.Server),
                 LeseText(*j, "profile", s.Profile), LeseZeit(*j, "created", s.Created),
                 LeseText(*j, "name", s.Name)}) {
    if (!r) return Fehlschlag(r.error());
  }
  if (auto it = j->find("files"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return Fehlschlag("\"files\" ist keine Liste");
    for (const auto& e : *it) {
      StateFile f;
      if (auto r = leseDatei(e, f); !r) return Fehlschlag(r.error());
      s.Files.push_back(std::move(f));
    }
  }
  return s;
}

Status SaveState(const config::Store& store, const State& state) {
  auto pfad = statePfad(store, state.PushID);
  if (!pfad) return Fehlschlag(pfad.error());
  return config::SchreibeAtomar(*pfad, StateText(state), 0600);
}

Result<StateListe> LeseAlleStates(const config::Store& store) {
  const std::string ordner = store.UploadStateDir();
  StateListe liste;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ordner.c_str()), ::closedir);
  if (!dir) {
    if (errno == ENOENT) return liste;
    return Fehlschlag(OsFehler("open", ordner, errno));
  }
  std::vector<std::string> namen;
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    auto punkt = name.rfind('.');
    if (punkt != std::string_view::npos && name.substr(punkt) == ".json") namen.emplace_back(name);
  }
  if (errno != 0) return Fehlschlag(OsFehler("read", ordner, errno));
  std::ranges::sort(namen);
  for (const auto& name : namen) {
    const std::string pfad = ordner + "/" + name;
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    auto text = leseKlein(pfad);
    auto state = text ? ParseState(*text) : Result<State>(Fehlschlag(text.error()));
    if (!state || state->PushID.empty()) {
      liste.unlesbar = true;
      continue;
    }
    liste.states.push_back(std::move(*state));
  }
  return liste;
}

Result<std::vector<State>> LoadStates(const config::Store& store) {
  auto liste = LeseAlleStates(store);
  if (!liste) return Fehlschlag(liste.error());
  return std::move(liste->states);
}

Status DeleteState(const config::Store& store, std::string_view pushId) {
  auto pfad = statePfad(store, pushId);
  if (!pfad) return Fehlschlag(pfad.error());
  if (::unlink(pfad->c_str()) != 0 && errno != ENOENT) return Fehlschlag(OsFehler("remove", *pfad, errno));
  return {};
}

void CleanupStateFiles(const std::vector<StateFile>& dateien, std::string_view archivOrdner) {
  for (const auto& f : dateien) {
    if (f.Generated && IstEigenesArchiv(f.Path, archivOrdner)) ::unlink(f.Path.c_str());
  }
}

}  // namespace dervo::upload
