// The updater against a server in the test process whose answers each test writes: what is requested, when
// nothing is downloaded, how the file is replaced, and what every hostile answer leads to.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/sha256.hpp"
#include "selfupdate/updater.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"

namespace dervo::selfupdate {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string sha(std::string_view s) {
  Sha256 h;
  h.Fuege(s);
  return h.HexEnde();
}

std::string lies(const std::string& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream text;
  text << ein.rdbuf();
  return text.str();
}

std::string beschreibung(std::string_view inhalt, std::string_view version = "2.0.0",
                         std::string_view download = "/downloads/dervo-linux-amd64") {
  return fmt::format(R"({{"version":"{}","sha256":"{}","size":{},"downloadUrl":"{}"}})", version, sha(inhalt),
                     inhalt.size(), download);
}

struct Anfrage {
  std::string pfad;
  httplib::Headers kopf;
};

class Updates : public ::testing::Test {
 protected:
  Updates() {
    datei_ = ordner_ / "dervo";
    std::ofstream(datei_) << kAlt;
    fs::permissions(datei_, fs::perms(0751));
    // Every request is noted before the handlers see it.
    server_.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard sperre(mu_);
      anfragen_.push_back({req.path, req.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  // Serves `beschreibung` as the description and `inhalt` as the download.
  void Biete(std::string metadaten, std::string inhalt) {
    server_.server.Get("/downloads/dervo-linux-amd64/metadata",
                       [metadaten](const httplib::Request&, httplib::Response& res) {
                         res.set_content(metadaten, "application/json");
                       });
    server_.server.Get("/downloads/dervo-linux-amd64",
                       [inhalt](const httplib::Request&, httplib::Response& res) {
                         res.set_content(inhalt, "application/octet-stream");
                       });
  }

  Updater Neu(std::string basis = "") {
    if (url_.empty()) url_ = server_.Starte();
    Updater u;
    u.BaseURL = basis.empty() ? url_ : url_ + basis;
    u.CurrentVersion = "1.0.0";
    u.Executable = datei_;
    return u;
  }

  std::vector<Anfrage> Anfragen() {
    std::lock_guard sperre(mu_);
    return anfragen_;
  }
  std::vector<std::string> Pfade() {
    std::vector<std::string> p;
    for (const auto& a : Anfragen())
      p.push_back(a.pfad);
    return p;
  }
  // Files beside the executable other than itself (a leftover temporary file would show here).
  std::vector<std::string> Uebrige() {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(ordner_.Pfad())) {
      if (e.path() != datei_) namen.push_back(e.path().filename().string());
    }
    return namen;
  }

  static constexpr std::string_view kAlt = "#!/bin/sh\necho alt\n";
  testhilfe::TempDir ordner_;
  std::string datei_;
  testhilfe::SkriptServer server_;
  std::string url_;
  std::mutex mu_;
  std::vector<Anfrage> anfragen_;
};

TEST_F(Updates, EqualChecksumMeansCurrentWhateverTheVersionAndNothingIsDownloaded) {
  std::string gross = sha(kAlt);
  for (char& c : gross)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Biete(R"({"version":"9.9.9","sha256":")" + gross + R"(","size":19})", "nie geladen");
  auto r = Neu().Run(Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->Updated);
  EXPECT_EQ(r->CurrentVersion, "1.0.0");
  EXPECT_EQ(r->ServerVersion, "9.9.9");
  EXPECT_EQ(Pfade(), std::vector<std::string>{"/downloads/dervo-linux-amd64/metadata"});
  EXPECT_EQ(lies(datei_), kAlt);
  EXPECT_TRUE(Uebrige().empty());
}

TEST_F(Updates, RequestsCarryAcceptAndNothingElseOfOurs) {
  const std::string neu = "#!/bin/sh\necho neu\n";
  Biete(beschreibung(neu), neu);
  auto r = Neu().Run(Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  auto anfragen = Anfragen();
  ASSERT_EQ(anfragen.size(), 2u);
  for (const auto& a : anfragen) {
    std::vector<std::string> eigene;
    for (const auto& [name, wert] : a.kopf) {
      // Host and the connection's own fields come from the transfer; httplib adds the socket's addresses.
      for (std::string_view erlaubt : {"Host", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        if (name == erlaubt) goto weiter;
      }
      eigene.push_back(name + ": " + wert);
    weiter:;
    }
    EXPECT_EQ(eigene, std::vector<std::string>{"Accept: application/json"}) << a.pfad;
  }
}

TEST_F(Updates, ReplacesTheFileKeepingItsPermissionBits) {
  const std::string neu = "#!/bin/sh\necho neu\n";
  Biete(beschreibung(neu, "2.0.0\\u001b[31m"), neu);
  auto r = Neu().Run(Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Updated);
  EXPECT_EQ(r->ServerVersion, "2.0.0\x1b[31m");  // the command strips it for the terminal
  EXPECT_EQ(lies(datei_), neu);
  EXPECT_EQ(fs::status(datei_).permissions() & fs::perms::all, fs::perms(0751));
  EXPECT_TRUE(Uebrige().empty());
}

TEST_F(Updates, ThroughASymbolicLinkTheTargetIsReplacedAndTheLinkStays) {
  const std::string neu = "neue Datei";
  Biete(beschreibung(neu), neu);
  const std::string link = ordner_ / "verweis";
  fs::create_symlink("dervo", link);
  Updater u = Neu();
  u.Executable = link;
  auto r = u.Run(Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "dervo");
  EXPECT_EQ(lies(datei_), neu);
}

TEST_F(Updates, AddressesKeepTheBasePathAndTakeOnlyAPathAsDownload) {
  struct Fall {
    std::string download;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {"/dateien/neu", "/basis/dateien/neu"},
      {"https://anderswo.example/neu", "/basis/downloads/dervo-linux-amd64"},
      {"dateien/neu", "/basis/downloads/dervo-linux-amd64"},
      {"", "/basis/downloads/dervo-linux-amd64"},
  };
  const std::string neu = "neu";
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.download);
    EXPECT_EQ(DownloadAdresse("http://h/basis/", "linux-amd64", f.download), "http://h" + f.erwartet);
  }
  EXPECT_EQ(MetadatenAdresse("http://h/basis/", "linux-amd64"),
            "http://h/basis/downloads/dervo-linux-amd64/metadata");
  // A double slash at the end loses only one.
  EXPECT_EQ(MetadatenAdresse("http://h//", "x"), "http://h//downloads/dervo-x/metadata");

  server_.server.Get("/basis/downloads/dervo-linux-amd64/metadata",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.set_content(beschreibung(neu, "2", "/dateien/neu"), "application/json");
                     });
  server_.server.Get("/basis/dateien/neu", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(neu, "application/octet-stream");
  });
  auto r = Neu("/basis/").Run(Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Pfade(),
            (std::vector<std::string>{"/basis/downloads/dervo-linux-amd64/metadata", "/basis/dateien/neu"}));
}

TEST_F(Updates, DescriptionIsReadFromTheFirst64KiBOnly) {
  const std::string neu = "neu";
  // A complete object with anything after it is fine.
  Biete(beschreibung(neu) + "\n{kein JSON mehr" + std::string(100000, 'x'), neu);
  auto r = Neu().metadata(Context::Background(), "linux-amd64");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Size, 3);

