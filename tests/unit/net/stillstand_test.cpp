// A request that moves no byte for its stall limit fails as a transport error, wherever it stands: waiting
// for the answer, in the middle of the answer's body, or while the peer does not take the request's body.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

using test::TestServer;
using namespace std::chrono_literals;

// Holds handlers until the test ends, so that the client sees a peer that has stopped.
class Sperre {
 public:
  void Warte() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return frei_; });
  }
  void Gib() {
    std::lock_guard lock(m_);
    frei_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool frei_ = false;
};

// `n` bytes produced on the fly, so that a large body costs no memory.
class Erzeuger final : public Quelle {
 public:
  explicit Erzeuger(std::int64_t n) : rest_(n) {}
  Result<std::size_t> Lies(std::span<char> puffer) override {
    const auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(rest_, static_cast<std::int64_t>(puffer.size())));
    std::memset(puffer.data(), 'x', n);
    rest_ -= static_cast<std::int64_t>(n);
    return n;
  }

 private:
  std::int64_t rest_;
};

// A socket that listens but never accepts: the kernel completes the connection and buffers what arrives
// until its buffers are full, and nothing is ever answered.
class Taub {
 public:
  Taub() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adresse;
    if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0 ||
        ::listen(fd_.Get(), 4) != 0) {
      return;
    }
    port_ = ntohs(adresse.sin_port);
  }
  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/taub"; }
  [[nodiscard]] bool Bereit() const { return port_ > 0; }

 private:
  Fd fd_;
  int port_ = -1;
};

// Without the stall limit these requests would wait for ever; the deadline turns that into a failure.
Context mitNotfrist() {
  return Context::Background().MitFrist(Context::Uhr::now() + std::chrono::seconds(60));
}

void erwarteStillstand(const Result<Antwort>& antwort, const std::string& wo, int sekunden) {
  ASSERT_FALSE(antwort);
  const Error& e = antwort.error();
  ASSERT_NE(e.As<TransportFehler>(), nullptr) << e.Text();
  EXPECT_EQ(e.As<TransportFehler>()->curlCode, CURLE_OPERATION_TIMEDOUT);
  EXPECT_FALSE(e.Is(ErrAbgebrochen));
  EXPECT_FALSE(e.Is(ErrFristAbgelaufen));
  EXPECT_EQ(e.Text(),
            wo + ": Zeitüberschreitung: seit " + std::to_string(sekunden) + " s kein Byte übertragen");
}

TEST(Stillstand, AnAnswerThatNeverStarts) {
  Sperre sperre;
  TestServer srv;
  srv.S().Post("/still", [&](const httplib::Request&, httplib::Response& res) {
    sperre.Warte();
    res.set_content("zu spaet", "text/plain");
  });
  srv.Starte();
  const std::string url = srv.Url("/still");
  auto antwort =
      Sende(mitNotfrist(),
            {.methode = "POST", .url = url, .koerper = test::KoerperAus("{}"), .stillstand = 1s}, nullptr);
  sperre.Gib();
  erwarteStillstand(antwort, "POST \"" + url + "\"", 1);
}

TEST(Stillstand, AnAnswerBodyThatStopsHalfway) {
  Sperre sperre;
  TestServer srv;
  srv.S().Get("/halb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 sperre.Warte();
                                 return false;
                               }
                               static const std::string block(64 * 1024, 'y');
                               return sink.write(block.data(), block.size());
                             });
  });
  srv.Starte();
  const std::string url = srv.Url("/halb");
  PufferSenke senke(2 << 20);
  auto antwort = Sende(mitNotfrist(), {.methode = "GET", .url = url, .stillstand = 2s}, &senke);
  sperre.Gib();
  erwarteStillstand(antwort, "GET \"" + url + "\"", 2);
  EXPECT_EQ(senke.Inhalt().size(), 64u * 1024);
}

TEST(Stillstand, ABodyThePeerDoesNotTake) {
  Taub taub;
  ASSERT_TRUE(taub.Bereit());
  // Far more than the socket buffers of both sides hold.
  const std::int64_t laenge = 256LL << 20;
  auto antwort = Sende(mitNotfrist(),
                       {.methode = "PUT",
                        .url = taub.Url(),
                        .koerper = [&]() -> Result<Koerper> {
                          return Koerper{std::make_unique<Erzeuger>(laenge), laenge};
                        },
                        .stillstand = 1s},
                       nullptr);
  erwarteStillstand(antwort, "PUT \"" + taub.Url() + "\"", 1);
}

// The limit counts from the last byte that moved, not from the start: an answer that trickles in for
// longer than the limit, never pausing near it, arrives whole.
TEST(Stillstand, ASlowButMovingAnswerIsNoStall) {
  TestServer srv;
  srv.S().Get("/tropfen", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 60) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(50ms);
      return sink.write("t", 1);
    });
  });
  srv.Starte();
  PufferSenke senke(100);
  auto antwort =
      Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/tropfen"), .stillstand = 2s}, &senke);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(senke.Inhalt(), std::string(60, 't'));
}

}  // namespace
}  // namespace dervo::net
