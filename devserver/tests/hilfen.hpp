// Shared pieces of the dev server tests: a running server with a client, and small request helpers.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "devserver/datei.hpp"
#include "devserver/server.hpp"
#include "devserver/zufall.hpp"

namespace dervo::devserver {

// SHA-256 of a text as lower-case hex.
inline std::string sha256(const std::string& text) {
  Sha256 sha;
  sha.Fuege(text);
  return sha.HexEnde();
}

// Settings with chunks of `groesse` bytes, so that a short text spans several chunks.
inline Einstellungen kleineChunks(std::int64_t groesse = 4) {
  Einstellungen o;
  o.chunkGroesse = groesse;
  return o;
}

// A fresh folder below the system's temporary folder, removed with its contents at the end.
struct TestOrdner {
  TestOrdner() : pfad(std::filesystem::temp_directory_path() / ("dervo-devserver-test-" + zufallsHex(8))) {
    std::filesystem::create_directories(pfad);
  }
  TestOrdner(const TestOrdner&) = delete;
  TestOrdner& operator=(const TestOrdner&) = delete;
  ~TestOrdner() {
    std::error_code ignoriert;
    std::filesystem::remove_all(pfad, ignoriert);
  }
  void schreibe(const std::string& name, const std::string& inhalt) const {
    std::ofstream(pfad / name, std::ios::binary) << inhalt;
  }
  // The regular files anywhere below the folder.
  [[nodiscard]] int dateien() const {
    int anzahl = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pfad))
      anzahl += e.is_regular_file();
    return anzahl;
  }
  std::filesystem::path pfad;
};

// Runs the curl tool with `argumente` (shell syntax, silent) and returns its standard output.
inline std::string curl(const std::string& argumente) {
  std::unique_ptr<FILE, int (*)(FILE*)> prozess(popen(("curl -s " + argumente).c_str(), "r"), pclose);
  std::string ausgabe;
  std::array<char, 4096> puffer{};
  while (prozess && std::fgets(puffer.data(), puffer.size(), prozess.get()))
    ausgabe += puffer.data();
  return ausgabe;
}

// A server on a free port and a keep-alive client for it, for one test.
class LaufenderServer {
 public:
  explicit LaufenderServer(Einstellungen optionen = {})
      : server(std::move(optionen)), client(server.Starte()) {
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // else headers and body wait for the delayed ACK, 40 ms a request
  }

  // Logs in and returns the Authorization header of the new access token.
  httplib::Headers anmelden() { return bearer(server.MeldeAn().accessToken); }
  static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  // POST with a JSON body; the answer's body is parsed by the caller when needed.
  httplib::Result postJson(const std::string& pfad, const nlohmann::json& rumpf,
                           const httplib::Headers& kopf = {}) {
    return client.Post(pfad, kopf, rumpf.dump(), "application/json");
  }
  httplib::Result putChunk(const std::string& uploadId, int nummer, const std::string& bytes,
                           const httplib::Headers& kopf) {
    return client.Put("/api/uploads/" + uploadId + "/chunks/" + std::to_string(nummer), kopf, bytes,
                      "application/octet-stream");
  }

  // Creates a push of one file with the given content and returns the create answer.
  nlohmann::json erstellePush(const httplib::Headers& kopf, const std::string& name,
                              const std::string& inhalt,
                              const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json rumpf = {
        {"burnAfterAccess", false},
        {"files", {{{"name", name}, {"size", inhalt.size()}, {"checksum", sha256(inhalt)}}}}};
    rumpf.update(extra);
    auto res = postJson("/api/pushes", rumpf, kopf);
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 201) << res->body;
    return nlohmann::json::parse(res->body);
  }

  Server server;
  httplib::Client client;
};

inline nlohmann::json json(const httplib::Result& res) {
  return nlohmann::json::parse(res->body);
}

}  // namespace dervo::devserver
