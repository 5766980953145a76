// The upload state file: its exact text, the chunk bookkeeping, and which files a resume picks up.
#include "upload/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "base/datei.hpp"
#include "support/temp_dir.hpp"

namespace dervo::upload {
namespace {

// Builds the fixture state that state.json must match byte for byte: a file with no chunk marked,
// and a generated, completed file whose two chunks are both marked. The name holds "<", ">" and
// "&", so the expected text fixes how they are written. The totals follow size and chunk size: 10
// bytes in 4-byte chunks is 3, and 8 bytes is 2.
State beispiel() {
  State s;
  s.PushID = "p7Kq";
  s.Server = "http://127.0.0.1:8080";
  s.Profile = "127.0.0.1:8080";
  s.Created = Zeitpunkt{1797416970, 500000000, 3600};
  s.Name = "Fotos <alt> & neu";
  s.LimitRate = 2 << 20;
  StateFile a;
  a.Path = "/home/u/bericht.pdf";
  a.FileID = "f1";
  a.UploadID = "u1";
  a.Name = "bericht.pdf";
  a.Checksum = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  a.Size = 10;
  a.ChunkSize = 4;
  a.Total = 3;
  StateFile b;
  b.Path = "/home/u/.cache/dervo/archives/dervo-123.tar.gz";
  b.FileID = "f2";
  b.UploadID = "u2";
  b.Name = "fotos.tar.gz";
  b.Checksum = "ab";
  b.Size = 8;
  b.ChunkSize = 4;
  b.Total = 2;
  b.Generated = true;
  // Marked out of order. The read-back still expects {0, 1}, because MarkDone keeps Done sorted.
  b.MarkDone(1);
  b.MarkDone(0);
  b.Completed = true;
  s.Files = {a, b};
  return s;
}

// Keeps only the permission bits, or returns 0 when stat fails, so a missing path never passes a
// 0600 or 0700 check.
mode_t modus(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Creates the parent folder first so a test can plant files inside the uploads folder, or a plain
// file in its place. Binary mode writes the text unchanged.
void schreibe(const std::string& pfad, const std::string& inhalt) {
  std::filesystem::create_directories(Verzeichnis(pfad));
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

TEST(StateFormat, IsByteExactAndReadsBack) {
  // DERVO_FIXTURES is joined to the literal by string concatenation. The writer must reproduce the
  // fixture, and the parsed fixture must write the same text again.
  auto erwartet = LeseDatei(DERVO_FIXTURES "/state.json");
  ASSERT_TRUE(erwartet);
  EXPECT_EQ(StateText(beispiel()), *erwartet);

  auto gelesen = ParseState(*erwartet);
  ASSERT_TRUE(gelesen) << gelesen.error().Text();
  EXPECT_EQ(StateText(*gelesen), *erwartet);
  // File a never had a chunk marked, so DoneFilled stays false. Such a file writes "done": null
  // (see the 0600 test).
  EXPECT_FALSE(gelesen->Files[0].DoneFilled);
  EXPECT_EQ(gelesen->Files[1].Done, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(gelesen->LimitRate, 2u << 20);
}

// The saved rate: any whole number from 0 (none) up to 64 bits; anything else makes the file no state.
TEST(StateFormat, TheLimitRateIsAWholeNumberFromZero) {
  // The fixed tail after the limitRate value, making a complete state with one empty file, so only
  // the value under test varies.
  const std::string datei = R"(,"files":[{"path":"p","size":0,"chunkSize":1,"total":0}]})";
  struct Fall {
    std::string wert;
    std::optional<std::uint64_t> rate;  // nullopt: refused
  };
  // "null" reads as 0, like no rate. 18446744073709551615 is UINT64_MAX, so the full unsigned
  // range is accepted. Negatives, fractions, strings, booleans and arrays are refused with the
  // same message.
  for (const Fall& f :
       {Fall{"0", 0}, Fall{"1024", 1024}, Fall{"18446744073709551615", UINT64_MAX}, Fall{"null", 0},
        Fall{"-1", std::nullopt}, Fall{"1.5", std::nullopt}, Fall{"\"2M\"", std::nullopt},
        Fall{"true", std::nullopt}, Fall{"[1]", std::nullopt}}) {
    SCOPED_TRACE(f.wert);
    auto gelesen = ParseState(R"({"pushId":"x","limitRate":)" + f.wert + datei);
    // Acceptance must match the expectation before either branch reads the result.
    ASSERT_EQ(gelesen.has_value(), f.rate.has_value());
    if (!gelesen) {
      EXPECT_EQ(gelesen.error().Text(), "falscher Typ bei \"limitRate\": erwartet eine ganze Zahl ab 0");
      continue;
    }
    EXPECT_EQ(gelesen->LimitRate, *f.rate);
    // Written back only when there is a rate.
    EXPECT_EQ(StateText(*gelesen).find("limitRate") != std::string::npos, *f.rate > 0);
  }
}

TEST(StateFormat, NameAndGeneratedAreLeftOutWhenEmptyAndUnknownKeysAreIgnored) {
  State s = beispiel();
  s.Name.clear();
  s.LimitRate = 0;
  s.Created = Zeitpunkt{1797416970, 0, 0};
  std::string text = StateText(s);
  EXPECT_EQ(text.find("\"name\": \"Fotos"), std::string::npos);
  EXPECT_NE(text.find("\"created\": \"2026-12-16T10:29:30Z\",\n  \"files\""), std::string::npos) << text;
  // 36 newlines is the exact line count of this reduced state, so any key added or dropped changes
  // it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 36) << text;
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));

  // Unknown keys, at the top ("zukunft", even an object) and inside a file ("neu"), are skipped
  // rather than refused.
  auto gelesen = ParseState(R"({"pushId":"x","zukunft":{"a":1},"files":[{"path":"p","size":0,"chunkSize":1,)"
                            R"("total":0,"neu":true}]})");
  ASSERT_TRUE(gelesen) << gelesen.error().Text();
  EXPECT_EQ(gelesen->Files.at(0).Path, "p");
}

TEST(StateBuchfuehrung, MarkDoneAndMissing) {
  StateFile f;
  f.MarkDone(5);
  f.MarkDone(2);
  f.MarkDone(5);
  // Done stays sorted and unique: marking 5, 2, 5 gives {2, 5}. The vector overload merges {9, 0,
  // 2, 9} into {0, 2, 5, 9}.
  EXPECT_EQ(f.Done, (std::vector<std::int64_t>{2, 5}));
  f.MarkDone(std::vector<std::int64_t>{9, 0, 2, 9});
  EXPECT_EQ(f.Done, (std::vector<std::int64_t>{0, 2, 5, 9}));

  StateFile g;
  g.Total = 4;
  g.Done = {0, 2, 7};
  // Missing lists the numbers below Total that are absent from Done. The 7 lies beyond Total 4 and
  // is ignored, giving {1, 3}.
  EXPECT_EQ(g.Missing(), (std::vector<std::int64_t>{1, 3}));
  g.Total = 0;
  // With Total 0 nothing is missing, whatever Done holds.
  EXPECT_TRUE(g.Missing().empty());
}

TEST(StateDateien, SaveWritesMode0600AndAFirstChunkMakesDoneAnArray) {
  testhilfe::TempDir d;
  config::Store store(d / "config", d / "cache");
  State s = beispiel();
  ASSERT_TRUE(SaveState(store, s));
  // The state is stored as cache/dervo/uploads/<PushID>.json, the file with mode 0600 and the
  // folder with 0700.
  const std::string pfad = d / "cache/dervo/uploads/p7Kq.json";
  EXPECT_EQ(modus(pfad), 0600u);
  EXPECT_EQ(modus(d / "cache/dervo/uploads"), 0700u);
  EXPECT_NE(LeseDatei(pfad)->find("\"done\": null"), std::string::npos);

  s.Files[0].MarkDone(1);
  ASSERT_TRUE(SaveState(store, s));
  // After one MarkDone, "done" turns from null into a multi-line array with this exact
  // indentation.
  EXPECT_NE(LeseDatei(pfad)->find("\"done\": [\n        1\n      ],"), std::string::npos) << *LeseDatei(pfad);
}

TEST(StateDateien, IdentifiersWithASlashAreRefusedWithoutTouchingAnything) {
  testhilfe::TempDir d;
  config::Store store(d / "config", d / "cache");
  State s = beispiel();
  ASSERT_TRUE(SaveState(store, s));
  // Each identifier with a slash is refused by both SaveState and DeleteState. The checks after
  // the loop show the existing file stayed and nothing else appeared.
  for (const char* id : {"../p7Kq", "a/b", "/"}) {
    s.PushID = id;
    EXPECT_FALSE(SaveState(store, s)) << id;
    EXPECT_FALSE(DeleteState(store, id)) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(d / "cache/dervo/uploads/p7Kq.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "cache/dervo/uploads"), {}), 1);
  EXPECT_TRUE(DeleteState(store, "p7Kq"));
  EXPECT_TRUE(DeleteState(store, "p7Kq"));  // already gone counts as deleted
}

TEST(StateDateien, LoadSkipsWhatIsNoStateAndKeepsByteOrder) {
  testhilfe::TempDir d;
  config::Store store(d / "config", d / "cache");
  // A missing uploads folder is no error; it yields an empty list.
  auto leer = LoadStates(store);
  ASSERT_TRUE(leer);
  EXPECT_TRUE(leer->empty());

  State s = beispiel();
  // Saved as b7, a9, B0 and loaded as B0, a9, b7: byte order, where uppercase sorts before
  // lowercase.
  for (const char* id : {"b7", "a9", "B0"}) {
    s.PushID = id;
    ASSERT_TRUE(SaveState(store, s));
  }
  const std::string ordner = d / "cache/dervo/uploads";
  const std::string gut = *LeseDatei(ordner + "/a9.json");
  schreibe(ordner + "/c.JSON", gut);
  std::filesystem::create_directories(ordner + "/ordner.json");
  schreibe(ordner + "/d.json.tmp12345", gut);
  // e is cut off, f lacks pushId, g has an empty pushId, h is an array: each is a regular .json
  // file named as damaged.
  schreibe(ordner + "/e.json", "{\"pushId\": \"e\", ");
  schreibe(ordner + "/f.json", "{\"server\": \"x\"}");
  schreibe(ordner + "/g.json", "{\"pushId\": \"\"}");
  schreibe(ordner + "/h.json", "[1, 2]");
  // A chunk list of 10^18 entries is not a state of ours, even though its numbers add up.
  schreibe(
      ordner + "/i.json",
      R"({"pushId":"i","files":[{"size":1000000000000000000,"chunkSize":1,"total":1000000000000000000}]})");
  ::mkfifo((ordner + "/j.json").c_str(), 0600);

  auto states = LoadStates(store);
  ASSERT_TRUE(states);
  std::vector<std::string> ids;
  for (const auto& st : *states)
    ids.push_back(st.PushID);
  EXPECT_EQ(ids, (std::vector<std::string>{"B0", "a9", "b7"}));

  // The regular "*.json" files that are no state are named, in byte order; other names and kinds are not.
  auto alle = LoadStateListe(store);
  ASSERT_TRUE(alle);
  EXPECT_TRUE(alle->unlesbar);
  std::vector<std::string> beschaedigt;
  // Strips the folder and its slash so bare names are compared.
  for (const auto& pfad : alle->beschaedigt)
    beschaedigt.push_back(pfad.substr(ordner.size() + 1));
  EXPECT_EQ(beschaedigt, (std::vector<std::string>{"e.json", "f.json", "g.json", "h.json", "i.json"}));
}

// The writer and the reader agree: whatever the push may come to write, the reader takes; what the reader
// would refuse is refused before anything is written.
TEST(StateGrenzen, EveryStateThePushMayWriteIsReadBack) {
  // Far more chunks than a JSON tree could be built for, and more than 2^20: two files, 1.1 million chunks
  // recorded in all.
  State s = beispiel();
  // 800,000 four-byte chunks (3,200,000 bytes) plus 300,000 for the second file: 1.1 million chunk
  // numbers in all.
  s.Files[0].Size = s.Files[0].ChunkSize * 800'000;
  s.Files[0].Total = 800'000;
  s.Files[1].Size = s.Files[1].ChunkSize * 300'000;
  s.Files[1].Total = 300'000;
  // Checked before Done is filled, so the check judges by totals, not by recorded chunks.
  ASSERT_TRUE(PruefeSchreibbar(s));
  for (StateFile& f : s.Files) {
    f.Done.clear();
    for (std::int64_t n = 0; n < f.Total; ++n)
      f.Done.push_back(n);
    f.DoneFilled = true;
  }
  const std::string text = StateText(s);

  testhilfe::TempDir d;
  config::Store store(d / "config", d / "cache");
  ASSERT_TRUE(SaveState(store, s));
  auto states = LoadStates(store);
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 1u);
  EXPECT_EQ(states->front().Files[0].Done.size(), 800'000u);
  EXPECT_EQ(states->front().Files[1].Done.back(), 299'999);
  // Loading and writing again gives the very text that was saved.
  EXPECT_EQ(StateText(states->front()), text);
}

TEST(StateGrenzen, WhatTheReaderWouldRefuseIsRefusedBeforeWriting) {
  struct Fall {
    std::string was;
    std::function<void(State&)> aendere;
    bool schreibbar;
  };
  // One-byte chunks make Size equal Total, so only the chunk count varies.
  auto teile = [](StateFile& f, std::int64_t total) {
    f.ChunkSize = 1;
    f.Size = total;
    f.Total = total;
  };
  const std::vector<Fall> faelle = {
      {"so viele Teile, wie ein Zustand fassen kann",
       [&](State& s) {
         // Half the kMaxStateZahlen limit in each file is accepted. The next case adds one chunk
         // to the second file and is refused.
         teile(s.Files[0], kMaxStateZahlen / 2);
         teile(s.Files[1], kMaxStateZahlen / 2);
       },
       true},
      {"ein Teil mehr, über zwei Dateien",
       [&](State& s) {
         teile(s.Files[0], kMaxStateZahlen / 2);
         teile(s.Files[1], kMaxStateZahlen / 2 + 1);
       },
       false},
      {"mehr Teile, als eine Datei haben darf", [&](State& s) { teile(s.Files[0], kMaxChunks + 1); }, false},
      {"ein Dateiname, länger als ein Text sein darf",
       [](State& s) { s.Files[1].Name = std::string(kMaxStateText, 'x'); }, false},
      {"ein Name aus Steuerzeichen, die geschrieben sechsmal so lang sind",
       [](State& s) { s.Name = std::string(kMaxStateText / 6 + 1, '\x01'); }, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    State s = beispiel();
    f.aendere(s);
    EXPECT_EQ(PruefeSchreibbar(s).has_value(), f.schreibbar);
  }
  // The reader's side of the same limits.
  std::string text = R"({"pushId":"x","files":[{"size":3,"chunkSize":1,"total":3,"done":[0,1,2]}],"name":")";
  // A name one character over kMaxStateText makes the parser refuse the whole text.
  text += std::string(kMaxStateText + 1, 'n') + "\"}";
  EXPECT_FALSE(ParseState(text));
}

// The text of the largest state (every chunk recorded) is computed without writing it: exactly.
TEST(StateGrenzen, TheLargestTextIsComputedExactly) {
  State s = beispiel();
  // The totals straddle 9/10/11 and 99/100/101, where chunk numbers gain a digit, plus the empty
  // case 0.
  for (std::int64_t total : {0, 1, 9, 10, 11, 99, 100, 101, 12345}) {
    SCOPED_TRACE(total);
    // Keeps Size consistent with the 4-byte chunks.
    s.Files[0].Size = total * 4;
    s.Files[0].Total = total;
    State voll = s;
    for (StateFile& f : voll.Files) {
      f.Done.clear();
      for (std::int64_t n = 0; n < f.Total; ++n)
        f.Done.push_back(n);
      f.DoneFilled = true;
    }
    // GroessterStateText gets s with Done unfilled and must equal the length of the fully recorded
    // copy.
    EXPECT_EQ(GroessterStateText(s), static_cast<std::int64_t>(StateText(voll).size()));
  }
}

TEST(StateDateien, TheFirstSaveNeverReplacesAnExistingState) {
  testhilfe::TempDir d;
  config::Store store(d / "config", d / "cache");
  State alt = beispiel();
  alt.Name = "alt";
  ASSERT_TRUE(SaveState(store, alt));
  EXPECT_TRUE(*StateVorhanden(store, alt.PushID));
  State neu = beispiel();
  neu.Name = "neu";
  // SaveNewState refuses with EEXIST when the state exists, and leaves the old file and the
  // folder's single entry as they were.
  Status s = SaveNewState(store, neu);
  ASSERT_FALSE(s);
  EXPECT_EQ(OsCode(s.error()), EEXIST);
  EXPECT_EQ(LoadState(store, alt.PushID)->Name, "alt");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "cache/dervo/uploads"), {}), 1);

  ASSERT_TRUE(DeleteState(store, alt.PushID));
  EXPECT_FALSE(*StateVorhanden(store, alt.PushID));
  // Once the old state is deleted, the first save succeeds.
  ASSERT_TRUE(SaveNewState(store, neu));
  EXPECT_EQ(LoadState(store, alt.PushID)->Name, "neu");
}

TEST(StateDateien, WhetherAStateExistsIsAnErrorWhenItCannotBeTold) {
  testhilfe::TempDir d;
  config::Store store(d / "config", d / "cache");
  // A missing folder answers "no state", not an error.
  auto ohneOrdner = StateVorhanden(store, "p");
  ASSERT_TRUE(ohneOrdner);
  EXPECT_FALSE(*ohneOrdner);
  // The upload state folder is a file: nothing below it can be looked at.
  schreibe(d / "cache/dervo/uploads", "x");
  auto r = StateVorhanden(store, "p");
  ASSERT_FALSE(r);
  // When the uploads path is a file, the answer is ENOTDIR rather than false. An identifier with a
  // slash is also an error.
  EXPECT_EQ(OsCode(r.error()), ENOTDIR);
  EXPECT_FALSE(StateVorhanden(store, "a/b"));
}

// A state file's name is the encoded identifier and ".json"; its atomic write adds ".tmp" and up to ten
// digits. All of it must fit in one name of the folder's file system.
TEST(StateDateien, AnIdentifierMustLeaveRoomForTheTemporaryName) {
  testhilfe::TempDir d;
  config::Store store(d / "config", d / "cache");
  // The name limit of the file system under the temporary folder.
  const long grenze = ::pathconf(d.Pfad().c_str(), _PC_NAME_MAX);
  ASSERT_GT(grenze, 20);
  // 5 is ".json" and 14 is ".tmp" plus ten digits. With a limit of 255, for example, the longest
  // identifier is 236.
  const std::size_t laengste = static_cast<std::size_t>(grenze) - 5 - 14;
  EXPECT_TRUE(TaugtAlsStateName(store, std::string(laengste, 'p')));
  EXPECT_FALSE(TaugtAlsStateName(store, std::string(laengste + 1, 'p')));
  // "%" is written as "%25".
  EXPECT_FALSE(TaugtAlsStateName(store, std::string(laengste - 1, 'p') + "%"));
  EXPECT_FALSE(TaugtAlsStateName(store, "a/b"));
  EXPECT_FALSE(TaugtAlsStateName(store, ""));

  // The longest one is written and read back.
  State s = beispiel();
  s.PushID = std::string(laengste, 'p');
  ASSERT_TRUE(SaveState(store, s));
  // The second save replaces an existing file through the temporary name, which must fit as well.
  ASSERT_TRUE(SaveState(store, s));
  EXPECT_TRUE(LoadState(store, s.PushID));
}

TEST(StateDateien, CleanupDeletesOnlyArchivesOfItsOwnFolder) {
  testhilfe::TempDir d;
  const std::string archive = d / "cache/dervo/archives";
  State s = beispiel();
  s.Files[0].Path = d / "eigen.txt";
  s.Files[1].Path = archive + "/dervo-123.tar.gz";
  StateFile fremd = s.Files[1];
  fremd.Path = d / "dervo-124.tar.gz";  // marked generated, but not in the archive folder
  StateFile falscherName = s.Files[1];
  falscherName.Path = archive + "/bericht.pdf";
  // The archive folder reached through a link is the same folder.
  StateFile verlinkt = s.Files[1];
  verlinkt.Path = d / "verweis/dervo-125.tar.gz";
  s.Files.push_back(fremd);
  s.Files.push_back(falscherName);
  s.Files.push_back(verlinkt);
  std::filesystem::create_directories(archive);
  std::filesystem::create_directory_symlink(archive, d / "verweis");
  for (const auto& f : s.Files)
    schreibe(f.Path, "x");
  CleanupStateFiles(s.Files, archive);
  // Files[0] is not generated, so it stays although it is listed.
  EXPECT_TRUE(std::filesystem::exists(s.Files[0].Path));
  EXPECT_FALSE(std::filesystem::exists(s.Files[1].Path));
  EXPECT_TRUE(std::filesystem::exists(s.Files[2].Path));
  EXPECT_TRUE(std::filesystem::exists(s.Files[3].Path));
  EXPECT_FALSE(std::filesystem::exists(archive + "/dervo-125.tar.gz"));
  CleanupStateFiles(s.Files, archive);  // a missing archive is no failure
}

}  // namespace
}  // namespace dervo::upload
