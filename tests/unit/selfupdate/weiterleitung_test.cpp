// An update from an https server never continues over plain http, whichever of the two requests a redirect
// turns there. The server's certificate comes from a test CA made at run time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "selfupdate/updater.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"

namespace dervo::selfupdate {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Weiterleitung : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server certificate carries the address as an IP subjectAltName and is marked as no CA,
    // since BaseURL reaches it by number; both certificates last two days.
    const std::string befehl =
        "cd " + ca_.Pfad() +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out "
        "ca.pem"
        " -days 2 -subj /CN=dervo-test-ca"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr"
        " -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2"
        " -extfile ext.cnf";
    // All output is discarded; any failing step skips the test instead of failing it.
    if (std::system(("(" + befehl + ") >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "openssl fehlt";
    const char* vorher = std::getenv("SSL_CERT_FILE");
    if (vorher != nullptr) alteVertrauensdatei_ = vorher;
    ::setenv("SSL_CERT_FILE", (ca_ / "ca.pem").c_str(), 1);
  }
  void TearDown() override {
    if (alteVertrauensdatei_) {
      ::setenv("SSL_CERT_FILE", alteVertrauensdatei_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

  testhilfe::TempDir ca_;
  std::optional<std::string> alteVertrauensdatei_;
};

TEST_F(Weiterleitung, FromHttpsToHttpIsRefusedForBothRequests) {
  const std::string neu = "neue Datei";
  Sha256 h;
  h.Fuege(neu);
  const std::string beschreibung =
      R"({"version":"2","sha256":")" + h.HexEnde() + R"(","size":)" + std::to_string(neu.size()) + "}";

  // The plain server would serve both, and counts what reaches it.
  testhilfe::SkriptServer klar;
  // Atomic because the handler runs on the server's thread while the test thread resets and reads
  // it.
  std::atomic<int> klarAnfragen = 0;
  klar.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    ++klarAnfragen;
    res.set_content(req.path.ends_with("/metadata") ? beschreibung : neu, "application/json");
  });
  const std::string klarUrl = klar.Starte();

  struct Fall {
    std::string name;
    bool beschreibungUmgeleitet;
  };
  // First the metadata request itself is redirected to http; then the metadata comes over https
  // and only the download request is redirected, with 307.
  for (const Fall& f : {Fall{"Beschreibung", true}, Fall{"Download", false}}) {
    SCOPED_TRACE(f.name);
    klarAnfragen = 0;
    httplib::SSLServer sicher((ca_ / "srv.pem").c_str(), (ca_ / "srv.key").c_str());
    ASSERT_TRUE(sicher.is_valid());
    sicher.Get("/downloads/dervo-linux-amd64/metadata",
               [&](const httplib::Request& req, httplib::Response& res) {
                 if (f.beschreibungUmgeleitet) return res.set_redirect(klarUrl + req.path, 302);
                 res.set_content(beschreibung, "application/json");
               });
    sicher.Get("/downloads/dervo-linux-amd64", [&](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(klarUrl + req.path, 307);
    });
    // Binding first yields the free port before the thread starts serving, so BaseURL can name it.
    const int port = sicher.bind_to_any_port("127.0.0.1");
    std::thread faden([&] { sicher.listen_after_bind(); });

    testhilfe::TempDir ordner;
    const std::string datei = ordner / "dervo";
    std::ofstream(datei) << "alt";
    Updater u;
    u.BaseURL = "https://127.0.0.1:" + std::to_string(port);
    u.Executable = datei;
    auto r = u.Run(Context::Background());
    net::SchliesseVerbindungen();
    // stop makes listen_after_bind return, so the join below does not wait forever.
    sicher.stop();
    faden.join();

    ASSERT_FALSE(r);
    // The error names the https URL first asked for and must say the move went from https to http.
    EXPECT_THAT(r.error().Text(), StartsWith("Der dervo-Server ist nicht erreichbar: GET \"" + u.BaseURL));
    EXPECT_THAT(r.error().Text(), HasSubstr("von https zu http"));
    // Zero requests at the plain server show the redirect was refused before anything went over
    // http.
    EXPECT_EQ(klarAnfragen.load(), 0);
    std::ifstream ein(datei);
    std::stringstream inhalt;
    inhalt << ein.rdbuf();
    // The old executable stays as it was, and the directory holds only it: no partial download or
    // temporary file is left.
    EXPECT_EQ(inhalt.str(), "alt");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ordner.Pfad()), {}), 1);
  }
}

}  // namespace
}  // namespace dervo::selfupdate
