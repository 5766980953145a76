// Peers for the HTTP tests: a cpp-httplib server on 127.0.0.1 that records what arrived, a raw socket that
// answers one request with fixed bytes, and a port where nothing listens.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/datei.hpp"
#include "net/http.hpp"

namespace dervo::net::test {

// Deterministic, non-repeating-looking bytes; `start` lets a slice be compared with a part of a larger body.
std::string Muster(std::size_t n, std::size_t start = 0);

// A body function over fixed bytes that counts how often it was asked for a fresh body.
KoerperFunc KoerperAus(std::string text, int* aufrufe = nullptr);

struct Gesehen {
  std::string methode;
  std::string ziel;  // the request target exactly as sent
  httplib::Headers kopf;
  std::string koerper;
  int port = 0;  // the client's port: one per connection
};

class TestServer {
 public:
  TestServer() : TestServer(std::make_unique<httplib::Server>()) {}
  explicit TestServer(std::unique_ptr<httplib::Server> server);
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  // Closes the test thread's kept connections first: the server's workers would otherwise wait for them.
  ~TestServer();

  // Register handlers through this before Starte().
  httplib::Server& S() { return *server_; }
  void Starte();
  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] std::string Url(std::string_view pfad, std::string_view host = "127.0.0.1") const;

  [[nodiscard]] std::vector<Gesehen> Anfragen() const;
  [[nodiscard]] std::set<int> ClientPorts() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread faden_;
  mutable std::mutex m_;
  std::vector<Gesehen> gesehen_;
};

// Accepts one connection, reads the request head and answers with `antwort` as it is, then closes.
class RohServer {
 public:
  explicit RohServer(std::string antwort);
  ~RohServer();
  [[nodiscard]] std::string Url() const;
  // The request head byte for byte; waits until the exchange is over.
  [[nodiscard]] std::string Kopf();

 private:
  Fd lauscher_;
  int port_ = -1;
  std::thread faden_;
  std::string kopf_;
};

// A port bound on 127.0.0.1 without listening: connecting there is refused at once.
class ToterPort {
 public:
  ToterPort();
  [[nodiscard]] int Port() const { return port_; }

 private:
  Fd fd_;
  int port_ = -1;
};

// Sets an environment variable (or removes it for nullptr) for one scope.
class Umgebung {
 public:
  Umgebung(std::string name, const char* wert);
  ~Umgebung();

 private:
  std::string name_;
  std::optional<std::string> vorher_;
};

}  // namespace dervo::net::test
