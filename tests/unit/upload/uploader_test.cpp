// The uploader against the dev server in this process: what it sends, retries and records, and what it
// reports to be saved.
#include "upload/uploader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "api/errors.hpp"
#include "base/datei.hpp"
#include "base/sha256.hpp"
#include "support/angemeldet.hpp"
#include "support/laufender_devserver.hpp"
#include "support/temp_dir.hpp"

namespace dervo::upload {
namespace {

using namespace std::chrono_literals;

// The uploader against a dev server in this process, with 4-byte chunks.
class Uploader : public ::testing::Test {
 protected:
  Uploader() {
    devserver::Einstellungen o;
    o.chunkGroesse = 4;
    o.datenVerzeichnis = daten.Pfad();
    laufend = std::make_unique<testhilfe::LaufenderDevserver>(o);
    testhilfe::SpeichereAnmeldung(laufend->server, store, "p");
    client = std::make_unique<api::Client>(laufend->url, store, "p");
  }

  // A push of one file with `inhalt` as the state that a push would have saved.
  State neuerPush(const std::string& inhalt) {
    const std::string pfad = d / "datei.bin";
    std::ofstream(pfad, std::ios::binary) << inhalt;
    Sha256 sha;
    sha.Fuege(inhalt);
    std::string summe = sha.HexEnde();
    auto push = client->CreatePush(ctx, "", "", false,
                                   {{"datei.bin", static_cast<std::int64_t>(inhalt.size()), summe, ""}});
    EXPECT_TRUE(push) << push.error().Text();
    State s;
    s.PushID = push->ID;
    s.Server = laufend->url;
    s.Profile = "p";
    s.Created = Zeitpunkt::Jetzt();
    StateFile f;
    f.Path = pfad;
    f.FileID = push->Uploads[0].FileID;
    f.UploadID = push->Uploads[0].UploadID;
    f.Name = push->Uploads[0].Name;
    f.Checksum = summe;
    f.Size = static_cast<std::int64_t>(inhalt.size());
    f.ChunkSize = push->Uploads[0].ChunkSize;
    f.Total = push->Uploads[0].TotalChunks;
    s.Files.push_back(f);
    EXPECT_TRUE(SaveState(store, s));
    return s;
  }

  // An uploader whose every report is saved, as a push's Sendung saves them.
  upload::Uploader neuerUploader(std::chrono::nanoseconds sicherungsAbstand = kSicherungsAbstand) {
    SendeOptionen o;
    o.Backoff = 1ms;
    o.SicherungsAbstand = sicherungsAbstand;
    return NewUploader(*client, o, [this](const State& s, Bericht) { return SaveState(store, s); });
  }

  // What a file's melder was told: the bytes there before, the bytes sent less those taken back, the
  // highest that count reached, and each start (true) or retreat (false) of the completion.
  struct Gemeldet {
    std::atomic<std::int64_t> schonDa = 0, gesendet = 0, hoechst = 0, zurueck = 0;
    std::mutex mu;
    std::vector<bool> abschluesse;

    FortschrittsMelder Melder() {
      FortschrittsMelder m;
      m.SchonDa = [this](std::int64_t n) { schonDa += n; };
      m.Gesendet = [this](std::int64_t n) {
        const std::int64_t jetzt = gesendet += n;
        if (n < 0) zurueck -= n;
        std::int64_t alt = hoechst;
        while (jetzt > alt && !hoechst.compare_exchange_weak(alt, jetzt)) {
        }
      };
      m.Abschluss = [this](bool beginnt) {
        std::lock_guard l(mu);
        abschluesse.push_back(beginnt);
      };
      return m;
    }
  };

  int chunkAnfragen() { return laufend->server.Zaehlerstand().Anfragen("PUT /api/uploads/*/chunks/*"); }
  int abschluesse() { return laufend->server.Zaehlerstand().Anfragen("POST /api/uploads/*/complete"); }
  State gespeichert(const State& s) {
    auto alle = LoadStates(store);
    for (auto& st : *alle) {
      if (st.PushID == s.PushID) return st;
    }
    ADD_FAILURE() << "kein Zustand für " << s.PushID;
    return {};
  }

