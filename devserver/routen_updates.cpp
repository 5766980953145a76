// Self-update downloads: the description and the bytes of dervo-PLATFORM from the update folder.
#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "base/sha256.hpp"
#include "devserver/datei.hpp"
#include "devserver/routen.hpp"

namespace dervo::devserver {
namespace {

// The offered file for a platform word, or nullopt when there is none (or the word could leave the folder).
std::optional<std::filesystem::path> angebot(const Kontext& k, const std::string& plattform) {
  // A platform word is refused when the update folder is not configured, when it is empty, when it
  // starts with '.', or when it has any character other than letters, digits, '.', '_' and '-'.
  // Since '/' is never allowed, the name cannot name a path outside the folder.
  if (k.optionen.updateVerzeichnis.empty() || plattform.empty() || plattform.front() == '.' ||
      plattform.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
          std::string::npos) {
    return std::nullopt;
  }
  std::filesystem::path pfad = std::filesystem::path(k.optionen.updateVerzeichnis) / ("dervo-" + plattform);
  std::error_code fehler;
  // The error_code overload turns a missing or unreadable path into nullopt instead of an
  // exception. Directories are refused as well.
  if (!std::filesystem::is_regular_file(pfad, fehler)) return std::nullopt;
  return pfad;
}

void keinAngebot(httplib::Response& res, const std::string& plattform) {
  sendeJson(res, 404,
            {{"error", "not_found"},
             {"message", fmt::format("Für {} stellt dieser Server keine dervo-Version bereit.", plattform)}});
}

// The version text from dervo-PLATFORM.version, trimmed; "unbekannt" without one.
std::string version(const std::filesystem::path& datei) {
  // If the .version file cannot be opened, text stays empty and the result is "unbekannt".
  std::ifstream ein(datei.string() + ".version");
  std::stringstream text;
  text << ein.rdbuf();
  std::string version = text.str();
  auto anfang = version.find_first_not_of(" \t\r\n");
  if (anfang == std::string::npos) return "unbekannt";
  // Trims whitespace at both ends: "1.2.3\n" becomes "1.2.3".
  return version.substr(anfang, version.find_last_not_of(" \t\r\n") - anfang + 1);
}

// The file's SHA-256 in hex; nullopt when it cannot be read.
std::optional<std::string> sha256Von(const std::filesystem::path& pfad) {
  Fd fd = oeffne(pfad, O_RDONLY);
  if (!fd.Offen()) return std::nullopt;
  auto sha = Sha256VonFd(fd.Get(), pfad.string());
  if (!sha) return std::nullopt;
  return *sha;
}

}  // namespace

void registriereUpdates(Kontext& k) {
  k.route("GET", "/downloads/dervo-*/metadata", [&k](const httplib::Request& req, httplib::Response& res) {
    std::string plattform = req.matches[1].str();
    auto datei = angebot(k, plattform);
    // The hash is computed from the whole file on every metadata request. A failed hash or
    // file_size gives the same 404 as a missing offer.
    auto sha = datei ? sha256Von(*datei) : std::nullopt;
    std::error_code fehler;
    // The size 0 used without a file is never sent, because sha is then nullopt.
    auto groesse = datei ? std::filesystem::file_size(*datei, fehler) : 0;
    if (!sha || fehler) return keinAngebot(res, plattform);
    sendeJson(res, 200,
              {{"version", version(*datei)},
               {"sha256", *sha},
               {"size", groesse},
               {"downloadUrl", "/downloads/dervo-" + plattform}});
  });

  k.route("GET", "/downloads/dervo-*", [&k](const httplib::Request& req, httplib::Response& res) {
    std::string plattform = req.matches[1].str();
    auto datei = angebot(k, plattform);
    // The file is opened before its size is read. If either step fails, the answer is 404.
    Fd fd = datei ? oeffne(*datei, O_RDONLY) : Fd();
    std::error_code fehler;
    auto groesse = datei ? std::filesystem::file_size(*datei, fehler) : 0;
    if (!fd.Offen() || fehler) return keinAngebot(res, plattform);
    // plattform has passed the character check in angebot, so it cannot hold a quote that would
    // end the filename.
    res.set_header("Content-Disposition", "attachment; filename=\"dervo-" + plattform + "\"");
    // fd is moved into sendeDatei together with the size taken above.
    sendeDatei(res, std::move(fd), static_cast<std::int64_t>(groesse), "application/octet-stream");
  });
}

}  // namespace dervo::devserver
