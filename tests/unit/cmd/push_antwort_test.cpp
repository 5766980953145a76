// A create-push answer that does not fit the request ends the push before anything is recorded or sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/datei.hpp"
#include "base/quote.hpp"
#include "cmd/root.hpp"
#include "config/store.hpp"
#include "support/skript_server.hpp"
#include "support/temp_dir.hpp"
#include "upload/state.hpp"

namespace dervo::cmd {
namespace {

class PushAntwort : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
    std::filesystem::create_directories(d / "ordner");
    std::ofstream(d / "ordner/x.txt") << "0123456789";
    std::ofstream(d / "leer.txt");
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
  }

  // Runs `dervo ARGS` against a server that answers the creation with `antwort`; returns code and stderr.
  std::pair<int, std::string> pushe(const std::vector<std::string>& args, const std::string& antwort) {
    testhilfe::SkriptServer server;
    server.server.Post("/api/pushes", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(antwort, "application/json");
    });
    server.server.Delete(R"(/api/pushes/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
      geloescht.push_back(req.matches[1].str());
      res.status = 204;
    });
    server.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      if (req.path != "/api/pushes" && req.method != "DELETE") ++andereAnfragen;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    const std::string url = server.Starte();
    config::Store store(d / "config", d / "cache");
    const std::string profil = url.substr(7);
    config::Config c;
    c.DefaultProfile = profil;
    c.Profiles[profil] = {profil, url};
    EXPECT_TRUE(store.SaveConfig(c));
    EXPECT_TRUE(
        store.SaveCredentials(profil, {"zugang", "erneuern", Zeitpunkt::Jetzt().PlusSekunden(3600), "a@b"}));
    std::ostringstream aus, err;
    int code = Execute(args, aus, err);
    EXPECT_EQ(aus.str(), "");
    return {code, err.str()};
  }

  testhilfe::TempDir d;
  std::atomic<int> andereAnfragen = 0;
  std::vector<std::string> geloescht;  // the push identifiers of DELETE requests
};

TEST_F(PushAntwort, AnswersThatDoNotFitAreRefusedAndLeaveNothingBehind) {
  struct Fall {
    std::string antwort, grund;
  };
  const Fall faelle[] = {
      {R"({"id":"","uploads":[{"fileId":"f","uploadId":"u","chunkSize":4,"totalChunks":1}]})",
       "die Kennung des Pushes fehlt"},
      {R"({"id":"p","uploads":[]})", "es kamen 0 Upload-Ziele, erwartet waren 1"},
      {R"({"id":"p","uploads":null})", "es kamen 0 Upload-Ziele, erwartet waren 1"},
      {R"({"id":"p","uploads":[{"fileId":"f","uploadId":"u","chunkSize":4,"totalChunks":1},)"
       R"({"fileId":"g","uploadId":"v","chunkSize":4,"totalChunks":1}]})",
       "es kamen 2 Upload-Ziele, erwartet waren 1"},
      {R"({"id":"p","uploads":[{"fileId":"f","uploadId":"","chunkSize":4,"totalChunks":1}]})",
       "für \"ordner.tar.gz\" fehlt eine Kennung"},
      {R"({"id":"p","uploads":[{"fileId":"f","uploadId":"u","chunkSize":0,"totalChunks":0}]})",
       "0 Teile zu 0 Bytes passen nicht zu \"ordner.tar.gz\""},
      {R"({"id":"p","uploads":[{"fileId":"f","uploadId":"u","chunkSize":-5,"totalChunks":1}]})",
       "1 Teile zu -5 Bytes passen nicht zu \"ordner.tar.gz\""},
      {R"({"id":"p","uploads":[{"fileId":"f","uploadId":"u","chunkSize":1,"totalChunks":9223372036854775807}]})",
       "9223372036854775807 Teile zu 1 Bytes passen nicht zu \"ordner.tar.gz\""},
  };
  for (const auto& f : faelle) {
    auto [code, err] = pushe({(d / "ordner")}, f.antwort);
    EXPECT_EQ(code, 1) << f.antwort;
    EXPECT_TRUE(err.starts_with("Die Antwort des Servers auf den neuen Push ist unbrauchbar: " + f.grund))
        << f.antwort << "\n"
        << err;
    EXPECT_FALSE(std::filesystem::exists(d / "cache/dervo/uploads/p.json"));
    std::error_code ec;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "cache/dervo/archives", ec), {}), 0);
  }
  EXPECT_EQ(andereAnfragen, 0);
}

