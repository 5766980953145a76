// What the push and resume tests share: files in the test's HOME, a push that is interrupted, the resume
// hint, the dev server's counters, the files left in the cache folder, and downloading everything a share
// link offers.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/umgebung.hpp"
#include "support/dateien.hpp"

namespace dervo::e2e {

using testhilfe::Zufallsbytes;

// How standard error ends after a push that can be resumed.
inline const std::string kHinweis = "\n\nDer Upload wurde unterbrochen. Setze ihn mit `dervo resume` fort.\n";

// The lines a bar or status line drew: what stands between each "\r" and the erase-to-end-of-line after it.
inline std::vector<std::string> gezeichneteZeilen(const std::string& err) {
  std::vector<std::string> zeilen;
  for (std::size_t pos = err.find('\r'); pos != std::string::npos; pos = err.find('\r', pos + 1)) {
    const std::size_t ende = err.find("\x1b[K", pos);
    if (ende == std::string::npos) break;
    zeilen.push_back(err.substr(pos + 1, ende - pos - 1));
  }
  return zeilen;
}

// A bar of `zellen` cells, `voll` of them filled.
inline std::string balken(int voll, int zellen) {
  std::string b;
  for (int i = 0; i < zellen; ++i)
    b += i < voll ? "█" : "░";
  return b;
}

class PushE2E : public E2E {
 protected:
  // A push whose chunk requests are dropped three times: it ends with exit code 4 and keeps its state.
  Ergebnis UnterbrochenerPush(Devserver& server, const std::vector<std::string>& args) {
    (void)server.Post("/__test/fault", R"({"kind":"drop","count":3})");
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 4) << r.err;
    (void)server.Post("/__test/reset", "");
    return r;
  }
  void Schreibe(const std::string& teil, const std::string& inhalt) {
    std::filesystem::create_directories(std::filesystem::path(Pfad(teil)).parent_path());
    std::ofstream(Pfad(teil), std::ios::binary) << inhalt;
  }
  std::string Lies(const std::string& pfad) {
    std::string voll = pfad.starts_with('/') ? pfad : Pfad(pfad);
    std::ifstream ein(voll, std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
  }
  static std::string Quote(const std::string& s) { return "\"" + s + "\""; }
  static nlohmann::json Stats(Devserver& server) {
    return nlohmann::json::parse(server.Get("/__test/stats").second);
  }

  std::string CacheOrdner() const { return Pfad(".cache/dervo"); }
  // Deletes a push as another machine of the same login would: without this machine's upload states.
  void LoescheVonAnderswo(const std::string& pushId) {
    auto gesichert = extraUmgebung_;
    extraUmgebung_["XDG_CACHE_HOME"] = Pfad("anderswo");
    Ergebnis r = Dervo({"rm", pushId});
    extraUmgebung_ = gesichert;
    EXPECT_EQ(r.code, 0) << r.err;
  }
  // The files in the upload state folder (temporary files included), sorted.
  std::vector<std::string> StateDateien() const { return dateienIn(CacheOrdner() + "/uploads"); }
  std::vector<std::string> Archive() const { return dateienIn(CacheOrdner() + "/archives"); }
  bool CacheLeer() const { return StateDateien().empty() && Archive().empty(); }
  // The first upload state that reads as JSON; none while there is none (or it is being written).
  std::optional<nlohmann::json> LeseState() {
    for (const auto& f : StateDateien()) {
      if (!f.ends_with(".json")) continue;
      try {
        return nlohmann::json::parse(Lies(f));
      } catch (const nlohmann::json::exception&) {
      }
    }
    return std::nullopt;
  }

  // The bytes of every file the share page links to, in the page's order.
  std::vector<std::string> LadeAlleHerunter(const std::string& link) {
    Ergebnis seite = testhilfe::Fuehre({"/usr/bin/curl", "-sS", "--fail", link}, Umgebung());
    EXPECT_EQ(seite.code, 0) << seite.err;
    std::vector<std::string> inhalte;
    const std::string basis = link.substr(0, link.find("/s/"));
    std::regex href("href=\"(/s/[^\"]+)\"");
    int n = 0;
    for (std::sregex_iterator it(seite.aus.begin(), seite.aus.end(), href), ende; it != ende; ++it) {
      const std::string ziel = Pfad("download-" + std::to_string(n++));
      Ergebnis r = testhilfe::Fuehre({"/usr/bin/curl", "-sS", "--fail", "-o", ziel, basis + (*it)[1].str()},
                                     Umgebung());
      EXPECT_EQ(r.code, 0) << r.err;
      inhalte.push_back(Lies(ziel));
    }
    return inhalte;
  }

 private:
  static std::vector<std::string> dateienIn(const std::string& ordner) {
    std::vector<std::string> namen;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ordner, ec))
      namen.push_back(e.path().string());
    std::ranges::sort(namen);
    return namen;
  }
};

}  // namespace dervo::e2e
