// TLS against a test CA made at run time: verification is always on, SSL_CERT_FILE and SSL_CERT_DIR are
// honoured.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "net/http.hpp"
#include "test_server.hpp"

namespace dervo::net {
namespace {

namespace fs = std::filesystem;
using test::TestServer;
using test::Umgebung;

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char vorlage[] = "/tmp/dervo-tls-XXXXXX";
    if (::mkdtemp(vorlage) == nullptr) return;
    ordner_ = vorlage;
    const std::string d = ordner_.string();
    // An EC key is made in a blink; the server certificate names only the IP address.
    const std::string befehl =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out "
        "ca.pem"
        " -days 2 -subj /CN=dervo-test-ca"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr"
        " -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2"
        " -extfile ext.cnf"
        " && mkdir cas && cp ca.pem cas/ && openssl rehash cas";
    bereit_ = std::system(("(" + befehl + ") >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code egal;
    if (!ordner_.empty()) fs::remove_all(ordner_, egal);
  }
  void SetUp() override {
    if (!bereit_) GTEST_SKIP() << "openssl konnte keine Test-CA anlegen";
  }

  static std::string Pfad(const char* name) { return (ordner_ / name).string(); }

  static inline fs::path ordner_;
  static inline bool bereit_ = false;
};

TEST_F(Tls, TrustComesFromTheEnvironmentOnly) {
  TestServer srv(std::make_unique<httplib::SSLServer>(Pfad("srv.pem").c_str(), Pfad("srv.key").c_str()));
  ASSERT_TRUE(srv.S().is_valid());
  srv.S().Get(
      "/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("sicher", "text/plain"); });
  srv.Starte();

  struct Fall {
    const char* name;
    std::optional<std::string> datei, ordner;
    std::string host;
    int code;  // CURLE_OK: the answer arrives
  };
  const Fall faelle[] = {
      {"SSL_CERT_FILE", Pfad("ca.pem"), std::nullopt, "127.0.0.1", CURLE_OK},
      {"System-Vertrauen kennt die Test-CA nicht", std::nullopt, std::nullopt, "127.0.0.1",
       CURLE_PEER_FAILED_VERIFICATION},
      {"SSL_CERT_DIR", std::nullopt, Pfad("cas"), "127.0.0.1", CURLE_OK},
      {"Name nicht im Zertifikat", Pfad("ca.pem"), std::nullopt, "localhost", CURLE_PEER_FAILED_VERIFICATION},
      {"leere Variablen gelten als nicht gesetzt", "", "", "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Umgebung datei("SSL_CERT_FILE", f.datei ? f.datei->c_str() : nullptr);
    Umgebung ordner("SSL_CERT_DIR", f.ordner ? f.ordner->c_str() : nullptr);
    PufferSenke senke(100);
    auto antwort = Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/x", f.host)}, &senke);
    if (f.code == CURLE_OK) {
      ASSERT_TRUE(antwort) << antwort.error().Text();
      EXPECT_EQ(senke.Inhalt(), "sicher");
    } else {
      ASSERT_FALSE(antwort);
      ASSERT_NE(antwort.error().As<TransportFehler>(), nullptr) << antwort.error().Text();
      EXPECT_EQ(antwort.error().As<TransportFehler>()->curlCode, f.code) << antwort.error().Text();
      EXPECT_TRUE(antwort.error().Text().starts_with("GET \"" + srv.Url("/x", f.host) +
                                                     "\": Zertifikat des Servers abgelehnt ("))
          << antwort.error().Text();
    }
  }
}

// No request, secret or not, follows a redirect from https to plain http; https to https is followed.
TEST_F(Tls, NoRedirectFromHttpsToHttp) {
  TestServer klar;
  klar.S().Get("/ziel", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("klar", "text/plain");
  });
  klar.Starte();
  TestServer srv(std::make_unique<httplib::SSLServer>(Pfad("srv.pem").c_str(), Pfad("srv.key").c_str()));
  ASSERT_TRUE(srv.S().is_valid());
  const std::string klarZiel = klar.Url("/ziel");
  srv.S().Get("/nach/http", [&klarZiel](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(klarZiel, 302);
  });
  srv.S().Get("/nach/https",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ziel", 301); });
  srv.S().Get("/ziel", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("sicher", "text/plain");
  });
  srv.Starte();
  Umgebung datei("SSL_CERT_FILE", Pfad("ca.pem").c_str());

  PufferSenke senke(100);
  auto sicher = Sende(Context::Background(), {.methode = "GET", .url = srv.Url("/nach/https")}, &senke);
  ASSERT_TRUE(sicher) << sicher.error().Text();
  EXPECT_EQ(senke.Inhalt(), "sicher");

  const std::string url = srv.Url("/nach/http");
  auto antwort =
      Sende(Context::Background(),
            {.methode = "GET", .url = url, .kopfzeilen = {{"Authorization", "Bearer geheim"}}}, nullptr);
  ASSERT_FALSE(antwort);
  EXPECT_EQ(antwort.error().Text(),
            "GET \"" + url + "\": Weiterleitung nach \"" + klarZiel + "\" abgelehnt: von https zu http");
  ASSERT_NE(antwort.error().As<TransportFehler>(), nullptr);
  EXPECT_TRUE(klar.Anfragen().empty());
}

TEST_F(Tls, HttpsToAPlainServerFails) {
  TestServer srv;
  srv.S().Get("/x",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("klar", "text/plain"); });
  srv.Starte();
  Umgebung datei("SSL_CERT_FILE", Pfad("ca.pem").c_str());
  const std::string url = "https://127.0.0.1:" + std::to_string(srv.Port()) + "/x";
  auto antwort = Sende(Context::Background(), {.methode = "GET", .url = url}, nullptr);
  ASSERT_FALSE(antwort);
  EXPECT_EQ(antwort.error().Text(), "GET \"" + url + "\": TLS-Verbindung fehlgeschlagen");
  ASSERT_NE(antwort.error().As<TransportFehler>(), nullptr);
  EXPECT_EQ(antwort.error().As<TransportFehler>()->curlCode, CURLE_SSL_CONNECT_ERROR);
}

}  // namespace
}  // namespace dervo::net