  testhilfe::SkriptServer lang;
  lang.server.Get("/downloads/dervo-linux-amd64/metadata",
                  [&](const httplib::Request&, httplib::Response& res) {
                    res.set_content(R"({"version":"1","pad":")" + std::string(70000, 'x') + R"(","size":3})",
                                    "application/json");
                  });
  Updater u;
  u.BaseURL = lang.Starte();
  auto cut = u.metadata(Context::Background(), "linux-amd64");
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().Text(), StartsWith("Die Versionsantwort des Servers ist ungültig: "));
}

// Every hostile answer: the message, the old file untouched, no temporary file, and whether the download
// was asked for at all.
TEST_F(Updates, HostileAnswersLeaveTheOldFileAsItWas) {
  const std::string neu = "12345";
  const std::string gut = sha(neu);
  struct Fall {
    std::string name;
    int metaStatus;
    std::string meta;
    int ladeStatus;
    std::string lade;
    std::string meldung;  // exact, or the start when it ends in ": "
    bool geladen;
  };
  const std::string ok = R"(","size":5})";
  const Fall faelle[] = {
      {"Beschreibung 404 mit Meldung", 404, R"({"message":"Kein Angebot\u001b[2J hier"})", 200, neu,
       "Kein Angebot?[2J hier", false},
      {"Beschreibung 500 ohne JSON", 500, "<html>kaputt</html>", 200, neu,
       "Für linux-amd64 stellt der Server keine dervo-Version bereit.", false},
      {"Beschreibung leer", 200, "", 200, neu, "Die Versionsantwort des Servers ist ungültig: ", false},
      {"Größe als Text", 200, R"({"version":"2","sha256":")" + gut + R"(","size":"5"})", 200, neu,
       "Die Versionsantwort des Servers ist ungültig: ", false},
      {"Größe über int64", 200, R"({"version":"2","sha256":")" + gut + R"(","size":99999999999999999999})",
       200, neu, "Die Versionsantwort des Servers ist ungültig: ", false},
      {"ohne Version", 200, R"({"sha256":")" + gut + ok, 200, neu,
       "Die Versionsantwort des Servers ist unvollständig.", false},
      {"Größe 0", 200, R"({"version":"2","sha256":")" + gut + R"(","size":0})", 200, neu,
       "Die Versionsantwort des Servers ist unvollständig.", false},
      {"Größe negativ", 200, R"({"version":"2","sha256":")" + gut + R"(","size":-5})", 200, neu,
       "Die Versionsantwort des Servers ist unvollständig.", false},
      {"Größe über 1 GiB", 200, R"({"version":"2","sha256":")" + gut + R"(","size":1073741825})", 200, neu,
       "Die Versionsantwort des Servers ist unvollständig.", false},
      {"Prüfsumme zu kurz", 200, R"({"version":"2","sha256":")" + gut.substr(1) + ok, 200, neu,
       "Der Server hat keine gültige SHA-256-Prüfsumme geliefert.", false},
      {"Prüfsumme kein Hex", 200, R"({"version":"2","sha256":")" + std::string(64, 'g') + ok, 200, neu,
       "Der Server hat keine gültige SHA-256-Prüfsumme geliefert.", false},
      {"Download 403 mit Meldung", 200, beschreibung(neu), 403, R"({"message":"Nur für Mitglieder."})",
       "Nur für Mitglieder.", true},
      {"Download 502 ohne Meldung", 200, beschreibung(neu), 502, R"({"message":""})",
       "Die neue dervo-Version ließ sich nicht laden.", true},
      {"zu kurz", 200, beschreibung(neu), 200, "123", "Die neue dervo-Version hat 3 statt 5 Bytes.", true},
      {"zu lang", 200, beschreibung(neu), 200, "1234567", "Die neue dervo-Version hat 6 statt 5 Bytes.",
       true},
      {"falsche Prüfsumme", 200, beschreibung(neu), 200, "54321",
       "Die Prüfsumme der geladenen dervo-Version stimmt nicht.", true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    testhilfe::SkriptServer s;
    std::atomic<int> downloads = 0;
    s.server.Get("/downloads/dervo-linux-amd64/metadata",
                 [&](const httplib::Request&, httplib::Response& res) {
                   res.status = f.metaStatus;
                   res.set_content(f.meta, "application/json");
                 });
    s.server.Get("/downloads/dervo-linux-amd64", [&](const httplib::Request&, httplib::Response& res) {
      ++downloads;
      res.status = f.ladeStatus;
      res.set_content(f.lade, "application/octet-stream");
    });
    Updater u;
    u.BaseURL = s.Starte();
    u.Executable = datei_;
    auto r = u.Run(Context::Background());
    ASSERT_FALSE(r);
    if (f.meldung.ends_with(": ")) {
      EXPECT_THAT(r.error().Text(), StartsWith(f.meldung));
    } else {
      EXPECT_EQ(r.error().Text(), f.meldung);
    }
    EXPECT_EQ(downloads.load(), f.geladen ? 1 : 0);
    EXPECT_EQ(lies(datei_), kAlt);
    EXPECT_TRUE(Uebrige().empty()) << Uebrige().front();
  }
}

