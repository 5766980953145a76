// The self-update: the server's description of its executable, the download beside the file it replaces,
// and the rename that puts the new file in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace dervo::selfupdate {

// The platform word of this build: operating system and processor architecture joined by "-".
inline constexpr std::string_view kPlattform = "linux-amd64";
// A description that announces a larger file is refused before anything is downloaded: no executable of
// ours comes near it, and the limit keeps every size computation far from overflowing.
inline constexpr std::int64_t kHoechstGroesse = std::int64_t{1} << 30;
// Overall time limit of one request when the caller gives no client of its own.
inline constexpr std::chrono::seconds kAnfrageFrist{600};
// The description and error answers are read up to this many bytes.
inline constexpr std::size_t kAntwortGrenze = 65536;

// The server's description of its executable.
struct Metadata {
  std::string Version;
  std::string SHA256;  // 64 hexadecimal digits, either case
  std::int64_t Size = 0;
  std::string DownloadURL;  // used only when it begins with "/"
};

// The outcome of a run.
struct Result {
  std::string CurrentVersion;
  std::string ServerVersion;
  bool Updated = false;
};

// Sends one request as net::Sende does: the body of a success answer goes to the sink.
using HTTPClientFunc =
    std::function<dervo::Result<net::Antwort>(const Context&, const net::Anfrage&, net::Senke*)>;

struct Updater {
  std::string BaseURL;
  std::string CurrentVersion;
  std::string Executable;     // the file to replace; empty: the running executable
  std::string Platform;       // empty: kPlattform
  HTTPClientFunc HTTPClient;  // empty: net::Sende with kAnfrageFrist for each whole exchange

  // The whole update. Refuses, before any request, a server that is not reached over https (plain http only
  // to this machine's own loopback addresses).
  [[nodiscard]] dervo::Result<Result> Run(const Context& ctx) const;
  // Fetches and checks the description.
  [[nodiscard]] dervo::Result<Metadata> metadata(const Context& ctx, std::string_view plattform) const;
  // Downloads the file beside `pfad`, checks size and checksum, gives it the permission bits of `pfad` and
  // renames it over `pfad`. No temporary file outlives a failure.
  [[nodiscard]] Status ladeUndErsetze(const Context& ctx, const std::string& pfad, std::string_view plattform,
                                      const Metadata& m) const;
  // One GET with "Accept: application/json" and no other header of ours. A failure without answer reads
  // "Der dervo-Server ist nicht erreichbar: …"; an error of the sink comes back unchanged.
  [[nodiscard]] dervo::Result<net::Antwort> get(const Context& ctx, const std::string& url,
                                                net::Senke* senke) const;
};

// The two request addresses: BaseURL loses one trailing "/"; `downloadURL` counts only when it begins with
// "/".
[[nodiscard]] std::string MetadatenAdresse(std::string_view baseURL, std::string_view plattform);
[[nodiscard]] std::string DownloadAdresse(std::string_view baseURL, std::string_view plattform,
                                          std::string_view downloadURL);

// The final rename of the downloaded file over the old one.
[[nodiscard]] Status ersetze(const std::string& temp, const std::string& ziel);

// SHA-256 of a whole file as 64 lower-case hexadecimal digits.
[[nodiscard]] dervo::Result<std::string> dateiSHA256(const std::string& pfad);

// The error of an error answer: the server's "message" (control characters replaced), else `ersatz`.
[[nodiscard]] Error serverFehler(const net::Antwort& antwort, std::string_view ersatz);

// Whether an executable may come from `baseURL`: https, or plain http to localhost, 127.0.0.0/8 or ::1.
[[nodiscard]] Status PruefeKanal(std::string_view baseURL);

}  // namespace dervo::selfupdate