// The state this answer could come to write (every chunk recorded) is more than a resume would read.
TEST_F(PushAntwort, AnAnswerWhoseFullStateCouldNotBeReadBackIsRefused) {
  const std::int64_t haelfte = upload::kMaxStateZahlen / 2 + 1;
  for (const char* name : {"a.bin", "b.bin"}) {
    std::ofstream(d / name).close();
    std::filesystem::resize_file(d / name, static_cast<std::uintmax_t>(haelfte));
  }
  const std::string ziel =
      R"({"fileId":"f","uploadId":"u","chunkSize":1,"totalChunks":)" + std::to_string(haelfte);
  auto [code, err] =
      pushe({d / "a.bin", d / "b.bin"},
            R"({"id":"p","uploads":[)" + ziel + R"(,"name":"a.bin"},)" + ziel + R"(,"name":"b.bin"}]})");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "Die Antwort des Servers auf den neuen Push ist unbrauchbar: " +
                     std::to_string(2 * haelfte) + " Teile sind zu viele für den Zwischenstand.\n");
  EXPECT_FALSE(std::filesystem::exists(d / "cache/dervo/uploads/p.json"));
  EXPECT_EQ(andereAnfragen, 0);
}

// The server hands out the identifier of a push that is interrupted here: that push is left alone.
TEST_F(PushAntwort, AnIdentifierThatAnInterruptedPushHoldsIsRefused) {
  config::Store store(d / "config", d / "cache");
  upload::State alt;
  alt.PushID = "p";
  alt.Server = "http://anderswo";
  alt.Name = "der alte";
  ASSERT_TRUE(upload::SaveState(store, alt));
  const std::string vorher = *LeseDatei(d / "cache/dervo/uploads/p.json");

  auto [code, err] = pushe({(d / "ordner")}, R"({"id":"p","uploads":[{"fileId":"f","uploadId":"u",)"
                                             R"("name":"ordner.tar.gz","chunkSize":1000,"totalChunks":1}]})");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(
      err,
      "Der Server gab dem neuen Push die Kennung p, die schon ein unterbrochener Upload trägt. Der neue Push "
      "wurde nicht gesendet.\n");
  EXPECT_EQ(*LeseDatei(d / "cache/dervo/uploads/p.json"), vorher);
  EXPECT_EQ(andereAnfragen, 0);
  std::error_code ec;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "cache/dervo/archives", ec), {}), 0);
}

// An identifier under which no state file can be saved is said so, not taken for an interrupted upload's;
// the push the server made is deleted there, as nothing could ever resume it.
TEST_F(PushAntwort, AnIdentifierThatCannotNameAStateFileIsSaidSoAndDeleted) {
  std::filesystem::create_directories(d / "cache/dervo/uploads");
  const long grenze = ::pathconf((d / "cache/dervo/uploads").c_str(), _PC_NAME_MAX);
  ASSERT_GT(grenze, 20);
  // "ID.json" and the temporary name's ".tmp" with up to ten digits must fit in one name.
  const std::size_t laengste = static_cast<std::size_t>(grenze) - 5 - 14;
  auto antwortMit = [](const std::string& id) {
    return R"({"id":")" + id +
           R"(","uploads":[{"fileId":"f","uploadId":"u","name":"ordner.tar.gz","chunkSize":1000,)"
           R"("totalChunks":1}]})";
  };
  for (const std::string& id : {std::string("a/b"), std::string(laengste + 1, 'p')}) {
    geloescht.clear();
    auto [code, err] = pushe({(d / "ordner")}, antwortMit(id));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "Der Server gab dem neuen Push die Kennung " + quote(id) +
                       ", unter der sich kein Zwischenstand speichern lässt.\n");
    ASSERT_EQ(geloescht.size(), 1u);
    if (id.find('/') == std::string::npos) {
      EXPECT_EQ(geloescht[0], id);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "cache/dervo/uploads"), {}), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "cache/dervo/archives"), {}), 0);
  }
  EXPECT_EQ(andereAnfragen, 0);

  // One character less fits: the push goes on to the upload, which this script server does not answer.
  geloescht.clear();
  auto [code, err] = pushe({(d / "ordner")}, antwortMit(std::string(laengste, 'p')));
  EXPECT_EQ(code, 4) << err;
  EXPECT_TRUE(geloescht.empty());
  EXPECT_TRUE(std::filesystem::exists(d / ("cache/dervo/uploads/" + std::string(laengste, 'p') + ".json")));
}

TEST_F(PushAntwort, AnEmptyFileMayHaveNoChunkOrOne) {
  for (const char* anzahl : {"0", "1"}) {
    auto [code, err] =
        pushe({(d / "leer.txt")}, std::string(R"({"id":"p","uploads":[{"fileId":"f","uploadId":"u",)") +
                                      R"("name":"leer.txt","chunkSize":4,"totalChunks":)" + anzahl + "}]}");
    // The checks pass: the push goes on to the upload, which this script server does not answer.
    EXPECT_EQ(code, 4) << err;
    EXPECT_TRUE(std::filesystem::exists(d / "cache/dervo/uploads/p.json"));
    std::filesystem::remove(d / "cache/dervo/uploads/p.json");
  }
}

}  // namespace
}  // namespace dervo::cmd
