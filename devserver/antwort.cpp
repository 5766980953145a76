/*
 * Helpers the server's handlers use to answer and to read requests: JSON bodies, error objects
 * with an optional list of missing chunk numbers, file downloads streamed in 1 MiB reads with a
 * hook that runs once before the last piece, and lenient JSON field reading.
 */
#include "devserver/antwort.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace dervo::devserver {

void sendeJson(httplib::Response& res, int status, const nlohmann::ordered_json& wert) {
  res.status = status;
  // The replace handler writes invalid UTF-8 as replacement characters instead of throwing from
  // dump.
  res.set_content(wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void sendeFehler(httplib::Response& res, const Fehler& fehler) {
  nlohmann::ordered_json rumpf = {{"error", fehler.code}, {"message", fehler.meldung}};
  // "missing" appears only when there are chunk numbers to list.
  if (!fehler.fehlend.empty()) rumpf["missing"] = fehler.fehlend;
  sendeJson(res, fehler.status, rumpf);
}

void sendeDatei(httplib::Response& res, Fd datei, std::int64_t groesse, const std::string& typ,
                std::function<void()> vorDemEnde) {
  res.status = 200;
  // An empty file gets no provider, so the hook runs at once.
  if (groesse <= 0) {
    if (vorDemEnde) vorDemEnde();
    return res.set_content("", typ);
  }
  // The provider is copied by cpp-httplib, so what it owns is shared.
  struct Stand {
    Fd datei;
    std::function<void()> vorDemEnde;
    std::vector<char> puffer = std::vector<char>(1 << 20);
  };
  auto stand = std::make_shared<Stand>(Stand{std::move(datei), std::move(vorDemEnde)});
  auto gesamt = static_cast<std::size_t>(groesse);
  res.set_content_provider(
      gesamt, typ, [stand, gesamt](std::size_t offset, std::size_t laenge, httplib::DataSink& sink) {
        // pread at the given offset does not depend on the file position, so each call reads
        // exactly the range asked for.
        std::size_t stueck = std::min(laenge, stand->puffer.size());
        ssize_t gelesen =
            ::pread(stand->datei.Get(), stand->puffer.data(), stueck, static_cast<off_t>(offset));
        // Returning true without writing lets the provider be called again for the same offset.
        if (gelesen < 0 && errno == EINTR) return true;
        if (gelesen <= 0) return false;
        // Runs only when a read reaches the last byte, and before that piece is written; exchange
        // clears the hook, so it never runs twice.
        if (offset + static_cast<std::size_t>(gelesen) == gesamt && stand->vorDemEnde) {
          std::exchange(stand->vorDemEnde, nullptr)();
        }
        return sink.write(stand->puffer.data(), static_cast<std::size_t>(gelesen));
      });
}

std::optional<nlohmann::json> leseJsonObjekt(const std::string& rumpf) {
  // Parsing without exceptions gives a discarded value on bad input; valid JSON that is not an
  // object is refused too.
  auto wert = nlohmann::json::parse(rumpf, nullptr, false);
  if (wert.is_discarded() || !wert.is_object()) return std::nullopt;
  return wert;
}

std::optional<std::string> leseText(const nlohmann::json& objekt, const char* schluessel) {
  auto it = objekt.find(schluessel);
  // A missing or null field reads as an empty string; any other non-string value gives nullopt.
  if (it == objekt.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Fehler ungueltigeAnfrage(std::string meldung) {
  return {400, "invalid_request", std::move(meldung), {}};
}

}  // namespace dervo::devserver
