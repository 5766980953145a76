#include "upload/aufraeumen.hpp"

#include <dirent.h>

#include <memory>
#include <set>
#include <vector>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "upload/eigene_dateien.hpp"
#include "upload/state.hpp"

namespace dervo::upload {

namespace {

// "NAME.tmpDIGITS": what an atomic write leaves when its process dies.
bool istTempName(std::string_view name) {
  auto pos = name.rfind(".tmp");
  return pos != std::string_view::npos && pos > 0 && NurZiffern(name.substr(pos + 4));
}

std::vector<std::string> namenIn(const std::string& ordner) {
  std::vector<std::string> namen;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ordner.c_str()), ::closedir);
  if (!dir) return namen;
  while (const dirent* e = ::readdir(dir.get()))
    namen.emplace_back(e->d_name);
  return namen;
}

}  // namespace

void RaeumeVerwaistesAuf(const config::Store& store) {
  auto liste = LoadStateListe(store);
  if (!liste || liste->unlesbar) return;
  // A state names the files its paths lead to, however they are spelled (the cache folder may be reached
  // through a link one time and directly the next). When one of them cannot be looked at, any archive here
  // could be it: then none goes.
  std::set<DateiKennung> benannt;
  bool alleGesehen = true;
  for (const auto& state : liste->states) {
    for (const auto& f : state.Files) {
      if (!f.Generated) continue;
      const ArchivLage lage = LageVon(f.Path);
      if (lage.art == ArchivLage::Art::Da) benannt.insert(lage.kennung);
      if (lage.art == ArchivLage::Art::Unerreichbar) alleGesehen = false;
    }
  }
  const std::string archive = SaeuberePfad(store.ArchiveDir());
  for (const auto& name : namenIn(archive)) {
    const std::string pfad = archive + "/" + name;
    if (istTempName(name)) {
      EntferneWennFrei(pfad);
    } else if (alleGesehen && IstArchivName(name)) {
      const ArchivLage lage = LageVon(pfad);
      if (lage.art == ArchivLage::Art::Da && !benannt.contains(lage.kennung)) EntferneWennFrei(pfad);
    }
  }
  for (const std::string& ordner :
       {SaeuberePfad(store.UploadStateDir()), SaeuberePfad(VerbindePfad({store.ConfigDir(), "dervo"}))}) {
    for (const auto& name : namenIn(ordner)) {
      if (istTempName(name)) EntferneWennFrei(ordner + "/" + name);
    }
  }
}

}  // namespace dervo::upload