  testhilfe::TempDir d, daten;
  config::Store store{d / "config", d / "cache"};
  std::unique_ptr<testhilfe::LaufenderDevserver> laufend;
  std::unique_ptr<api::Client> client;
  Context ctx = Context::Background();
};

TEST_F(Uploader, SendsEveryChunkOnceCompletesAndRecordsIt) {
  State s = neuerPush("0123456789");
  ASSERT_EQ(s.Files[0].Total, 3);
  Gemeldet gemeldet;
  auto u = neuerUploader();
  Status r = u.UploadFile(ctx, s, 0, gemeldet.Melder());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(gemeldet.gesendet, 10);
  EXPECT_EQ(gemeldet.zurueck, 0);
  EXPECT_EQ(gemeldet.schonDa, 0);
  EXPECT_EQ(gemeldet.abschluesse, std::vector<bool>{true});
  EXPECT_EQ(chunkAnfragen(), 3);
  EXPECT_EQ(abschluesse(), 1);
  State g = gespeichert(s);
  EXPECT_TRUE(g.Files[0].Completed);
  EXPECT_EQ(g.Files[0].Done, (std::vector<std::int64_t>{0, 1, 2}));
  // The server assembled exactly these bytes.
  EXPECT_EQ(LeseDatei(daten / ("dateien/" + s.Files[0].FileID)).value_or(""), "0123456789");
}

TEST_F(Uploader, NeverMoreThanFourChunksInFlight) {
  State s = neuerPush(std::string(40, 'x'));
  laufend->server.Verzoegere("/api/uploads/", 30ms);
  auto u = neuerUploader();
  ASSERT_TRUE(u.UploadFile(ctx, s, 0, {}));
  auto stand = laufend->server.Zaehlerstand();
  EXPECT_EQ(stand.Anfragen("PUT /api/uploads/*/chunks/*"), 10);
  EXPECT_LE(stand.maxChunksGleichzeitig, 4);
  EXPECT_GE(stand.maxChunksGleichzeitig, 2);
}

TEST_F(Uploader, WhatTheServerHoldsIsNotSentAgain) {
  State s = neuerPush("0123456789");
  // The server already holds chunk 1 from an earlier run.
  ASSERT_TRUE(client->PutChunk(ctx, s.Files[0].UploadID, 1, [] {
    net::Koerper k;
    k.quelle = net::SpeicherQuelle("4567");
    k.laenge = 4;
    return Result<net::Koerper>(std::move(k));
  }));
  laufend->server.SetzeZurueck();
  Gemeldet gemeldet;
  auto u = neuerUploader();
  ASSERT_TRUE(u.UploadFile(ctx, s, 0, gemeldet.Melder()));
  EXPECT_EQ(chunkAnfragen(), 2);
  EXPECT_EQ(gemeldet.gesendet, 6);  // only what this call sent
  EXPECT_EQ(gemeldet.schonDa, 4);   // the file starts where it stands
  EXPECT_EQ(LeseDatei(daten / ("dateien/" + s.Files[0].FileID)).value_or(""), "0123456789");

  // Completed on the server: nothing is sent, not even the completion, and the state says completed.
  State t = s;
  t.Files[0].Completed = false;
  laufend->server.SetzeZurueck();
  ASSERT_TRUE(u.UploadFile(ctx, t, 0, {}));
  EXPECT_EQ(chunkAnfragen(), 0);
  EXPECT_EQ(abschluesse(), 0);
  EXPECT_TRUE(gespeichert(t).Files[0].Completed);

  // Completed locally: no request at all.
  ASSERT_TRUE(u.UploadFile(ctx, t, 0, {}));
  EXPECT_EQ(laufend->server.Zaehlerstand().Anfragen("GET /api/uploads/*"), 1);
}

// A server that lost chunks (or says so) names them when it refuses the completion: they leave Done and are
// sent once more, once per call. A second such refusal is returned, with the shrunken Done saved.
TEST_F(Uploader, ACompletionRefusedForMissingChunksSendsThemOnceMore) {
  State s = neuerPush("0123456789");
  auto u = neuerUploader();
  laufend->server.ScheitereRoute(devserver::Route::completeUpload, 1, 503, "busy");
  ASSERT_FALSE(u.UploadFile(ctx, s, 0, {}));
  ASSERT_EQ(gespeichert(s).Files[0].Done, (std::vector<std::int64_t>{0, 1, 2}));

  // The server lost chunk 1: only it is sent again, and the file completes.
  ASSERT_TRUE(laufend->server.VerwirfChunk(s.Files[0].UploadID, 1));
  laufend->server.SetzeZurueck();
  Gemeldet gemeldet;
  ASSERT_TRUE(u.UploadFile(ctx, s, 0, gemeldet.Melder()));
  // Counted as there, chunk 1 is taken back when the server turns out to lack it, and sent again.
  EXPECT_EQ(gemeldet.schonDa, 10);
  EXPECT_EQ(gemeldet.zurueck, 4);
  EXPECT_EQ(gemeldet.gesendet, 0);
  EXPECT_EQ(gemeldet.abschluesse, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(laufend->server.Zaehlerstand().ChunkAnfragen(s.Files[0].UploadID, 1), 1);
  EXPECT_EQ(chunkAnfragen(), 1);
  EXPECT_EQ(abschluesse(), 2);
  EXPECT_EQ(LeseDatei(daten / ("dateien/" + s.Files[0].FileID)).value_or(""), "0123456789");
  EXPECT_TRUE(gespeichert(s).Files[0].Completed);
}

TEST_F(Uploader, ASecondRefusalForMissingChunksIsReturnedWithDoneShrunk) {
  State s = neuerPush("0123456789");
  auto u = neuerUploader();
  // Numbers that are no chunk of this file change nothing: the refusal is returned as it is.
  laufend->server.ScheitereRoute(devserver::Route::completeUpload, 1, 409, "incomplete", {-1, 3, 70});
  Status fremd = u.UploadFile(ctx, s, 0, {});
  ASSERT_FALSE(fremd);
  EXPECT_EQ(abschluesse(), 1);
  EXPECT_EQ(gespeichert(s).Files[0].Done, (std::vector<std::int64_t>{0, 1, 2}));

  // A server error with a list is no refusal of this kind either.
  laufend->server.SetzeZurueck();
  laufend->server.ScheitereRoute(devserver::Route::completeUpload, 1, 500, "kaputt", {0});
  ASSERT_FALSE(u.UploadFile(ctx, s, 0, {}));
  EXPECT_EQ(chunkAnfragen(), 0);
  EXPECT_EQ(gespeichert(s).Files[0].Done, (std::vector<std::int64_t>{0, 1, 2}));

  laufend->server.SetzeZurueck();
  laufend->server.ScheitereRoute(devserver::Route::completeUpload, 2, 409, "incomplete", {2, 0, 2});
  Status r = u.UploadFile(ctx, s, 0, {});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<api::APIError>(), nullptr);
  EXPECT_EQ(r.error().As<api::APIError>()->Status, 409);
  EXPECT_EQ(chunkAnfragen(), 2);  // chunks 0 and 2, once each
  EXPECT_EQ(abschluesse(), 2);
  const State g = gespeichert(s);
  EXPECT_EQ(g.Files[0].Done, (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(g.Files[0].Completed);

  // The next run learns from the status what the server holds, and completes.
  laufend->server.SetzeZurueck();
  State weiter = g;
  ASSERT_TRUE(u.UploadFile(ctx, weiter, 0, {}));
  EXPECT_EQ(chunkAnfragen(), 0);
  EXPECT_EQ(LeseDatei(daten / ("dateien/" + s.Files[0].FileID)).value_or(""), "0123456789");
}

// A file whose modification time moved since it was measured is hashed again: the same bytes go on as if
// nothing happened, other bytes of the same size are a changed file.
TEST_F(Uploader, ANewModificationTimeAloneIsNoChange) {
  struct Fall {
    const char* name;
    std::string jetzt;  // the file's bytes at send time
    bool geht;
  };
  for (const Fall& f : {Fall{"berührt", "0123456789", true}, Fall{"ein Byte anders", "0123456780", false}}) {
    SCOPED_TRACE(f.name);
    State s = neuerPush("0123456789");
    laufend->server.SetzeZurueck();
    struct stat st {};
    ASSERT_EQ(::stat(s.Files[0].Path.c_str(), &st), 0);
    // Measured a second earlier than the file's time now, as if touched after its preparation.
    DateiStand damals = StandVon(st);
    damals.mtimeNs -= 1'000'000'000;
    s.Files[0].Identity = damals;
    std::ofstream(s.Files[0].Path, std::ios::binary) << f.jetzt;
    struct timespec zeiten[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, s.Files[0].Path.c_str(), zeiten, 0), 0);

    auto u = neuerUploader();
    Status r = u.UploadFile(ctx, s, 0, {});
    if (f.geht) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(chunkAnfragen(), 3);
      EXPECT_EQ(LeseDatei(daten / ("dateien/" + s.Files[0].FileID)).value_or(""), "0123456789");
      EXPECT_EQ(s.Files[0].Identity, StandVon(st));
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().As<DateiVeraendert>(), nullptr) << r.error().Text();
      EXPECT_EQ(chunkAnfragen(), 0);
      EXPECT_EQ(abschluesse(), 0);
    }
  }
}

TEST_F(Uploader, AnEmptyFileOnlyCompletes) {
  State s = neuerPush("");
  ASSERT_EQ(s.Files[0].Total, 0);
  auto u = neuerUploader();
  ASSERT_TRUE(u.UploadFile(ctx, s, 0, {}));
  EXPECT_EQ(chunkAnfragen(), 0);
  EXPECT_EQ(abschluesse(), 1);
}

TEST_F(Uploader, RetriesServerErrorsAndDroppedAnswersButNotRefusals) {
  State s = neuerPush("0123456789");
  auto u = neuerUploader();
  laufend->server.ScheitereChunks(2, 503, "unavailable", 0);
  Gemeldet gemeldet;
  ASSERT_TRUE(u.UploadFile(ctx, s, 0, gemeldet.Melder()));
  EXPECT_EQ(chunkAnfragen(), 5);  // chunk 0 three times, 1 and 2 once
  // The server read both failed bodies before it refused them: their bytes left, and were taken back.
  EXPECT_EQ(gemeldet.zurueck, 8);
  EXPECT_EQ(gemeldet.gesendet, 10);

  State t = neuerPush("0123456789");
  laufend->server.SetzeZurueck();
  laufend->server.ScheitereChunks(1, 409, "conflict", 2);
  Status r = u.UploadFile(ctx, t, 0, {});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<api::APIError>(), nullptr);
  EXPECT_EQ(r.error().As<api::APIError>()->Status, 409);
  // Chunks 0 and 1 run beside the refused one; the refusal cancels them wherever they are, so each may or may
  // not have reached the server. The refused chunk is never recorded, nor retried, nor completed.
  EXPECT_LE(chunkAnfragen(), 3);
  EXPECT_EQ(abschluesse(), 0);
  State g = gespeichert(t);
  EXPECT_FALSE(g.Files[0].Completed);
  for (std::int64_t n : g.Files[0].Done)
    EXPECT_TRUE(n == 0 || n == 1) << n;
}

