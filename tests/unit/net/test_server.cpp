#include "test_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "net/curl_griffe.hpp"

namespace dervo::net::test {

namespace {

int bindeLoopback(const Fd& fd) {
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) return -1;
  socklen_t laenge = sizeof adresse;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) return -1;
  return ntohs(adresse.sin_port);
}

}  // namespace

std::string Muster(std::size_t n, std::size_t start) {
  std::string aus(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = start + i;
    aus[i] = static_cast<char>((k * 131 + k / 4093) % 251);
  }
  return aus;
}

KoerperFunc KoerperAus(std::string text, int* aufrufe) {
  return [text = std::move(text), aufrufe]() -> Result<Koerper> {
    if (aufrufe != nullptr) ++*aufrufe;
    return Koerper{SpeicherQuelle(text), static_cast<std::int64_t>(text.size())};
  };
}

TestServer::TestServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(60);
  // Recorded before the answer is written, so a client that has its answer finds its request here.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(m_);
    gesehen_.push_back({req.method, req.target, req.headers, req.body, req.remote_port});
  });
}

TestServer::~TestServer() {
  SchliesseVerbindungen();
  server_->stop();
  if (faden_.joinable()) faden_.join();
}

void TestServer::Starte() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  faden_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing before the server runs, so the destructor could otherwise wait forever.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string TestServer::Url(std::string_view pfad, std::string_view host) const {
  return "http" + std::string(dynamic_cast<httplib::SSLServer*>(server_.get()) ? "s" : "") + "://" +
         std::string(host) + ":" + std::to_string(port_) + std::string(pfad);
}

std::vector<Gesehen> TestServer::Anfragen() const {
  std::lock_guard lock(m_);
  return gesehen_;
}

std::set<int> TestServer::ClientPorts() const {
  std::set<int> ports;
  for (const auto& g : Anfragen())
    ports.insert(g.port);
  return ports;
}

RohServer::RohServer(std::string antwort) : lauscher_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  port_ = bindeLoopback(lauscher_);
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

RohServer::~RohServer() {
  // Wakes a thread still waiting in accept.
  ::shutdown(lauscher_.Get(), SHUT_RDWR);
  if (faden_.joinable()) faden_.join();
}

std::string RohServer::Kopf() {
  if (faden_.joinable()) faden_.join();
  return kopf_;
}

std::string RohServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/roh";
}

ToterPort::ToterPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  port_ = bindeLoopback(fd_);
}

Umgebung::Umgebung(std::string name, const char* wert) : name_(std::move(name)) {
  if (const char* alt = std::getenv(name_.c_str())) vorher_ = alt;
  if (wert != nullptr) {
    ::setenv(name_.c_str(), wert, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

Umgebung::~Umgebung() {
  if (vorher_) {
    ::setenv(name_.c_str(), vorher_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace dervo::net::test
