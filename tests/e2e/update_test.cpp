// `dervo update` on a copy of the built program in a folder of the test: against dervo-devserver for the
// real outcomes, against a server of the test for the answers a real server should never give. A run that
// must not be able to write (or read) a file runs the copy as another user, since root may do anything.
#include <gmock/gmock.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "e2e/umgebung.hpp"

namespace dervo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

std::string lies(const std::string& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream text;
  text << ein.rdbuf();
  return text.str();
}

std::string sha(std::string_view s) {
  Sha256 h;
  h.Fuege(s);
  return h.HexEnde();
}

// A server of the test that answers the two update requests with whatever the test set last.
class Skript {
 public:
  struct Antworten {
    int metaStatus = 200;
    std::string meta;
    int ladeStatus = 200;  // 299: 200 with a body that breaks off
    std::string lade;
  };

  Skript() {
    server_.Get("/downloads/dervo-linux-amd64/metadata",
                [this](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard sperre(mu_);
                  res.status = a_.metaStatus;
                  res.set_content(a_.meta, "application/json");
                });
    server_.Get("/downloads/dervo-linux-amd64", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard sperre(mu_);
      ++downloads_;
      res.status = a_.ladeStatus;
      if (a_.ladeStatus == 299) {
        // Announces more than it sends, then closes the connection.
        res.status = 200;
        res.set_content_provider(a_.lade.size() * 2, "application/octet-stream",
                                 [lade = a_.lade](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return offset == 0 && sink.write(lade.data(), lade.size());
                                 });
        return;
      }
      res.set_content(a_.lade, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    faden_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Skript() {
    server_.stop();
    faden_.join();
  }
  void Setze(Antworten a) {
    std::lock_guard sperre(mu_);
    a_ = std::move(a);
    downloads_ = 0;
  }
  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int Downloads() {
    std::lock_guard sperre(mu_);
    return downloads_;
  }

 private:
  httplib::Server server_;
  std::thread faden_;
  int port_ = 0;
  std::mutex mu_;
  Antworten a_;
  int downloads_ = 0;
};

class Update : public E2E {
 protected:
  Update() {
    // Another user must reach the program and the configuration.
    fs::permissions(home_.Pfad(), fs::perms(0755));
    bin_ = Pfad("bin");
    fs::create_directory(bin_);
    programm_ = bin_ + "/dervo";
    fs::copy_file(DERVO_BIN, programm_);
    fs::permissions(programm_, fs::perms(0755));
    updates_ = Pfad("updates");
    fs::create_directory(updates_);
  }

  // One profile for `url`, readable by everyone (no login: update sends no token).
  void Profil(const std::string& url) {
    fs::create_directories(Pfad(".config/dervo"));
    fs::permissions(Pfad(".config"), fs::perms(0755));
    fs::permissions(Pfad(".config/dervo"), fs::perms(0755));
    std::ofstream(Pfad(".config/dervo/config.json"))
        << R"({"defaultProfile":"p","profiles":{"p":{"name":"p","serverUrl":")" << url << R"("}}})" << '\n';
    fs::permissions(Pfad(".config/dervo/config.json"), fs::perms(0644));
  }

  // Offers `inhalt` with `version` from the dev server's update folder.
  void Biete(const std::string& inhalt, const std::string& version) {
    std::ofstream(updates_ + "/dervo-linux-amd64", std::ios::binary) << inhalt;
    std::ofstream(updates_ + "/dervo-linux-amd64.version") << version << '\n';
  }

  Ergebnis Starte(const std::string& pfad, bool alsNobody = false) {
    std::vector<std::string> argv{pfad, "update"};
    if (alsNobody)
      argv.insert(argv.begin(), {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return testhilfe::Fuehre(argv, Umgebung());
  }

  static bool AnderenNutzerMoeglich() { return ::geteuid() == 0 && ::access(kSetpriv, X_OK) == 0; }

  // The running version as the program prints it.
  std::string Version() {
    Ergebnis v = Dervo({"--version"});
    return v.aus.substr(std::string("dervo version ").size(), v.aus.size() - 15);
  }

  // Everything in the program's folder besides the program.
  std::vector<std::string> Uebrige(const std::string& ordner) {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(ordner)) {
      if (e.path().filename() != "dervo") namen.push_back(e.path().filename().string());
    }
    return namen;
  }

  std::string bin_, programm_, updates_;
};

TEST_F(Update, SameChecksumIsCurrentWhateverTheVersionTextsSay) {
  Devserver server({"--updates", updates_});
  Profil(server.Url());
  Biete(lies(DERVO_BIN), "99.0.0-ganz-anders");
  const std::string erwartet = "dervo " + Version() + " ist bereits aktuell.\n";

  Ergebnis r = Starte(programm_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, erwartet);
  EXPECT_EQ(r.aus, "");

  if (!AnderenNutzerMoeglich()) GTEST_SKIP() << "braucht root und setpriv";
  // The folder (root's, 0755) is not writable for nobody; nothing needs to be written.
  Ergebnis n = Starte(programm_, true);
  EXPECT_EQ(n.code, 0) << n.err;
  EXPECT_EQ(n.err, erwartet);
  EXPECT_TRUE(Uebrige(bin_).empty());
}

TEST_F(Update, ReplacesTheFileAndKeepsItsPermissionBits) {
  Devserver server({"--updates", updates_});
  Profil(server.Url() + "/");
  const std::string neu = "#!/bin/sh\necho neue Version\n";
  Biete(neu, "2.0.0");
  fs::permissions(programm_, fs::perms(0750));
  const std::string vorher = Version();

  Ergebnis r = Starte(programm_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "dervo wurde von " + vorher + " auf 2.0.0 aktualisiert.\n");
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(lies(programm_), neu);
  EXPECT_EQ(fs::status(programm_).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_TRUE(Uebrige(bin_).empty());
  // The next start runs the new file.
  Ergebnis n = testhilfe::Fuehre({programm_}, Umgebung());
  EXPECT_EQ(n.aus, "neue Version\n");
}

TEST_F(Update, StartedThroughALinkTheTargetIsReplacedAndTheLinkStays) {
  Devserver server({"--updates", updates_});
  Profil(server.Url());
  const std::string neu = "#!/bin/sh\necho neu\n";
  Biete(neu, "3");
  const std::string link = Pfad("verweis");
  fs::create_symlink("bin/dervo", link);

  Ergebnis r = Starte(link);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(" auf 3 aktualisiert.\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "bin/dervo");
  EXPECT_EQ(lies(programm_), neu);
  EXPECT_TRUE(Uebrige(bin_).empty());
}

TEST_F(Update, WithoutProfileTheLoginHintComes) {
  Ergebnis r = Starte(programm_);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Du bist nicht angemeldet. Melde dich mit `dervo login <server>` an.\n");
}

// Each failure: its message, exit code 1, the old file as it was, nothing left beside it.
TEST_F(Update, FailuresOfTheDevServerAndTheMachine) {
  const std::string alt = lies(programm_);
  auto pruefeUnberuehrt = [&](const std::string& ordner, const std::string& datei) {
    EXPECT_EQ(lies(datei), alt);
    EXPECT_TRUE(Uebrige(ordner).empty());
  };

  {
    SCOPED_TRACE("kein Angebot: die Meldung des Servers");
    Devserver ohne;
    Profil(ohne.Url());
    Ergebnis r = Starte(programm_);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Für linux-amd64 stellt dieser Server keine dervo-Version bereit.\n");
    pruefeUnberuehrt(bin_, programm_);
  }
  {
    SCOPED_TRACE("nicht erreichbar");
    std::string url;
    {
      Devserver weg;
      url = weg.Url();
    }
    Profil(url);
    Ergebnis r = Starte(programm_);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, StartsWith("Der dervo-Server ist nicht erreichbar: GET \"" + url +
                                  "/downloads/dervo-linux-amd64/metadata\": "));
    pruefeUnberuehrt(bin_, programm_);
  }

  if (!AnderenNutzerMoeglich()) GTEST_SKIP() << "braucht root und setpriv";
  Devserver server({"--updates", updates_});
  Profil(server.Url());
  Biete("#!/bin/sh\necho neu\n", "2");
  {
    SCOPED_TRACE("Ordner nicht beschreibbar");
    Ergebnis r = Starte(programm_, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err,
                MatchesRegex("dervo kann sich unter " + bin_ +
                             " nicht aktualisieren: open .*/\\.dervo-update-[0-9]+: permission denied\n"));
    pruefeUnberuehrt(bin_, programm_);
  }
  {
    SCOPED_TRACE("eigene Datei nicht lesbar");
    fs::permissions(programm_, fs::perms(0711));
    Ergebnis r = Starte(programm_, true);
    fs::permissions(programm_, fs::perms(0755));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Die laufende dervo-Datei ließ sich nicht prüfen: open " + programm_ + ": permission denied\n");
    pruefeUnberuehrt(bin_, programm_);
  }
  {
    SCOPED_TRACE("Umbenennen verboten");
    // In a sticky folder everyone may create files, but only the owner may replace root's file.
    const std::string klebrig = Pfad("klebrig");
    fs::create_directory(klebrig);
    fs::permissions(klebrig, fs::perms(01777));
    const std::string datei = klebrig + "/dervo";
    fs::copy_file(programm_, datei);
    Ergebnis r = Starte(datei, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, MatchesRegex("dervo konnte die laufende Datei nicht ersetzen: rename " + klebrig +
                                    "/\\.dervo-update-[0-9]+ " + datei + ": operation not permitted\n"));
    pruefeUnberuehrt(klebrig, datei);
  }
}

TEST_F(Update, HostileAnswers) {
  const std::string alt = lies(programm_);
  const std::string neu = "12345";
  const std::string gut = R"({"version":"2","sha256":")" + sha(neu) + R"(","size":5})";
  struct Fall {
    std::string name;
    int metaStatus;
    std::string meta;
    int ladeStatus;  // 299: the body breaks off
    std::string lade;
    std::string meldung;  // a regular expression for the whole standard error
    int downloads;
  };
  const Fall faelle[] = {
      {"Beschreibung mit Fehlerstatus", 503, "", 200, neu,
       "Für linux-amd64 stellt der Server keine dervo-Version bereit.\n", 0},
      {"Beschreibung kein JSON", 200, "<html>", 200, neu,
       "Die Versionsantwort des Servers ist ungültig: .+\n", 0},
      {"Beschreibung unvollständig", 200, R"({"sha256":")" + sha(neu) + R"(","size":5})", 200, neu,
       "Die Versionsantwort des Servers ist unvollständig.\n", 0},
      {"Größe über 1 GiB", 200, R"({"version":"2","sha256":")" + sha(neu) + R"(","size":1099511627776})", 200,
       neu, "Die Versionsantwort des Servers ist unvollständig.\n", 0},
      {"Prüfsumme ungültig", 200, R"({"version":"2","sha256":"abc","size":5})", 200, neu,
       "Der Server hat keine gültige SHA-256-Prüfsumme geliefert.\n", 0},
      {"Download mit Meldung", 200, gut, 404, R"({"message":"Weg\u0007."})", "Weg\\?\\.\n", 1},
      {"Download ohne Meldung", 200, gut, 500, "", "Die neue dervo-Version ließ sich nicht laden.\n", 1},
      {"Download bricht ab", 200, gut, 299, "123",
       "Die neue dervo-Version ließ sich nicht vollständig laden: GET \".+\": .+\n", 1},
      {"zu kurz", 200, gut, 200, "1234", "Die neue dervo-Version hat 4 statt 5 Bytes.\n", 1},
      {"zu lang", 200, gut, 200, "123456789", "Die neue dervo-Version hat 6 statt 5 Bytes.\n", 1},
      {"falsche Prüfsumme", 200, gut, 200, "12346",
       "Die Prüfsumme der geladenen dervo-Version stimmt nicht.\n", 1},
  };
  Skript server;
  Profil(server.Url());
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    server.Setze({f.metaStatus, f.meta, f.ladeStatus, f.lade});
    Ergebnis r = Starte(programm_);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, MatchesRegex(f.meldung));
    EXPECT_EQ(r.aus, "");
    EXPECT_EQ(server.Downloads(), f.downloads);
    EXPECT_EQ(lies(programm_), alt);
    EXPECT_TRUE(Uebrige(bin_).empty());
  }
}

// The new executable never comes over plain http from another machine. Without the check the request would
// go to the proxy the environment names, a server of this test, so nothing leaves the machine either way.
TEST_F(Update, PlainHttpFromAnotherHostIsRefusedBeforeAnyRequest) {
  httplib::Server proxy;
  std::atomic<int> anfragen = 0;
  proxy.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++anfragen;
    res.status = 502;
    return httplib::Server::HandlerResponse::Handled;
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread faden([&] { proxy.listen_after_bind(); });
  extraUmgebung_["http_proxy"] = "http://127.0.0.1:" + std::to_string(port);
  Profil("http://updates.dervo.example:8080");

  Ergebnis r = Starte(programm_);
  proxy.stop();
  faden.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "dervo lädt neue Versionen nur über https:// oder von diesem Rechner, nicht von "
            "http://updates.dervo.example:8080.\n");
  EXPECT_EQ(anfragen.load(), 0);
  EXPECT_EQ(lies(programm_), lies(DERVO_BIN));
}

}  // namespace
}  // namespace dervo::e2e
