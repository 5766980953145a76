// Creating, finalising, listing and deleting pushes: /api/pushes...
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "devserver/routen.hpp"

namespace dervo::devserver {
namespace {

// Used when expiresIn is empty text.
constexpr auto kStandardFrist = std::chrono::days(7);
constexpr auto kLaengsteFrist = std::chrono::days(36525);  // a hundred years keeps every time printable

// Used by both finalize and the listing. The public link is basisUrl + "/s/" + token, and unset
// expiry or access times become null.
nlohmann::ordered_json zusammenfassung(const Push& push, const std::string& basisUrl) {
  return {{"id", push.id},
          {"token", push.token},
          {"url", basisUrl + "/s/" + push.token},
          {"name", push.name},
          {"totalSize", push.gesamtGroesse()},
          {"fileCount", push.uploads.size()},
          {"expiresAt", zeitOderNull(push.ablauf)},
          {"burnAfterAccess", push.einmalig},
          {"accessedAt", zeitOderNull(push.zugriff)},
          {"downloadCount", push.downloads},
          {"createdAt", formatiereZeit(push.erstellt)}};
}

// "expiresIn": absent → seven days, "never" → no end, "<n>m", "<n>h", "<n>d" → that long from now.
std::expected<std::optional<Uhr::time_point>, Fehler> leseAblauf(const nlohmann::json& anfrage) {
  // nullopt here means expiresIn is present but is not text, and that is refused at once.
  auto text = leseText(anfrage, "expiresIn");
  // The message repeats the given value, or "?" when it was not text.
  auto ungueltig = [&] {
    return std::unexpected(
        Fehler{400,
               "invalid_expiry",
               fmt::format("Mit der Gültigkeit \"{}\" kann der Server nichts anfangen. Erwartet "
                           "werden Werte wie 30m, 24h, 7d oder never.",
                           text.value_or("?")),
               {}});
  };
  if (!text) return ungueltig();
  if (text->empty()) return Uhr::now() + kStandardFrist;
  if (*text == "never") return std::nullopt;
  std::int64_t zahl = 0;
  // text is not empty at this point, so ende is its last character, the unit. Only the digits
  // before it are parsed: "30m" parses "30".
  const char* ende = text->data() + text->size() - 1;
  auto [rest, fehler] = std::from_chars(text->data(), ende, zahl);
  // This refuses a leading zero ("07d"), a bare unit ("h", where from_chars finds no digits),
  // stray characters ("5xh" leaves rest short of ende), a sign ("+5h"), and zero or negatives
  // ("-5h" parses but zahl <= 0).
  if ((*text)[0] == '0' || fehler != std::errc() || rest != ende || zahl <= 0) return ungueltig();
  std::chrono::seconds einheit{0};
  switch (*ende) {
    case 'm':
      einheit = std::chrono::minutes(1);
      break;
    case 'h':
      einheit = std::chrono::hours(1);
      break;
    case 'd':
      einheit = std::chrono::days(1);
      break;
    default:
      return ungueltig();
  }
  // The count is compared with how many units fit in a hundred years before multiplying, so zahl *
  // einheit cannot overflow. For 'd' the limit is 36525, so "36526d" is refused.
  if (zahl > kLaengsteFrist / einheit) return ungueltig();
  return Uhr::now() + zahl * einheit;
}

std::expected<DateiAnfrage, Fehler> leseDatei(const nlohmann::json& eintrag) {
  auto ungueltig = [](std::string meldung) { return std::unexpected(ungueltigeAnfrage(std::move(meldung))); };
  if (!eintrag.is_object()) return ungueltig("Jeder Eintrag in \"files\" muss ein Objekt sein.");
  DateiAnfrage datei;
  auto name = leseText(eintrag, "name");
  if (!name || name->empty()) return ungueltig("Jede Datei braucht einen Namen (\"name\").");
  datei.name = std::move(*name);
  auto groesse = eintrag.find("size");
  // The unsigned check comes first, so a value above the int64 maximum is refused before
  // get<std::int64_t> reads it. A negative or fractional size also fails.
  if (groesse == eintrag.end() || !groesse->is_number_integer() ||
      (groesse->is_number_unsigned() &&
       groesse->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) ||
      groesse->get<std::int64_t>() < 0) {
    return ungueltig(fmt::format("Die Größe von \"{}\" muss eine ganze Zahl ab 0 sein.", datei.name));
  }
  datei.groesse = groesse->get<std::int64_t>();
  auto checksum = leseText(eintrag, "checksum");
  // The checksum must be exactly 64 hex digits, and it is kept in the case it was sent.
  if (!checksum || checksum->size() != 64 ||
      checksum->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return ungueltig(fmt::format("Die Prüfsumme von \"{}\" muss ein SHA-256-Wert in Hexadezimalziffern sein.",
                                 datei.name));
  }
  datei.checksum = std::move(*checksum);
  auto mimeType = leseText(eintrag, "mimeType");
  // Only a non-text mimeType is refused here; an empty one passes.
  if (!mimeType) return ungueltig("\"mimeType\" muss ein Text sein.");
  datei.mimeType = std::move(*mimeType);
  return datei;
}

// Fields are checked in order (name, expiresIn, burnAfterAccess, files) and the first error is
// returned. One bad file entry refuses the whole push.
std::expected<PushAnfrage, Fehler> lesePushAnfrage(const std::string& rumpf) {
  auto json = leseJsonObjekt(rumpf);
  if (!json) return std::unexpected(ungueltigeAnfrage("Der Rumpf muss ein JSON-Objekt sein."));
  PushAnfrage anfrage;
  auto name = leseText(*json, "name");
  if (!name) return std::unexpected(ungueltigeAnfrage("\"name\" muss ein Text sein."));
  anfrage.name = std::move(*name);
  auto ablauf = leseAblauf(*json);
  if (!ablauf) return std::unexpected(ablauf.error());
  anfrage.ablauf = *ablauf;
  // An absent or null burnAfterAccess leaves anfrage.einmalig at its default.
  if (auto burn = json->find("burnAfterAccess"); burn != json->end() && !burn->is_null()) {
    if (!burn->is_boolean())
      return std::unexpected(ungueltigeAnfrage("\"burnAfterAccess\" muss true oder false sein."));
    anfrage.einmalig = burn->get<bool>();
  }
  auto dateien = json->find("files");
  // files must be an array with at least one entry.
  if (dateien == json->end() || !dateien->is_array() || dateien->empty()) {
    return std::unexpected(ungueltigeAnfrage("Ein Push braucht mindestens eine Datei in \"files\"."));
  }
  for (const auto& eintrag : *dateien) {
    auto datei = leseDatei(eintrag);
    if (!datei) return std::unexpected(datei.error());
    anfrage.dateien.push_back(std::move(*datei));
  }
  return anfrage;
}

}  // namespace

void registrierePushes(Kontext& k) {
  k.route("POST", "/api/pushes", [&k](const httplib::Request& req, httplib::Response& res) {
    // Access is checked before the body is parsed, so an unauthorised request gets the access
    // error even when its body is invalid.
    if (auto zugang = k.pruefeZugang(req); !zugang) return sendeFehler(res, zugang.error());
    auto anfrage = lesePushAnfrage(req.body);
    if (!anfrage) return sendeFehler(res, anfrage.error());
    // The answer gives each upload of the new push with its chunk size and chunk count, which the
    // client needs for its chunk requests.
    Push push = k.ablage.erstelle(std::move(*anfrage));
    auto uploads = nlohmann::ordered_json::array();
    for (const Upload& upload : push.uploads) {
      uploads.push_back({{"fileId", upload.fileId},
                         {"uploadId", upload.id},
                         {"name", upload.name},
                         {"chunkSize", upload.chunkGroesse},
                         {"totalChunks", upload.chunkAnzahl}});
    }
    sendeJson(res, 201, {{"id", push.id}, {"expiresAt", zeitOderNull(push.ablauf)}, {"uploads", uploads}});
  });

  k.route("POST", "/api/pushes/*/finalize", [&k](const httplib::Request& req, httplib::Response& res) {
    if (auto zugang = k.pruefeZugang(req); !zugang) return sendeFehler(res, zugang.error());
    // A test fault set for this route may answer in place of the finalize; then nothing else
    // happens.
    if (k.stoere(Route::finalizePush, req, res)) return;
    // matches[1] is the push id captured by the * segment.
    auto push = k.ablage.finalisiere(req.matches[1].str());
    if (!push) return sendeFehler(res, push.error());
    sendeJson(res, 200, zusammenfassung(*push, k.basisUrl));
  });

  k.route("GET", "/api/pushes", [&k](const httplib::Request& req, httplib::Response& res) {
    if (auto zugang = k.pruefeZugang(req); !zugang) return sendeFehler(res, zugang.error());
    auto liste = nlohmann::ordered_json::array();
    for (const Push& push : k.ablage.liste())
      liste.push_back(zusammenfassung(push, k.basisUrl));
    sendeJson(res, 200, liste);
  });

  k.route("DELETE", "/api/pushes/*", [&k](const httplib::Request& req, httplib::Response& res) {
    if (auto zugang = k.pruefeZugang(req); !zugang) return sendeFehler(res, zugang.error());
    if (auto geloescht = k.ablage.loesche(req.matches[1].str()); !geloescht)
      return sendeFehler(res, geloescht.error());
    // Success answers 204 with no body.
    res.status = 204;
  });
}

}  // namespace dervo::devserver
