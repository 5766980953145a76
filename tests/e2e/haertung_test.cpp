// The commands against what an attacker or an unlucky machine gives them: a server that sends terminal
// escapes, special files in place of the configuration, an output that cannot be written, parallel logins,
// and a signal in the middle of writing the tokens.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/datei.hpp"
#include "base/zeit.hpp"
#include "e2e/umgebung.hpp"

namespace dervo::e2e {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A server written into the test: it answers what the test tells it and counts the requests.
class FeindServer {
 public:
  FeindServer() {
    // Counts every request, including ones that match no route, and returns Unhandled so that
    // normal routing still answers it.
    http.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++anfragen;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  // stop makes listen_after_bind return, so the join below can finish.
  ~FeindServer() {
    http.stop();
    if (faden_.joinable()) faden_.join();
  }
  std::string Starte() {
    // Binding first yields the port before any request can be served.
    int port = http.bind_to_any_port("127.0.0.1");
    faden_ = std::thread([this] { http.listen_after_bind(); });
    // Waits until the listener runs, so that dervo's first request cannot come before it.
    while (!http.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fmt::format("http://127.0.0.1:{}", port);
  }
  static void Antworte(httplib::Response& res, int status, const Json& koerper) {
    res.status = status;
    res.set_content(koerper.dump(), "application/json");
  }

  httplib::Server http;
  // Atomic because the handler increments it on server threads while the test reads it.
  std::atomic<int> anfragen = 0;

 private:
  std::thread faden_;
};

// True when nothing in `text` can drive a terminal: no C0 control but the line feed, no DEL, no C1 control.
bool terminalSicher(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // The line feed is the only control character allowed; tab and carriage return both fail.
    if ((b < 0x20 && b != '\n') || b == 0x7f) return false;
    // The C1 controls U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F, so
    // this pair is checked. For example, "\xc2\x9b" is CSI.
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return false;
  }
  return true;
}

// Characters (code points) before byte `pos`.
std::size_t zeichenVor(const std::string& text, std::size_t pos) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Json push(const std::string& id, const std::string& name, const std::string& url) {
  // A complete push record in which only the id, name and link vary; the other fields keep fixed
  // values.
  return Json{{"id", id},
              {"token", "t"},
              {"url", url},
              {"name", name},
              {"totalSize", 1},
              {"fileCount", 1},
              {"expiresAt", nullptr},
              {"burnAfterAccess", false},
              {"downloadCount", 0},
              {"createdAt", "2024-05-01T10:00:00Z"}};
}

std::vector<std::string> zeilenVon(const std::string& text) {
  // Only lines that end in a line feed are kept, so "a\nb" gives {"a"} and a last line without one
  // is dropped.
  std::vector<std::string> zeilen;
  for (std::size_t start = 0, ende; (ende = text.find('\n', start)) != std::string::npos; start = ende + 1)
    zeilen.push_back(text.substr(start, ende - start));
  return zeilen;
}

class Haertung : public E2E {
 protected:
  // A stored login for the server at `url`, as `dervo login` leaves it.
  std::string hinterlegeAnmeldung(const std::string& url) {
    const std::string profil = url.substr(url.find("//") + 2);
    fs::create_directories(Pfad(".config/dervo"));
    // Whatever stood there before (a FIFO would block the writing here) goes first.
    fs::remove(Pfad(".config/dervo/config.json"));
    fs::remove(Pfad(".config/dervo/credentials.json"));
    std::ofstream(Pfad(".config/dervo/config.json"))
        << Json{{"defaultProfile", profil}, {"profiles", {{profil, {{"name", profil}, {"serverUrl", url}}}}}}
               .dump(2)
        << "\n";
    // The access token is made to expire 86400 seconds, one day, from now.
    std::ofstream(Pfad(".config/dervo/credentials.json"))
        << Json{{profil,
                 {{"accessToken", "zugang"},
                  {"refreshToken", "erneuern"},
                  {"accessExpiresAt", FormatRFC3339(Zeitpunkt::Jetzt().PlusSekunden(86400))},
                  {"email", ""}}}}
               .dump(2)
        << "\n";
    return profil;
  }

  // dervo with its standard output sent to `umleitung` by the shell (">/dev/full", ">&-").
  Ergebnis dervoMitAusgabe(const std::string& umleitung, const std::vector<std::string>& args) {
    // exec replaces the shell, so the redirection applies to dervo's own standard output.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + umleitung, DERVO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testhilfe::Fuehre(argv, Umgebung());
  }