TEST_F(Updates, ALongBodyIsCutAfterSizePlusOneBytes) {
  // 64 MiB are far more than the socket buffers hold: the server can only finish when the client reads it
  // all.
  constexpr std::size_t kGesamt = 64u << 20;
  std::atomic<bool> fertig = false;
  const std::string anfang(1000, 'a');
  server_.server.Get("/downloads/dervo-linux-amd64/metadata",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.set_content(beschreibung(anfang), "application/json");
                     });
  server_.server.Get("/downloads/dervo-linux-amd64", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kGesamt, "application/octet-stream",
                             [&](std::size_t offset, std::size_t laenge, httplib::DataSink& sink) {
                               const std::string stueck(std::min<std::size_t>(laenge, 65536), 'a');
                               if (!sink.write(stueck.data(), stueck.size())) return false;
                               if (offset + stueck.size() == kGesamt) fertig = true;
                               return true;
                             });
  });
  auto r = Neu().Run(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Die neue dervo-Version hat 1001 statt 1000 Bytes.");
  EXPECT_FALSE(fertig.load());
  EXPECT_EQ(lies(datei_), kAlt);
  EXPECT_TRUE(Uebrige().empty());
}

TEST_F(Updates, ABodyThatBreaksOffIsAnIncompleteDownload) {
  const std::string neu(100000, 'n');
  server_.server.Get("/downloads/dervo-linux-amd64/metadata",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.set_content(beschreibung(neu), "application/json");
                     });
  server_.server.Get("/downloads/dervo-linux-amd64", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(neu.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // the connection closes after the first piece
                               return sink.write(neu.data(), 4096);
                             });
  });
  auto r = Neu().Run(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(),
              StartsWith("Die neue dervo-Version ließ sich nicht vollständig laden: GET \""));
  EXPECT_EQ(lies(datei_), kAlt);
  EXPECT_TRUE(Uebrige().empty());
}

