// Peers for the HTTP tests (header-only, as both test executables of this folder use them): a cpp-httplib
// server on 127.0.0.1 that records what arrived, a raw socket that answers one request with fixed bytes, and
// a port where nothing listens.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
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
#include "net/verbindungen.hpp"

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

// Definitions.
namespace detail {

inline int bindeLoopback(const Fd& fd) {
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) return -1;
  socklen_t laenge = sizeof adresse;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) return -1;
  return ntohs(adresse.sin_port);
}

}  // namespace detail

inline std::string Muster(std::size_t n, std::size_t start) {
  std::string aus(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = start + i;
    aus[i] = static_cast<char>((k * 131 + k / 4093) % 251);
  }
  return aus;
}

inline KoerperFunc KoerperAus(std::string text, int* aufrufe) {
  return [text = std::move(text), aufrufe]() -> Result<Koerper> {
    if (aufrufe != nullptr) ++*aufrufe;
    return Koerper{SpeicherQuelle(text), static_cast<std::int64_t>(text.size())};
  };
}

inline TestServer::TestServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(60);
  // Recorded before the answer is written, so a client that has its answer finds its request here.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(m_);
    gesehen_.push_back({req.method, req.target, req.headers, req.body, req.remote_port});
  });
}

inline TestServer::~TestServer() {
  SchliesseVerbindungen();
  server_->stop();
  if (faden_.joinable()) faden_.join();
}

inline void TestServer::Starte() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  faden_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing before the server runs, so the destructor could otherwise wait forever.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline std::string TestServer::Url(std::string_view pfad, std::string_view host) const {
  return "http" + std::string(dynamic_cast<httplib::SSLServer*>(server_.get()) ? "s" : "") + "://" +
         std::string(host) + ":" + std::to_string(port_) + std::string(pfad);
}

inline std::vector<Gesehen> TestServer::Anfragen() const {
  std::lock_guard lock(m_);
  return gesehen_;
}

inline std::set<int> TestServer::ClientPorts() const {
  std::set<int> ports;
  for (const auto& g : Anfragen())
    ports.insert(g.port);
  return ports;
}

inline RohServer::RohServer(std::string antwort)
    : lauscher_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  port_ = detail::bindeLoopback(lauscher_);
  if (port_ < 0 || ::listen(lauscher_.Get(), 1) != 0) return;
  faden_ = std::thread([this, antwort = std::move(antwort)] {
    Fd verbindung(::accept4(lauscher_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!verbindung.Offen()) return;
    char puffer[4096];
    while (kopf_.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(verbindung.Get(), puffer, sizeof puffer);
      if (n <= 0) return;
      kopf_.append(puffer, static_cast<std::size_t>(n));
    }
    std::size_t geschrieben = 0;
    while (geschrieben < antwort.size()) {
      ssize_t n = ::write(verbindung.Get(), antwort.data() + geschrieben, antwort.size() - geschrieben);
      if (n <= 0) return;
      geschrieben += static_cast<std::size_t>(n);
    }
  });
}

inline RohServer::~RohServer() {
  // Wakes a thread still waiting in accept.
  ::shutdown(lauscher_.Get(), SHUT_RDWR);
  if (faden_.joinable()) faden_.join();
}

inline std::string RohServer::Kopf() {
  if (faden_.joinable()) faden_.join();
  return kopf_;
}

inline std::string RohServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/roh";
}

inline ToterPort::ToterPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  port_ = detail::bindeLoopback(fd_);
}

inline Umgebung::Umgebung(std::string name, const char* wert) : name_(std::move(name)) {
  if (const char* alt = std::getenv(name_.c_str())) vorher_ = alt;
  if (wert != nullptr) {
    ::setenv(name_.c_str(), wert, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

inline Umgebung::~Umgebung() {
  if (vorher_) {
    ::setenv(name_.c_str(), vorher_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace dervo::net::test
