// Error values of the dev server and the JSON answers built from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devserver/datei.hpp"

namespace dervo::devserver {

// An error answer: HTTP status, machine code ("not_found"), German sentence, and for incomplete uploads
// the missing chunk numbers.
struct Fehler {
  int status = 500;
  std::string code;
  std::string meldung;
  std::vector<std::int64_t> fehlend;
};

// Writes `wert` as the JSON body. Invalid UTF-8 is replaced rather than thrown on.
void sendeJson(httplib::Response& res, int status, const nlohmann::ordered_json& wert);

// Writes {"error", "message"} plus "missing" when there are missing chunks.
void sendeFehler(httplib::Response& res, const Fehler& fehler);

// Streams `groesse` bytes of an open file as the body, with the right Content-Length. `vorDemEnde` runs
// once, just before the last bytes are written: a client that has the whole file sees its effect.
void sendeDatei(httplib::Response& res, Fd datei, std::int64_t groesse, const std::string& typ,
                std::function<void()> vorDemEnde = {});

// The request body as a JSON object; nullopt when it is not valid JSON or not an object.
[[nodiscard]] std::optional<nlohmann::json> leseJsonObjekt(const std::string& rumpf);

// Reads an optional string field: absent or null gives "", another type gives nullopt.
[[nodiscard]] std::optional<std::string> leseText(const nlohmann::json& objekt, const char* schluessel);

// The error for a request body that does not have the expected shape.
[[nodiscard]] Fehler ungueltigeAnfrage(std::string meldung);

}  // namespace dervo::devserver
