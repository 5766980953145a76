// A kept connection that the server closes without answering: libcurl would send the request again on a
// fresh connection by itself. Only GET and HEAD may go out twice so; for the others the missing answer is the
// outcome, so that the caller's own attempts stay countable.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "net/verbindungen.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

// Serves requests over kept connections and closes the connection instead of answering the request with the
// number `ohneAntwort` (counted from 1 over all connections).
class Wackler {
 public:
  explicit Wackler(int ohneAntwort)
      : ohneAntwort_(ohneAntwort), lauscher_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adresse;
    if (::bind(lauscher_.Get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        ::getsockname(lauscher_.Get(), reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0 ||
        ::listen(lauscher_.Get(), 4) != 0) {
      return;
    }
    port_ = ntohs(adresse.sin_port);
    faden_ = std::thread([this] { bediene(); });
  }
  ~Wackler() {
    SchliesseVerbindungen();  // the client's kept connection, which the server thread is reading from
    ::shutdown(lauscher_.Get(), SHUT_RDWR);
    ::shutdown(verbindung_.load(), SHUT_RDWR);
    if (faden_.joinable()) faden_.join();
  }
  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/w"; }
  [[nodiscard]] std::vector<std::string> Anfragen() {
    std::lock_guard lock(m_);
    return anfragen_;
  }

 private:
  void bediene() {
    for (;;) {
      Fd verbindung(::accept4(lauscher_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!verbindung.Offen()) return;
      verbindung_ = verbindung.Get();
      while (beantworte(verbindung)) {
      }
      verbindung_ = -1;
    }
  }

  // Reads one request with its body and answers it; false when the connection is to end.
  bool beantworte(const Fd& verbindung) {
    std::string gelesen;
    char puffer[4096];
    std::size_t ende;
    while ((ende = gelesen.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(verbindung.Get(), puffer, sizeof puffer);
      if (n <= 0) return false;
      gelesen.append(puffer, static_cast<std::size_t>(n));
    }
    std::size_t koerper = 0;
    if (auto pos = gelesen.find("Content-Length: "); pos != std::string::npos && pos < ende) {
      std::from_chars(gelesen.data() + pos + 16, gelesen.data() + ende, koerper);
    }
    while (gelesen.size() < ende + 4 + koerper) {
      ssize_t n = ::read(verbindung.Get(), puffer, sizeof puffer);
      if (n <= 0) return false;
      gelesen.append(puffer, static_cast<std::size_t>(n));
    }
    int nummer;
    {
      std::lock_guard lock(m_);
      anfragen_.push_back(gelesen.substr(0, gelesen.find(' ')));
      nummer = static_cast<int>(anfragen_.size());
    }
    if (nummer == ohneAntwort_) return false;
    std::string antwort = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
    if (!gelesen.starts_with("HEAD ")) antwort += "ok";
    return ::write(verbindung.Get(), antwort.data(), antwort.size()) == static_cast<ssize_t>(antwort.size());
  }

  const int ohneAntwort_;
  Fd lauscher_;
  int port_ = -1;
  std::atomic<int> verbindung_{-1};
  std::thread faden_;
  std::mutex m_;
  std::vector<std::string> anfragen_;
};

TEST(Wiederholung, OnlyGetAndHeadAreSentAgainOnAFreshConnection) {
  struct Fall {
    const char* methode;
    bool mitKoerper;
    bool wiederholt;
  };
  for (const Fall& f :
       {Fall{"GET", false, true}, Fall{"HEAD", false, true}, Fall{"PUT", true, false},
        Fall{"POST", false, false}, Fall{"POST", true, false}, Fall{"DELETE", false, false}}) {
    SCOPED_TRACE(std::string(f.methode) + (f.mitKoerper ? " mit Körper" : ""));
    Wackler wackler(2);  // the first request opens the connection, the second meets its end
    Anfrage a{.methode = f.methode, .url = wackler.Url()};
    if (f.mitKoerper) a.koerper = test::KoerperAus("daten");
    ASSERT_TRUE(Sende(Context::Background(), a, nullptr));
    auto zweite = Sende(Context::Background(), a, nullptr);
    const auto anfragen = wackler.Anfragen();
    if (f.wiederholt) {
      ASSERT_TRUE(zweite) << zweite.error().Text();
      EXPECT_EQ(zweite->status, 200);
      EXPECT_EQ(anfragen, std::vector<std::string>(3, f.methode));
    } else {
      ASSERT_FALSE(zweite);
      EXPECT_EQ(zweite.error().Text(), std::string(f.methode) + " \"" + wackler.Url() +
                                           "\": Server hat die Verbindung ohne Antwort geschlossen");
      ASSERT_NE(zweite.error().As<TransportFehler>(), nullptr);
      EXPECT_EQ(zweite.error().As<TransportFehler>()->curlCode, CURLE_GOT_NOTHING);
      EXPECT_EQ(anfragen, std::vector<std::string>(2, f.methode));
      // The next request finds a fresh connection and its answer.
      EXPECT_TRUE(Sende(Context::Background(), a, nullptr));
    }
  }
}

}  // namespace
}  // namespace dervo::net
