// The download of the new executable: streamed into a hidden file beside the old one and into the checksum
// in one pass, checked, given the old file's permission bits and renamed over it.
#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/atomare_datei.hpp"
#include "base/datei.hpp"
#include "base/sha256.hpp"
#include "selfupdate/updater.hpp"

namespace dervo::selfupdate {

namespace {

// Takes at most `grenze` bytes and stops the transfer there, so a body that never ends costs nothing.
class LadeSenke : public net::Senke {
 public:
  LadeSenke(AtomareDatei& datei, std::int64_t grenze) : datei_(datei), grenze_(grenze) {}

  dervo::Result<bool> Schreibe(std::string_view daten) override {
    const auto platz = static_cast<std::size_t>(grenze_ - bytes_);
    daten = daten.substr(0, std::min(daten.size(), platz));
    if (Status s = datei_.Schreibe(daten); !s) {
      eigenerFehler_ = true;
      return Fehlschlag(s.error());
    }
    sha_.Fuege(daten);
    bytes_ += static_cast<std::int64_t>(daten.size());
    return bytes_ < grenze_;
  }

  [[nodiscard]] std::int64_t Bytes() const { return bytes_; }
  [[nodiscard]] bool EigenerFehler() const { return eigenerFehler_; }
  [[nodiscard]] std::string Pruefsumme() { return sha_.HexEnde(); }

 private:
  AtomareDatei& datei_;
  const std::int64_t grenze_;
  std::int64_t bytes_ = 0;
  bool eigenerFehler_ = false;
  Sha256 sha_;
};

std::string klein(std::string_view s) {
  std::string aus(s);
  std::ranges::transform(aus, aus.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aus;
}

Error unvollstaendig(const Error& ursache) {
  return Error::Wrap(
      fmt::format("Die neue dervo-Version ließ sich nicht vollständig laden: {}", ursache.Text()), ursache);
}

// The failure of a download that had begun: a write error of our own, or an answer that broke off. An
// exchange that failed before any byte of the body arrived stays "nicht erreichbar".
std::optional<Error> abgebrochen(const Error& fehler, const LadeSenke& senke) {
  if (senke.EigenerFehler()) return unvollstaendig(fehler);
  const auto* transport = fehler.As<net::TransportFehler>();
  const bool begonnen =
      senke.Bytes() > 0 || (transport != nullptr && transport->curlCode == CURLE_PARTIAL_FILE);
  if (!begonnen) return std::nullopt;
  // Without the "nicht erreichbar" that get put around the transfer's own text.
  return unvollstaendig(fehler.Ursache().value_or(fehler));
}

}  // namespace

Status ersetze(const std::string& temp, const std::string& ziel) {
  if (::rename(temp.c_str(), ziel.c_str()) == 0) return {};
  const int e = errno;
  Error os = Error::MitNutzlast(fmt::format("rename {} {}: {}", temp, ziel, SystemText(e)), OsFehlerCode{e});
  return Fehlschlag(
      Error::Wrap(fmt::format("dervo konnte die laufende Datei nicht ersetzen: {}", os.Text()), os));
}

Status Updater::ladeUndErsetze(const Context& ctx, const std::string& pfad, std::string_view plattform,
                               const Metadata& m) const {
  struct stat alt {};
  if (::stat(pfad.c_str(), &alt) != 0) return Fehlschlag(OsFehler("stat", pfad, errno));
  // Checked again here for callers that skip metadata(): Size + 1 must neither overflow nor grow unbounded.
  if (m.Size <= 0 || m.Size > kHoechstGroesse)
    return Fehlschlag("Die Versionsantwort des Servers ist unvollständig.");

  const std::string ordner = Verzeichnis(pfad);
  // Created 0600; Commit sets the old file's permission bits. The destructor removes it on every early
  // return.
  auto datei = AtomareDatei::Neu(ordner, ".dervo-update-", "", alt.st_mode & 0777);
  if (!datei) {
    return Fehlschlag(Error::Wrap(
        fmt::format("dervo kann sich unter {} nicht aktualisieren: {}", ordner, datei.error().Text()),
        datei.error()));
  }

  LadeSenke senke(*datei, m.Size + 1);
  auto antwort = get(ctx, DownloadAdresse(BaseURL, plattform, m.DownloadURL), &senke);
  if (!antwort) {
    if (auto e = abgebrochen(antwort.error(), senke)) return Fehlschlag(*e);
    return Fehlschlag(antwort.error());
  }
  if (antwort->status >= 400)
    return Fehlschlag(serverFehler(*antwort, "Die neue dervo-Version ließ sich nicht laden."));
  if (senke.Bytes() != m.Size) {
    return Fehlschlag(fmt::format("Die neue dervo-Version hat {} statt {} Bytes.", senke.Bytes(), m.Size));
  }
  if (senke.Pruefsumme() != klein(m.SHA256))
    return Fehlschlag("Die Prüfsumme der geladenen dervo-Version stimmt nicht.");

  // Mode and flush; the rename is ours, so that its failure gets its own message.
  if (Status s = datei->Commit(); !s) return s;
  const std::string temp = datei->Pfad();
  Fd fd = datei->NimmSperre();
  if (int e = fd.Schliesse(); e != 0) {
    datei->Verwirf();
    return Fehlschlag(OsFehler("close", temp, e));
  }
  if (Status s = ersetze(temp, pfad); !s) {
    datei->Verwirf();
    return s;
  }
  return {};
}

}  // namespace dervo::selfupdate
