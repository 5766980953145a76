/*
 * Tests the step that turns command-line arguments into upload entries: plain files are used where
 * they lie, and folders, also when reached through a symlink, are packed into .tar.gz archives
 * under cache/archives. Each entry carries a name, a MIME type, a size, a SHA-256 checksum and the
 * stat identity of the bytes at its path. Every refusal leaves the archive folder empty, whether
 * it is a missing or odd path, a path that is not UTF-8, or two arguments with the same final
 * name, and so does a failure that comes after folders were already packed. The same fixture also
 * covers the streaming checksum and basisname, and a second group of tests covers the MIME lookup:
 * the program's own table first, then the system's, then application/octet-stream.
 */
#include "upload/prepare.hpp"
#include "upload/pruefsumme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/sha256.hpp"
#include "support/dateien.hpp"
#include "support/temp_dir.hpp"
#include "upload/inhaltstyp.hpp"

namespace dervo::upload {
namespace {

namespace fs = std::filesystem;
using testhilfe::Arbeitsordner;
using testhilfe::Befehl;
using testhilfe::Inhalt;
using testhilfe::LiesDatei;
using testhilfe::SchreibeDatei;
using testhilfe::ShellWort;
using testhilfe::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// SHA-256 of zero bytes, which is the checksum an empty file must get.
constexpr const char* kShaLeer = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Hashes a whole string in one call, as a reference to compare the checksums that PrepareIn
// computes with.
std::string sha(const std::string& daten) {
  Sha256 h;
  h.Fuege(daten);
  return h.HexEnde();
}

// Works inside a temporary folder, so that arguments are short relative paths as a user types them.
class Vorbereitung : public ::testing::Test {
 protected:
  // Members are built in declaration order, so d_ already exists when wd_ is made with its path;
  // archive() then lies inside that same temporary folder.
  Vorbereitung() : wd_(d_.Pfad()) {}
  std::string archive() const { return d_ / "cache/archives"; }
  TempDir d_;
  Arbeitsordner wd_;
};

TEST_F(Vorbereitung, RefusalsComeBeforeAnyFolderIsPacked) {
  SchreibeDatei("a/notes.txt", "a");
  SchreibeDatei("b/notes.txt", "b");
  SchreibeDatei("ordner/x.txt", "x");
  SchreibeDatei("report/r.txt", "r");
  SchreibeDatei("report.tar.gz", "kein Archiv von uns");
  SchreibeDatei("datei.txt", "d");
  // The byte \xff makes this name invalid UTF-8; the refusal message shows it escaped as \xff
  // instead of writing the raw byte.
  SchreibeDatei("roh\xff.txt", "r");
  ASSERT_EQ(::mkfifo("rohr", 0600), 0);
  // A symlink whose target does not exist counts as a missing file, not as an odd one.
  fs::create_symlink("nirgends", "kaputt");

  struct Fall {
    std::vector<std::string> argumente;
    std::string meldung;
  };
  // Collisions are judged on final names after folders become name.tar.gz: "ordner/" and
  // "./ordner" both become ordner.tar.gz, and the folder report clashes with the file
  // report.tar.gz. In each case a valid folder comes first, so the refusal must come before it is
  // packed.
  const std::vector<Fall> faelle = {
      {{}, "Es wurde keine Datei angegeben."},
      {{"ordner", "a/notes.txt", "b/notes.txt"},
       "Der Dateiname \"notes.txt\" kommt zweimal vor (a/notes.txt und b/notes.txt). Der Empfänger könnte "
       "sie "
       "nicht unterscheiden."},
      {{"report", "report.tar.gz"},
       "Der Dateiname \"report.tar.gz\" kommt zweimal vor (report und report.tar.gz). Der Empfänger könnte "
       "sie "
       "nicht unterscheiden."},
      {{"ordner/", "./ordner"},
       "Der Dateiname \"ordner.tar.gz\" kommt zweimal vor (ordner/ und ./ordner). Der Empfänger könnte sie "
       "nicht "
       "unterscheiden."},
      {{"ordner", "report", "fehlt.txt"}, "Die Datei \"fehlt.txt\" gibt es nicht."},
      {{"ordner", "kaputt"}, "Die Datei \"kaputt\" gibt es nicht."},
      {{"ordner", "rohr"}, "\"rohr\" ist keine gewöhnliche Datei."},
      {{"ordner", "datei.txt/x"},
       "Die Datei \"datei.txt/x\" ließ sich nicht lesen: stat \"datei.txt/x\": not a directory"},
      {{"ordner", "roh\xff.txt"}, "Der Pfad \"roh\\xff.txt\" ist kein gültiges UTF-8. Benenne die Datei um."},
      {{"ordner", "a/notes.txt", "Zeile\n\x1b[2J/notes.txt"},
       "Der Dateiname \"notes.txt\" kommt zweimal vor (a/notes.txt und Zeile??[2J/notes.txt). Der Empfänger "
       "könnte sie nicht unterscheiden."},
  };
  // Created only after the case list; the newline and escape byte in its folder name each appear
  // as '?' in the last case's message.
  SchreibeDatei("Zeile\n\x1b[2J/notes.txt", "steuerzeichen im Namen");
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.meldung);
    auto r = PrepareIn(f.argumente, archive());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), f.meldung);
    // Inhalt of a folder that was never created is expected to be empty as well, so this holds
    // whether or not PrepareIn made cache/archives.
    EXPECT_THAT(Inhalt(archive()), ElementsAre());
  }
}