TEST_F(Updates, FailuresBeforeAnyDownload) {
  // Nobody listens on a port that was just given back.
  std::string frei;
  {
    testhilfe::SkriptServer weg;
    frei = weg.Starte();
  }
  Updater u;
  u.BaseURL = frei;
  u.Executable = datei_;
  auto r = u.Run(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("Der dervo-Server ist nicht erreichbar: GET \"" + frei +
                                           "/downloads/dervo-linux-amd64/metadata\": "));

  Biete(beschreibung("x"), "x");
  Updater fehlt = Neu();
  fehlt.Executable = ordner_ / "gibt-es-nicht";
  auto p = fehlt.Run(Context::Background());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "Die laufende dervo-Datei ließ sich nicht prüfen: open " +
                                  (ordner_ / "gibt-es-nicht") + ": no such file or directory");

  Updater arm = Neu();
  arm.Platform = "linux-arm64";
  auto a = arm.Run(Context::Background());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "Für linux-arm64 stellt der Server keine dervo-Version bereit.");
}

TEST_F(Updates, AFailedRenameRemovesTheDownload) {
  const std::string neu = "neu";
  Biete(beschreibung(neu), neu);
  // A folder that is not empty cannot be replaced by a file.
  const std::string ziel = ordner_ / "ordner";
  fs::create_directory(ziel);
  std::ofstream(ziel + "/drin") << "x";
  auto m = Neu().metadata(Context::Background(), "linux-amd64");
  ASSERT_TRUE(m) << m.error().Text();
  auto s = Neu().ladeUndErsetze(Context::Background(), ziel, "linux-amd64", *m);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), StartsWith("dervo konnte die laufende Datei nicht ersetzen: rename " +
                                           ordner_.Pfad() + "/.dervo-update-"));
  EXPECT_THAT(s.error().Text(), HasSubstr(" " + ziel + ": is a directory"));
  EXPECT_EQ(Uebrige(), std::vector<std::string>{"ordner"});
}

