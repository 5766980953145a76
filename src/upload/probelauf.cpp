/*
 * Tries out a push without sending anything, reporting each entry through `eintrag` in argument
 * order. The paths are checked first. Each folder is listed by packen::ListeVerzeichnis, and each
 * regular file is opened through OeffneDatei and reported under its base name with its size. The
 * first failure ends the walk.
 */
#include "upload/probelauf.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/quote.hpp"
#include "upload/prepare.hpp"
#include "upload/pruefsumme.hpp"

namespace dervo::upload {

Status ProbiereAus(const std::vector<std::string>& pfade, const packen::PackOptionen& pack,
                   const packen::ListenFunc& eintrag) {
  if (pfade.empty()) return Fehlschlag(Error("Es wurde keine Datei angegeben."));
  if (auto s = PruefeArgumente(pfade); !s) return s;
  for (const std::string& p : pfade) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is listed as that folder.
    if (::stat(p.c_str(), &st) != 0) return Fehlschlag(LeseFehler(p, OsFehler("stat", quote(p), errno)));
    if (S_ISDIR(st.st_mode)) {
      if (auto s = packen::ListeVerzeichnis(p, pack, eintrag); !s) return s;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return Fehlschlag(fmt::format("{} ist keine gewöhnliche Datei.", quote(p)));
    auto datei = OeffneDatei(p);
    if (!datei) return Fehlschlag(datei.error());
    const std::string name = basisname(p);
    eintrag({name, packen::ListenEintrag::Art::Datei, static_cast<std::int64_t>(datei->st.st_size)});
  }
  return {};
}

}  // namespace dervo::upload