// Final names are compared case-sensitively, and the result keeps the order of the arguments.
TEST_F(Vorbereitung, NamesThatDifferInCaseDoNotCollide) {
  SchreibeDatei("a/Notes.txt", "N");
  SchreibeDatei("b/notes.txt", "n");
  auto r = PrepareIn({"a/Notes.txt", "b/notes.txt"}, archive());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->at(0).Name, "Notes.txt");
  EXPECT_EQ(r->at(1).Name, "notes.txt");
}

TEST_F(Vorbereitung, ResultFollowsTheArgumentsWithArchivesInPlaceOfFolders) {
  SchreibeDatei("bilder/urlaub/PHOTO.JPG", "jpeg");
  SchreibeDatei("text.md", "# Titel\n");
  SchreibeDatei("leer", "");
  SchreibeDatei("echt/x", "x");
  // A symlink to a folder is packed like a folder, and its archive is named after the link
  // (verweis.tar.gz), not after the target.
  fs::create_directory_symlink("echt", "verweis");
  // A symlink to a file stays a plain entry named after the link, so its type comes from ".txt"
  // (text/plain) even though the target ends in .md.
  fs::create_symlink("text.md", "kurz.txt");

  auto r = PrepareIn({"text.md", "bilder/", "leer", "verweis", "kurz.txt"}, archive());
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 5u);
  const auto& f = *r;

  struct Erwartet {
    std::string name, mime;
    bool generated;
  };
  const std::vector<Erwartet> erwartet = {
      {"text.md", "text/markdown", false},         {"bilder.tar.gz", "application/gzip", true},
      {"leer", "application/octet-stream", false}, {"verweis.tar.gz", "application/gzip", true},
      {"kurz.txt", "text/plain", false},
  };
  const std::vector<std::string> argumente = {"text.md", "bilder/", "leer", "verweis", "kurz.txt"};
  for (std::size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(argumente[i]);
    EXPECT_EQ(f[i].Name, erwartet[i].name);
    EXPECT_EQ(f[i].MimeType, erwartet[i].mime);
    EXPECT_EQ(f[i].Generated, erwartet[i].generated);
    EXPECT_EQ(f[i].Argument, argumente[i]);
    EXPECT_EQ(f[i].Archive != nullptr, erwartet[i].generated);
    // Size, checksum and time describe the bytes at Path, measured by someone else.
    const std::string bytes = LiesDatei(f[i].Path);
    EXPECT_EQ(f[i].Size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(f[i].Checksum, sha(bytes));
    struct stat st {};
    ASSERT_EQ(::stat(f[i].Path.c_str(), &st), 0);
    EXPECT_EQ(f[i].Identity, StandVon(st));
    if (f[i].Generated) {
      // Generated archives lie directly in the archive folder; a plain file keeps the argument as
      // typed as its path.
      EXPECT_EQ(Verzeichnis(f[i].Path), archive());
    } else {
      EXPECT_EQ(f[i].Path, argumente[i]);
    }
  }
  EXPECT_EQ(f[2].Size, 0);
  EXPECT_EQ(f[2].Checksum, kShaLeer);
  auto [code, aus] = Befehl("sha256sum text.md");
  EXPECT_EQ(aus.substr(0, 64), f[0].Checksum);
  auto [tcode, liste] = Befehl("tar -tzf " + ShellWort(f[1].Path));
  // The archive's entries start with the folder name without the trailing slash from the argument.
  EXPECT_EQ(liste, "bilder/\nbilder/urlaub/\nbilder/urlaub/PHOTO.JPG\n");

  // Two archives exist, one for bilder and one for verweis; CleanupLocalFiles removes exactly
  // these and keeps every file of the user, including the link target echt/x.
  EXPECT_EQ(Inhalt(archive()).size(), 2u);
  CleanupLocalFiles(f);
  EXPECT_THAT(Inhalt(archive()), ElementsAre());
  for (const char* eigene : {"text.md", "leer", "kurz.txt", "bilder/urlaub/PHOTO.JPG", "echt/x"})
    EXPECT_TRUE(fs::exists(eigene)) << eigene;
}