TEST_F(Uploader, ThreeDroppedConnectionsFailTheChunkWithItsNumberFromOne) {
  State s = neuerPush("0123456789");
  auto u = neuerUploader();
  laufend->server.TrenneChunks(3, 0);
  Status r = u.UploadFile(ctx, s, 0, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().Text().starts_with("Teil 1 von \"datei.bin\" ließ sich nach 3 Versuchen nicht übertragen: "))
      << r.error().Text();
  EXPECT_EQ(r.error().As<api::APIError>(), nullptr);
}

TEST_F(Uploader, AFileThatIsGoneOrChangedIsNotRetried) {
  State s = neuerPush("0123456789");
  auto u = neuerUploader();
  s.Files[0].Display = "mein/datei.bin";
  std::filesystem::rename(s.Files[0].Path, d / "weg.bin");
  Status weg = u.UploadFile(ctx, s, 0, {});
  ASSERT_FALSE(weg);
  EXPECT_NE(weg.error().As<DateiFehlt>(), nullptr);
  EXPECT_TRUE(weg.error().Text().starts_with("Die Datei \"mein/datei.bin\" ließ sich nicht öffnen: open "))
      << weg.error().Text();
  EXPECT_EQ(chunkAnfragen(), 0);

  std::filesystem::rename(d / "weg.bin", s.Files[0].Path);
  std::ofstream(s.Files[0].Path, std::ios::app) << "mehr";
  Status anders = u.UploadFile(ctx, s, 0, {});
  ASSERT_FALSE(anders);
  EXPECT_NE(anders.error().As<DateiVeraendert>(), nullptr);
  EXPECT_EQ(anders.error().Text(),
            "Die Datei \"mein/datei.bin\" wurde verändert, während sie hochgeladen wurde. Schicke sie neu.");
  EXPECT_EQ(chunkAnfragen(), 0);
}