TEST(Kanal, OnlyHttpsOrThisMachine) {
  struct Fall {
    std::string url;
    bool erlaubt;
  };
  const Fall faelle[] = {
      {"https://dervo.example", true},
      {"https://dervo.example:8443/pfad", true},
      {"http://localhost:8080", true},
      {"http://LocalHost", true},
      {"http://127.0.0.1", true},
      {"http://127.200.3.4:9/x", true},
      {"http://[::1]:8080", true},
      {"http://user:pw@127.0.0.1/", true},
      {"http://dervo.example", false},
      {"http://10.0.0.1", false},
      {"http://128.0.0.1", false},
      {"http://localhost.example", false},
      {"http://127.0.0.1.example", false},
      {"http://127.0.0.1@dervo.example/", false},
      {"http://[::2]", false},
      {"http://[::ffff:8.8.8.8]", false},
      {"ftp://localhost", false},
      {"dervo.example", false},
      {"", false},
  };
  for (const auto& f : faelle) {
    Status s = PruefeKanal(f.url);
    EXPECT_EQ(bool(s), f.erlaubt) << f.url;
    if (!s) {
      EXPECT_THAT(s.error().Text(),
                  StartsWith("dervo lädt neue Versionen nur über https:// oder von diesem Rechner, "
                             "nicht von "))
          << f.url;
    }
  }
  // A password in the address does not reach the message.
  Status mitPasswort = PruefeKanal("http://ich:geheim@dervo.example/");
  ASSERT_FALSE(mitPasswort);
  EXPECT_THAT(mitPasswort.error().Text(), ::testing::Not(HasSubstr("geheim")));
}

// Without the check the request would go out through the proxy the environment names; here that proxy is a
// server of the test, so a missing check shows as a request it receives and no traffic leaves the machine.
TEST(Kanal, PlainHttpToAnotherHostSendsNothing) {
  testhilfe::SkriptServer proxy;
  std::atomic<int> anfragen = 0;
  proxy.server.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++anfragen;
    res.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  const std::string adresse = proxy.Starte();
  const char* vorher = std::getenv("http_proxy");
  const std::string alt = vorher != nullptr ? vorher : "";
  ::setenv("http_proxy", adresse.c_str(), 1);
  Updater u;
  u.BaseURL = "http://updates.dervo.example";
  u.Executable = "/proc/self/exe";
  auto r = u.Run(Context::Background());
  if (vorher != nullptr) {
    ::setenv("http_proxy", alt.c_str(), 1);
  } else {
    ::unsetenv("http_proxy");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "dervo lädt neue Versionen nur über https:// oder von diesem Rechner, nicht von "
            "http://updates.dervo.example.");
  EXPECT_EQ(anfragen.load(), 0);
}

TEST(Dateien, ChecksumOfAFile) {
  testhilfe::TempDir d;
  std::ofstream(d / "f") << "abc";
  auto s = dateiSHA256(d / "f");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto fehlt = dateiSHA256(d / "nicht");
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error().Text(), "open " + (d / "nicht") + ": no such file or directory");
}

TEST(Dateien, ServerErrorTakesTheMessageOrTheFallback) {
  struct Fall {
    std::string koerper;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {R"({"message":"Gesperrt."})", "Gesperrt."},
      {R"({"message":"Zeile\nzwei"} und Rest)", "Zeile?zwei"},
      {R"({"message":7})", "Ersatz"},
      {R"(["message"])", "Ersatz"},
      {"", "Ersatz"},
      {R"({"error":"x","message":"a)" + std::string(70000, 'b') + R"("})", "Ersatz"},
  };
  for (const auto& f : faelle) {
    net::Antwort a;
    a.status = 503;
    a.fehlerKoerper = f.koerper.substr(0, net::kFehlerKoerperGrenze);
    EXPECT_EQ(serverFehler(a, "Ersatz").Text(), f.erwartet) << f.koerper.substr(0, 40);
  }
}

}  // namespace
}  // namespace dervo::selfupdate