TEST_F(Vorbereitung, LaterFailureRemovesTheArchivesOfEarlierFolders) {
  // A folder that cannot be packed (a socket in it) after two that were.
  SchreibeDatei("eins/a", "a");
  SchreibeDatei("zwei/b", "b");
  fs::create_directories("drei");
  // Python binds a Unix socket, which leaves a socket file in drei that cannot be packed.
  ASSERT_EQ(Befehl("python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"drei/s\")'").first, 0);
  auto r = PrepareIn({"eins", "zwei", "drei"}, archive());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Das Verzeichnis \"drei\" ließ sich nicht packen: \"drei/s\" ist ein Socket und lässt sich nicht "
            "packen");
  // The archives already made for eins and zwei are gone after the failure.
  EXPECT_THAT(Inhalt(archive()), ElementsAre());
}

// As root, the test gives the archive folder to nobody and runs the preparation without root
// rights, because root could still read a file with mode 0. Without such a user, root skips the
// test.
TEST_F(Vorbereitung, UnreadableFileAfterAFolderFailsAndRemovesItsArchive) {
  // Mode 0755 lets the unprivileged user enter the temporary folder.
  ASSERT_EQ(::chmod(d_.Pfad().c_str(), 0755), 0);
  SchreibeDatei("ordner/a", "a");
  SchreibeDatei("geheim.txt", "g");
  SchreibeDatei("danach.txt", "d");
  ASSERT_EQ(::chmod("geheim.txt", 0), 0);
  fs::create_directories(archive());
  if (auto nobody = testhilfe::NobodyWennRoot()) {
    ASSERT_EQ(::chown(archive().c_str(), nobody->uid, nobody->gid), 0);
  } else if (::geteuid() == 0) {
    GTEST_SKIP() << "kein Benutzer nobody";
  }
  auto ergebnis = testhilfe::OhneRootRechte([&] {
    auto r = PrepareIn({"ordner", "geheim.txt", "danach.txt"}, archive());
    // Error text and archive count are joined by a newline, so one comparison checks both the
    // message and that ordner's archive was removed.
    return (r ? std::string("vorbereitet") : r.error().Text()) + "\n" +
           std::to_string(Inhalt(archive()).size());
  });
  ASSERT_TRUE(ergebnis);
  EXPECT_EQ(*ergebnis,
            "Die Datei \"geheim.txt\" ließ sich nicht öffnen: open \"geheim.txt\": permission denied\n0");
}

TEST_F(Vorbereitung, ChecksumStreamsTheWholeFileAndRefusesWhatIsNoFile) {
  // 3 MiB plus 5 bytes, checked against sha256sum, so a hash over only a prefix of the file would
  // not match.
  const std::string gross(3 * (1u << 20) + 5, 'z');
  SchreibeDatei("gross", gross);
  auto s = pruefsummeVon("gross");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Befehl("sha256sum gross").second.substr(0, 64));

  ASSERT_EQ(::mkfifo("rohr", 0600), 0);
  fs::create_directories("ordner");
  struct Fall {
    std::string pfad, meldung;
  };
  // A missing path fails at open and carries the system's text; a FIFO and a folder are refused as
  // not being regular files.
  for (const Fall& f : std::vector<Fall>{
           {"fehlt", "Die Datei \"fehlt\" ließ sich nicht öffnen: open \"fehlt\": no such file or directory"},
           {"rohr", "Die Datei \"rohr\" ließ sich nicht lesen: keine gewöhnliche Datei"},
           {"ordner", "Die Datei \"ordner\" ließ sich nicht lesen: keine gewöhnliche Datei"},
       }) {
    auto r = pruefsummeVon(f.pfad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), f.meldung);
  }
}