  std::vector<std::string> namenIn(const std::string& ordner) {
    std::vector<std::string> namen;
    // The error_code overload makes a missing folder give an empty list instead of throwing.
    // Sorting makes the names comparable with a fixed list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ordner, ec))
      namen.push_back(e.path().filename().string());
    std::sort(namen.begin(), namen.end());
    return namen;
  }
};

TEST_F(Haertung, ServerTextsReachTheTerminalWithoutControlCharacters) {
  FeindServer server;
  // ESC with OSC 52 (writes the clipboard), BEL, the C1 control CSI (U+009B) and DEL; "ß" and "ä" stay.
  const std::string email =
      "mal\x1b]52;c;Z2VoZWlt\x07ware\xc2\x9b"
      "31m\x7f@ß.example";
  server.http.Get("/api/auth/me", [&](const httplib::Request&, httplib::Response& res) {
    FeindServer::Antworte(res, 200, {{"id", "u1"}, {"email", email}, {"role", "user"}});
  });
  server.http.Get("/api/pushes", [&](const httplib::Request&, httplib::Response& res) {
    FeindServer::Antworte(res, 200,
                          Json::array({push("id\x1b[31m", "Zeile\nGefälscht\tSpalte\r", "https://x/\x07p"),
                                       push("zwei", "ä", "https://x/z")}));
  });
  server.http.Delete(R"(/api/pushes/(.*))", [](const httplib::Request&, httplib::Response& res) {
    FeindServer::Antworte(res, 500,
                          {{"error", "kaputt"},
                           {"message",
                            "Fehler\x1b]0;Titel\x07\xc2\x9b"
                            "x\n2"}});
  });
  server.http.Post("/api/auth/logout", [](const httplib::Request&, httplib::Response& res) {
    FeindServer::Antworte(res, 500, {{"error", "kaputt"}, {"message", "nein\x1b[2J"}});
  });
  const std::string url = server.Starte();
  const std::string profil = hinterlegeAnmeldung(url);
  const std::string credentialsVorher = *LeseDatei(Pfad(".config/dervo/credentials.json"));

  Ergebnis wer = Dervo({"whoami"});
  EXPECT_EQ(wer.code, 0) << wer.err;
  // ESC, BEL, the two-byte C1 CSI and DEL each become a single '?', while "ß" is kept as it is.
  EXPECT_EQ(wer.aus, "mal?]52;c;Z2VoZWlt?ware?31m?@ß.example an " + url + "\n");

  Ergebnis liste = Dervo({"list"});
  EXPECT_EQ(liste.code, 0) << liste.err;
  EXPECT_TRUE(terminalSicher(liste.aus)) << liste.aus;
  auto zeilen = zeilenVon(liste.aus);
  ASSERT_EQ(zeilen.size(), 3u) << liste.aus;  // a line feed or tab in a name makes no row or column
  EXPECT_THAT(zeilen[1], ::testing::StartsWith("id?[31m  "));
  // The name's line feed, tab and carriage return each show as '?'.
  EXPECT_THAT(zeilen[1], HasSubstr("  Zeile?Gefälscht?Spalte?  "));
  EXPECT_THAT(zeilen[1], ::testing::EndsWith("  https://x/?p"));
  EXPECT_THAT(zeilen[2], ::testing::StartsWith("zwei     "));
  // The columns stay aligned: the link starts at the same character in every row.
  EXPECT_EQ(zeichenVor(zeilen[1], zeilen[1].find("https://")),
            zeichenVor(zeilen[2], zeilen[2].find("https://")));

  // The delete request fails with 500, so rm exits with 1 and prints the server's message with
  // every control character, the line feed included, replaced.
  Ergebnis rm = Dervo({"rm", "zwei"});
  EXPECT_EQ(rm.code, 1);
  EXPECT_EQ(rm.err, "Fehler?]0;Titel??x?2\n");

  // The logout request fails on the server, yet the command exits with 0, shows the sanitised
  // message and still changes the local credentials file.
  Ergebnis ab = Dervo({"logout"});
  EXPECT_EQ(ab.code, 0) << ab.err;
  EXPECT_TRUE(terminalSicher(ab.err)) << ab.err;
  EXPECT_THAT(ab.err, HasSubstr("nein?[2J"));
  EXPECT_THAT(ab.err, ::testing::EndsWith("Von " + profil + " abgemeldet.\n"));
  EXPECT_NE(credentialsVorher, *LeseDatei(Pfad(".config/dervo/credentials.json")));
}

TEST_F(Haertung, AnEmptyPushIdIsRefusedBeforeAnyRequest) {
  FeindServer server;
  server.http.Delete(R"(/api/pushes/(.*))",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  hinterlegeAnmeldung(server.Starte());
  // An empty id is refused with code 2 wherever it stands among the arguments, even next to valid
  // ones.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"rm", ""}, {"delete", ""}, {"rm", "a", ""}, {"rm", "", "b"}}) {
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.aus, "");
    EXPECT_EQ(r.err, "Eine leere Push-Kennung kann ich nicht löschen.\n");
  }
  // No case reached the server; the pre-routing counter shows this.
  EXPECT_EQ(server.anfragen, 0);
  // The same server accepts a valid id, and that costs exactly one request.
  EXPECT_EQ(Dervo({"rm", "a"}).err, "Gelöscht: a\n");
  EXPECT_EQ(server.anfragen, 1);
}

TEST_F(Haertung, OutputThatCannotBeWrittenIsAFailure) {
  FeindServer server;
  server.http.Get("/api/auth/me", [](const httplib::Request&, httplib::Response& res) {
    FeindServer::Antworte(res, 200, {{"id", "u1"}, {"email", "a@b.example"}, {"role", "admin"}});
  });
  server.http.Get("/api/pushes", [](const httplib::Request&, httplib::Response& res) {
    FeindServer::Antworte(res, 200, Json::array({push("p", "", "https://x/p")}));
  });
  hinterlegeAnmeldung(server.Starte());
  const std::vector<std::vector<std::string>> befehle = {{"--version"},
                                                         {"-v"},
                                                         {"--help"},
                                                         {"help"},
                                                         {"help", "list"},
                                                         {"rm", "--help"},
                                                         {"whoami"},
                                                         {"list"},
                                                         {"__complete", "-s", ""},
                                                         {"completion", "bash"}};
  // Writing to /dev/full fails for lack of space, and writing after >&- fails because the
  // descriptor is closed. Every command must treat either failure as exit code 1.
  for (const std::string umleitung : {">/dev/full", ">&-"}) {
    for (const auto& args : befehle) {
      Ergebnis r = dervoMitAusgabe(umleitung, args);
      EXPECT_EQ(r.code, 1) << umleitung << " " << testing::PrintToString(args);
      EXPECT_EQ(r.err, "Die Ausgabe ließ sich nicht schreiben.\n")
          << umleitung << " " << testing::PrintToString(args);
    }
  }
  // The same commands with an output that takes it.
  for (const auto& args : befehle) {
    // The exit code 0 and the non-empty output here show that the failures above came only from
    // the redirection.
    Ergebnis r = Dervo(args);
    EXPECT_EQ(r.code, 0) << testing::PrintToString(args) << r.err;
    EXPECT_NE(r.aus, "") << testing::PrintToString(args);
  }
}

TEST_F(Haertung, SpecialFilesInPlaceOfTheConfigurationAreDamagedAndNeverBlock) {
  FeindServer server;
  const std::string url = server.Starte();
  struct Fall {
    const char* was;
    std::function<void(const std::string&)> lege;
  };
  // Opening a FIFO for reading would wait for a writer, and /dev/zero never ends. Both must be
  // reported as not a regular file.
  const Fall faelle[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"Link auf /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& f : faelle) {
    hinterlegeAnmeldung(url);
    // The regular file must go first, because mkfifo and create_symlink do not replace an existing
    // path.
    fs::remove(Pfad(".config/dervo/config.json"));
    f.lege(Pfad(".config/dervo/config.json"));
    Ergebnis liste = Dervo({"list"});
    EXPECT_EQ(liste.code, 1) << f.was;
    EXPECT_EQ(liste.err, "config.json ist beschädigt: keine gewöhnliche Datei\n") << f.was;
    // Tab completion of --server reads the same file through the same reader: no names, no hang.
    Ergebnis tab = Dervo({"__complete", "-s", ""});
    EXPECT_EQ(tab.code, 0) << f.was;
    EXPECT_THAT(tab.aus, ::testing::StartsWith(":")) << f.was;

    hinterlegeAnmeldung(url);
    fs::remove(Pfad(".config/dervo/credentials.json"));
    f.lege(Pfad(".config/dervo/credentials.json"));
    Ergebnis wer = Dervo({"whoami"});
    EXPECT_EQ(wer.code, 1) << f.was;
    EXPECT_EQ(wer.err, "credentials.json ist beschädigt: keine gewöhnliche Datei\n") << f.was;
    // Logout reports the same damage and exits with 1.
    Ergebnis ab = Dervo({"logout"});
    EXPECT_EQ(ab.code, 1) << f.was;
    EXPECT_THAT(ab.err, ::testing::EndsWith("credentials.json ist beschädigt: keine gewöhnliche Datei\n"));
    struct stat st {};
    // lstat inspects the special file itself without following the link, showing that logout left
    // it in place.
    ASSERT_EQ(::lstat(Pfad(".config/dervo/credentials.json").c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << f.was;  // left as it was
  }
  // Every case failed before any request reached the server.
  EXPECT_EQ(server.anfragen, 0);
}

TEST_F(Haertung, ParallelLoginsToEightServersKeepEveryProfile) {
  constexpr int kServer = 8;
  std::vector<std::unique_ptr<Devserver>> server;
  for (int i = 0; i < kServer; ++i)
    server.push_back(std::make_unique<Devserver>(std::vector<std::string>{"--auto-approve"}));
  std::vector<std::unique_ptr<Prozess>> logins;
  // All eight logins run at once, and each writes into the same two files.
  for (const auto& s : server)
    logins.push_back(DervoImHintergrund({"login", s->Url()}));
  for (auto& l : logins) {
    Ergebnis r = l->Warte();
    EXPECT_EQ(r.code, 0) << r.err;
  }
  Json config = Json::parse(*LeseDatei(Pfad(".config/dervo/config.json")));
  Json credentials = Json::parse(*LeseDatei(Pfad(".config/dervo/credentials.json")));
  // Eight profiles and eight credential entries show that no concurrent write replaced another's.
  EXPECT_EQ(config["profiles"].size(), std::size_t{kServer}) << config.dump(2);
  EXPECT_EQ(credentials.size(), std::size_t{kServer});
  for (const auto& s : server) {
    EXPECT_TRUE(config["profiles"].contains(s->HostPort())) << s->HostPort();
    EXPECT_FALSE(credentials[s->HostPort()]["refreshToken"].get<std::string>().empty()) << s->HostPort();
    Ergebnis wer = Dervo({"-s", s->HostPort(), "whoami"});
    EXPECT_EQ(wer.aus, "dev@example.org an " + s->Url() + "\n") << wer.err;
  }
  // No temporary or lock file is left beside the two files.
  EXPECT_EQ(namenIn(Pfad(".config/dervo")), (std::vector<std::string>{"config.json", "credentials.json"}));
}

TEST_F(Haertung, ALogoutRacingALoginNeverKeepsTheTokensItRemoved) {
  Devserver a({"--auto-approve"}), b({"--auto-approve"});
  // Each of the four rounds logs in to a again and then races its logout against a login to b.
  for (int runde = 0; runde < 4; ++runde) {
    MeldeAn(a);
    auto ab = DervoImHintergrund({"-s", a.HostPort(), "logout"});
    auto an = DervoImHintergrund({"login", b.Url()});
    Ergebnis rAb = ab->Warte(), rAn = an->Warte();
    ASSERT_EQ(rAn.code, 0) << rAn.err;
    ASSERT_EQ(rAb.code, 0) << rAb.err;
    ASSERT_THAT(rAb.err, HasSubstr("abgemeldet"));
    Json credentials = Json::parse(*LeseDatei(Pfad(".config/dervo/credentials.json")));
    // The removed tokens of a must not reappear through b's write.
    EXPECT_FALSE(credentials.contains(a.HostPort())) << "Runde " << runde << ": " << credentials.dump(2);
    EXPECT_TRUE(credentials.contains(b.HostPort()));
  }
}

// A debugger stops the program as its first fsync begins (the new credentials stand written in their
// temporary file), sends SIGTERM, and lets only the signal thread go on: the point is exact, not a race.
const std::string kHalteSkript = R"(set pagination off
set confirm off
set breakpoint pending on
break fsync
run
python
import gdb, os
inf = gdb.selected_inferior()
with open(os.environ["VORHER"], "w") as f:
    f.write("\n".join(sorted(os.listdir(os.environ["ORDNER"]))))
)" + std::string(kGdbSigtermAnDenSignalfaden) +
                                 R"(gdb.execute("set scheduler-locking on")
faden.switch()
gdb.execute("continue")
end
)";

TEST_F(Haertung, ASignalWhileTheTokensAreWrittenLeavesNoTokenFile) {
  if (!GdbGeht()) GTEST_SKIP() << "gdb fehlt oder darf hier keine Prozesse verfolgen";
  Devserver server({"--auto-approve"});
  const std::string ordner = Pfad(".config/dervo");
  // The script reads VORHER and ORDNER from the environment to know where to record the folder
  // listing.
  std::ofstream(Pfad("halt.gdb")) << kHalteSkript;
  extraUmgebung_["VORHER"] = Pfad("vorher.txt");
  extraUmgebung_["ORDNER"] = ordner;
  Ergebnis r = testhilfe::Fuehre({"/usr/bin/gdb", "-q", "-batch", "-nx", "-x", Pfad("halt.gdb"), "--args",
                                  DERVO_BIN, "login", server.Url()},
                                 Umgebung());
  auto vorher = LeseDatei(Pfad("vorher.txt"));
  ASSERT_TRUE(vorher) << r.aus << r.err;
  // At the first fsync, the temporary credentials file is the first name listed in the folder.
  EXPECT_THAT(*vorher, ::testing::StartsWith("credentials.json.tmp")) << r.aus << r.err;
  // After SIGTERM, neither the temporary file nor a credentials.json is left in the folder.
  EXPECT_EQ(namenIn(ordner), std::vector<std::string>{}) << r.aus << r.err;
}

}  // namespace
}  // namespace dervo::e2e