TEST_F(Uploader, ACancelledTransferKeepsWhatWasAcceptedAndTakesBackWhatWasInFlight) {
  State s = neuerPush(std::string(40, 'y'));
  // The last chunk is held by the server once its body arrived, so the cancellation finds it in flight.
  laufend->server.HalteChunks(1, 9);
  Context abbrechbar = ctx.MitAbbruch();
  std::jthread abbrecher([&](std::stop_token halt) {
    while (!halt.stop_requested() && laufend->server.GehalteneChunks() == 0)
      std::this_thread::sleep_for(10ms);
    abbrechbar.Abbrechen();
  });
  Gemeldet gemeldet;
  auto u = neuerUploader(1h);  // only the first chunk is saved before the end: the rest by the last save
  Status r = u.UploadFile(abbrechbar, s, 0, gemeldet.Melder());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrAbgebrochen)) << r.error().Text();
  State g = gespeichert(s);
  // Every chunk accepted before the signal is recorded, and only those count; the held chunk's bytes were
  // counted while it was held, and taken back.
  EXPECT_EQ(g.Files[0].Done, s.Files[0].Done);
  EXPECT_EQ(std::ranges::count(g.Files[0].Done, 9), 0);
  EXPECT_FALSE(g.Files[0].Completed);
  EXPECT_EQ(gemeldet.gesendet, 4 * static_cast<std::int64_t>(g.Files[0].Done.size()));
  EXPECT_GE(gemeldet.hoechst, gemeldet.gesendet + 4);
  EXPECT_TRUE(gemeldet.abschluesse.empty());
}

}  // namespace
}  // namespace dervo::upload