// "." and "a/.." resolve to the name of the working folder (tiefer), while ".." stays "..". Every
// form of the root path, including "/..", becomes "root".
TEST_F(Vorbereitung, BasisnameCleansThePathAndNamesTheRoot) {
  fs::create_directories("hier/tiefer");
  Arbeitsordner tiefer("hier/tiefer");
  struct Fall {
    std::string pfad, name;
  };
  for (const Fall& f : std::vector<Fall>{{"docs/", "docs"},
                                         {"a//b/./c/", "c"},
                                         {"notes.txt", "notes.txt"},
                                         {"/", "root"},
                                         {"//", "root"},
                                         {"/..", "root"},
                                         {"..", ".."},
                                         {"../..", ".."},
                                         {".", "tiefer"},
                                         {"./", "tiefer"},
                                         {"a/..", "tiefer"},
                                         {"Grüße/", "Grüße"}}) {
    EXPECT_EQ(basisname(f.pfad), f.name) << f.pfad;
  }
  // With the working folder at the root itself, "." also yields "root".
  Arbeitsordner wurzel("/");
  EXPECT_EQ(basisname("."), "root");
}

// In this system table, comment lines, trailing comments and the line without a slash are all
// ignored, so x.foo gets application/octet-stream. The own table overrides the system's x-boese
// entries for js and xml, and extensions match regardless of case. For bild.alt, the entry
// image/x-neu is picked over image/x-alt ALT. A leading-dot name like .bashrc takes its type only
// from the system table, so with an empty table it gets application/octet-stream. Names with no
// real extension (Makefile, "punkt.", or a dot only in the folder part) also get
// application/octet-stream.
TEST(Inhaltstyp, OwnTableFirstThenTheSystemsThenOctetStream) {
  // A system table that disagrees with ours where we have an entry.
  const MimeTabelle system = LeseMimeTypen(
      "# Kommentar\n"
      "application/x-boese\tjs xml\n"
      "application/vnd.oasis.opendocument.text\t\todt   # am Zeilenende\n"
      "text/x-bashrc bashrc\n"
      "kaputt-ohne-schraegstrich foo\n"
      "image/x-alt ALT\n"
      "image/x-neu alt\n");
  struct Fall {
    std::string name, typ;
  };
  for (const Fall& f : std::vector<Fall>{
           {"PHOTO.JPG", "image/jpeg"},
           {"Makefile", "application/octet-stream"},
           {"data.tar.gz", "application/gzip"},
           {"docs.tar.gz", "application/gzip"},
           {"archiv.TAR", "application/x-tar"},
           {"skript.js", "text/javascript"},
           {"daten.XML", "application/xml"},
           {"brief.odt", "application/vnd.oasis.opendocument.text"},
           {".bashrc", "text/x-bashrc"},
           {"x.foo", "application/octet-stream"},
           {"bild.alt", "image/x-neu"},
           {"ordner.d/datei", "application/octet-stream"},
           {"punkt.", "application/octet-stream"},
           {"folie.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
       }) {
    EXPECT_EQ(InhaltstypMit(f.name, system), f.typ) << f.name;
  }
  EXPECT_EQ(InhaltstypMit(".bashrc", MimeTabelle{}), "application/octet-stream");
}

// Runs the lookup against the real /etc/mime.types and skips the test when that file is absent.
TEST(Inhaltstyp, SystemTableComesFromEtcMimeTypes) {
  if (!fs::exists("/etc/mime.types")) GTEST_SKIP() << "/etc/mime.types fehlt (Paket media-types)";
  EXPECT_EQ(inhaltstyp("brief.odt"), "application/vnd.oasis.opendocument.text");
  EXPECT_EQ(inhaltstyp("musik.FLAC"), "audio/flac");
  EXPECT_EQ(inhaltstyp("skript.js"), "text/javascript");
  EXPECT_EQ(inhaltstyp(".bashrc"), "application/octet-stream");
  EXPECT_EQ(inhaltstyp("x.keine-endung-die-es-gibt"), "application/octet-stream");
}

}  // namespace
}  // namespace dervo::upload
