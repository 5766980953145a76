// Folders pushed with parts left out (-x, --exclude-from, --gitignore, --exclude-caches) and the dry run, end
// to end: git decides what the patterns mean, GNU tar and Python's tarfile read what arrives, and the dry
// run names exactly what the push sends.
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/push_hilfen.hpp"
#include "support/git_beispiel.hpp"

namespace dervo::e2e {
namespace {

namespace fs = std::filesystem;
using testhilfe::Befehl;
using testhilfe::ShellWort;
using testhilfe::Zeilen;
using ::testing::ElementsAreArray;

class AuslassenE2E : public PushE2E {
 protected:
  // The entries of the archive at `archiv` as Python's tarfile reads them, in order: "KIND NAME" with a
  // folder's name ending in "/" (KIND: d, f, l or ?).
  std::vector<std::string> tarfileListe(const std::string& archiv) {
    SchreibeDatei(Pfad("namen.py"), R"(import sys, tarfile
aus = []
with tarfile.open(sys.argv[1], "r:gz") as t:
    for m in t:
        art = "d" if m.isdir() else "l" if m.issym() else "f" if m.isfile() else "?"
        aus.append(art + " " + m.name + ("/" if m.isdir() else ""))
sys.stdout.buffer.write(b"".join(z.encode("utf-8", "surrogateescape") + b"\0" for z in aus))
)");
    auto [code, aus] = Befehl("python3 " + ShellWort(Pfad("namen.py")) + " " + ShellWort(archiv));
    EXPECT_EQ(code, 0) << aus;
    std::vector<std::string> z;
    for (std::size_t a = 0, e; (e = aus.find('\0', a)) != std::string::npos; a = e + 1)
      z.push_back(aus.substr(a, e - a));
    return z;
  }
  // The names GNU tar lists, in order, each as it is.
  std::vector<std::string> gnuTarListe(const std::string& archiv) {
    auto [code, aus] = Befehl("LC_ALL=C tar --quoting-style=literal -tzf " + ShellWort(archiv));
    EXPECT_EQ(code, 0) << aus;
    return Zeilen(aus);
  }
  // Pushes `args` and gives the one archive that arrives, stored at `ziel`.
  std::string pushe(const std::vector<std::string>& args, const std::string& ziel) {
    std::vector<std::string> alle = {"-q"};
    alle.insert(alle.end(), args.begin(), args.end());
    Ergebnis r = Dervo(alle);
    EXPECT_EQ(r.code, 0) << r.err;
    auto dateien = LadeAlleHerunter(r.aus.substr(0, r.aus.size() - 1));
    EXPECT_EQ(dateien.size(), 1u);
    SchreibeDatei(ziel, dateien.empty() ? "" : dateien[0]);
    return ziel;
  }
  void SchreibeDatei(const std::string& pfad, const std::string& inhalt) {
    testhilfe::SchreibeDatei(pfad, inhalt);
  }
};

// Without the entries named ".git" and what lies below them: git never lists them, and without --gitignore
// dervo packs them.
std::vector<std::string> ohneGit(std::vector<std::string> pfade) {
  std::erase_if(pfade, [](const std::string& p) {
    return p == ".git" || p.starts_with(".git/") || p.ends_with("/.git") ||
           p.find("/.git/") != std::string::npos;
  });
  return pfade;
}

TEST_F(AuslassenE2E, GitignoreAndExcludeFromSendWhatGitListsAndTheDryRunNamesIt) {
  Devserver server({"--auto-approve"});
  MeldeAn(server);
  testhilfe::Repo r;
  testhilfe::BaueBeispiel(r);
  std::string muster;
  for (const auto& z : testhilfe::kWurzelMuster)
    if (z != "unclosed[") muster += z + "\n";  // refused in a pattern file, as it should be
  const std::string musterdatei = Pfad("muster");
  SchreibeDatei(musterdatei, muster);

  struct Fall {
    std::vector<std::string> schalter;
    std::string gitArgumente;
    bool mitGit;  // dervo's list holds .git
  };
  const std::vector<Fall> faelle = {
      {{"--gitignore"}, "--exclude-standard", false},
      {{"--exclude-from", musterdatei}, "--exclude-from=" + ShellWort(musterdatei), true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.schalter[0]);
    std::vector<std::string> args = f.schalter;
    args.push_back(r.wurzel());
    const std::string archiv = pushe(args, Pfad("angekommen.tar.gz"));

    const auto eintraege = tarfileListe(archiv);
    std::vector<std::string> namen, dateienUndLinks;
    for (const auto& e : eintraege) {
      namen.push_back(e.substr(2));
      if (e[0] == 'f' || e[0] == 'l') dateienUndLinks.push_back(e.substr(2 + std::string("repo/").size()));
    }
    std::sort(dateienUndLinks.begin(), dateienUndLinks.end());
    auto vonGit = r.nichtVerfolgt(f.gitArgumente);
    EXPECT_FALSE(vonGit.empty());
    EXPECT_EQ(f.mitGit ? ohneGit(dateienUndLinks) : dateienUndLinks, vonGit);
    if (!f.mitGit) {
      EXPECT_EQ(ohneGit(dateienUndLinks), dateienUndLinks);
    }
    EXPECT_EQ(gnuTarListe(archiv), namen);

    // The dry run: the same names in the same order, and nothing sent.
    const auto vorher = Stats(server);
    std::vector<std::string> probe = {"--dry-run"};
    probe.insert(probe.end(), args.begin(), args.end());
    Ergebnis p = Dervo(probe);
    ASSERT_EQ(p.code, 0) << p.err;
    // A folder's line is its name as tarfile gives it, without the "/" the archive ends it with.
    std::vector<std::string> wieTarfile;
    for (const auto& n : namen)
      wieTarfile.push_back(n.ends_with('/') ? n.substr(0, n.size() - 1) : n);
    EXPECT_THAT(Zeilen(p.aus), ElementsAreArray(wieTarfile));
    EXPECT_THAT(p.err, ::testing::MatchesRegex(
                           "Würde senden: " +
                           std::to_string(std::count_if(eintraege.begin(), eintraege.end(),
                                                        [](const std::string& e) { return e[0] == 'f'; })) +
                           " Dateien, [0-9,]+ K?B\n"));
    EXPECT_EQ(Stats(server), vorher);
  }
}

TEST_F(AuslassenE2E, ExcludeCachesLeavesOutWhatGnuTarLeavesOut) {
  const std::string signatur = "Signature: 8a477f597d28d172789f06886806bc55";
  Schreibe("o/a.txt", "a");
  Schreibe("o/cache/CACHEDIR.TAG", signatur + "\n# ein Cache\n");
  Schreibe("o/cache/gross", Zufallsbytes(5000));
  Schreibe("o/cache/tief/x", "x");
  Schreibe("o/tief/cache2/CACHEDIR.TAG", signatur);
  Schreibe("o/tief/cache2/y", "y");
  Schreibe("o/kurz/CACHEDIR.TAG", signatur.substr(0, 42));
  Schreibe("o/kurz/z", "z");
  Schreibe("o/anders/CACHEDIR.TAG", "signature: 8a477f597d28d172789f06886806bc55");
  Schreibe("o/anders/w", "w");
  auto [code, vonTar] =
      Befehl("cd " + ShellWort(home_.Pfad()) +
             " && LC_ALL=C tar --exclude-caches -cf - o | tar --quoting-style=literal -tf -");
  ASSERT_EQ(code, 0) << vonTar;
  std::vector<std::string> erwartet;
  for (std::string z : Zeilen(vonTar)) {
    if (z.ends_with('/')) z.pop_back();  // the dry run lists a folder without its "/"
    erwartet.push_back(z);
  }
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_THAT(erwartet, ::testing::Contains("o/cache/CACHEDIR.TAG"));
  EXPECT_THAT(erwartet, ::testing::Not(::testing::Contains("o/cache/gross")));

  Ergebnis p = Dervo({"--dry-run", "--exclude-caches", Pfad("o")});
  ASSERT_EQ(p.code, 0) << p.err;
  std::vector<std::string> vonDervo = Zeilen(p.aus);
  std::sort(vonDervo.begin(), vonDervo.end());
  EXPECT_EQ(vonDervo, erwartet);
}

TEST_F(AuslassenE2E, ADryRunNeedsNoLoginWritesNothingAndCountsTheFiles) {
  Schreibe("f.txt", "zehn Bytes");
  Schreibe("o/a.txt", "fünf");  // 5 bytes
  Schreibe("o/sub/b", "drei");
  Schreibe("o/sub/c.iso", std::string(5000, 'i'));
  fs::create_symlink("a.txt", Pfad("o/verweis"));
  arbeitsordner_ = home_.Pfad();

  Ergebnis r = Dervo({"--dry-run", "-x", "*.iso", "f.txt", "o"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.aus, "f.txt\no\no/a.txt\no/sub\no/sub/b\no/verweis\n");
  EXPECT_EQ(r.err, "Würde senden: 3 Dateien, 19 B\n");
  // No login was asked for, and nothing was made: no folders of the program, no archive, no state.
  EXPECT_FALSE(fs::exists(Pfad(".cache")));
  EXPECT_FALSE(fs::exists(Pfad(".config")));

  Ergebnis j = Dervo({"--dry-run", "--json", "-q", "-x", "*.iso", "f.txt", "o"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.err, "");
  std::vector<nlohmann::json> zeilen;
  for (const auto& z : Zeilen(j.aus))
    zeilen.push_back(nlohmann::json::parse(z));
  EXPECT_EQ(zeilen, (std::vector<nlohmann::json>{
                        {{"name", "f.txt"}, {"type", "file"}, {"size", 10}},
                        {{"name", "o"}, {"type", "dir"}, {"size", 0}},
                        {{"name", "o/a.txt"}, {"type", "file"}, {"size", 5}},
                        {{"name", "o/sub"}, {"type", "dir"}, {"size", 0}},
                        {{"name", "o/sub/b"}, {"type", "file"}, {"size", 4}},
                        {{"name", "o/verweis"}, {"type", "symlink"}, {"size", 0}},
                    }));
  EXPECT_EQ(Dervo({"--dry-run", "-q", "f.txt"}).err, "");
}

TEST_F(AuslassenE2E, UnusableInputEndsWithTwoBeforeAnythingIsPackedOrSent) {
  Schreibe("o/a.txt", "a");
  Schreibe("schlecht", "# gut\n*.o\nab[c\n");
  Schreibe("s/a.txt", "a");
  // A socket in a folder: the real push and the dry run fail on it alike.
  const std::string sock = Pfad("s/sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof adresse.sun_path);
  std::strcpy(adresse.sun_path, sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
  ::close(fd);
  arbeitsordner_ = home_.Pfad();

  struct Fall {
    std::vector<std::string> args;
    std::string err;
    std::string aus = "";  // the dry run names what it met before the failure
  };
  const std::vector<Fall> faelle = {
      {{"-x", "*.o", "-x", "[a", "o"}, "Mit dem Muster \"[a\" kann ich nichts anfangen.\n"},
      {{"--exclude", "x\\", "o"}, "Mit dem Muster \"x\\\\\" kann ich nichts anfangen.\n"},
      {{"--exclude-from", "schlecht", "o"}, "Mit dem Muster \"ab[c\" kann ich nichts anfangen.\n"},
      {{"--exclude-from", "fehlt", "o"},
       "Die Musterdatei \"fehlt\" ließ sich nicht lesen: open \"fehlt\": no such file or directory\n"},
      {{"--exclude-from", "o", "o"},
       "Die Musterdatei \"o\" ließ sich nicht lesen: read \"o\": is a directory\n"},
      {{"--dry-run", "-"}, "Die Standardeingabe lässt sich nicht probeweise senden.\n"},
      {{"--dry-run", "o", "-"}, "Die Standardeingabe lässt sich nicht probeweise senden.\n"},
      {{"--dry-run", "fehlt.txt"}, "Die Datei \"fehlt.txt\" gibt es nicht.\n"},
      {{"--dry-run", "o", "o/"},
       "Der Dateiname \"o.tar.gz\" kommt zweimal vor (o und o/). Der Empfänger könnte sie nicht "
       "unterscheiden.\n"},
      {{"--dry-run", "s"},
       "Das Verzeichnis \"s\" ließ sich nicht packen: \"s/sock\" ist ein Socket und lässt sich nicht "
       "packen\n",
       "s\ns/a.txt\n"},
      // Without the dry run the same: packing fails before any connection is sought (no login here).
      {{"s"},
       "Das Verzeichnis \"s\" ließ sich nicht packen: \"s/sock\" ist ein Socket und lässt sich nicht "
       "packen\n"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(testing::PrintToString(f.args));
    Ergebnis r = Dervo(f.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.aus, f.aus);
    EXPECT_TRUE(Archive().empty());
  }
}

TEST_F(AuslassenE2E, TheHelpNamesEverySwitchWithAnExampleAndWhatIsNotRead) {
  Ergebnis r = Dervo({"--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* text :
       {"  -x, --exclude string ", "      --exclude-from string ", "      --gitignore ",
        "      --exclude-caches ", "      --dry-run ", "Beispiel: dervo -x '*.iso' -x build/ projekt\n",
        "Beispiel: dervo --gitignore -x '*.iso' projekt\n", "Beispiel: dervo --exclude-caches ~/projekte\n",
        "Beispiel: dervo --dry-run --gitignore projekt\n",
        "Eine .gitignore oberhalb des Ordners und die globale Ausschlussdatei von git gelten nicht."})
    EXPECT_THAT(r.aus, ::testing::HasSubstr(text));
  // The resume sends what a push packed: the switches are the push's alone.
  Ergebnis resume = Dervo({"resume", "--help"});
  EXPECT_THAT(resume.aus, ::testing::Not(::testing::HasSubstr("--exclude")));
}

TEST_F(AuslassenE2E, AnExcludedFolderThatNobodyMayReadDoesNotFailThePush) {
  struct passwd* niemand = ::getpwnam("nobody");
  if (::geteuid() != 0 || niemand == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "braucht root, setpriv und den Nutzer nobody";
  Devserver server({"--auto-approve"});
  fs::permissions(home_.Pfad(), fs::perms(0711));  // nobody passes through to its own folder
  const std::string heim = Pfad("heim");
  testhilfe::SchreibeDatei(heim + "/ordner/a.txt", "a");
  testhilfe::SchreibeDatei(heim + "/ordner/.gitignore", "node_modules/\n");
  testhilfe::SchreibeDatei(heim + "/ordner/node_modules/m/index.js", "m");
  testhilfe::SchreibeDatei(heim + "/ordner/geheim/x", "x");
  for (const auto& e : fs::recursive_directory_iterator(heim))
    ASSERT_EQ(::chown(e.path().c_str(), niemand->pw_uid, niemand->pw_gid), 0);
  ASSERT_EQ(::chown(heim.c_str(), niemand->pw_uid, niemand->pw_gid), 0);
  // Its owner may neither list nor enter them.
  fs::permissions(heim + "/ordner/node_modules", fs::perms::none);
  fs::permissions(heim + "/ordner/geheim", fs::perms::none);
  const std::string programm = AlsKopie();
  auto alsNiemand = [&](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", programm});
    auto env = Umgebung();
    env["HOME"] = heim;
    return testhilfe::Fuehre(args, env);
  };
  const std::string ordner = heim + "/ordner";
  // The test shows what it means to show: without the patterns the folder cannot be packed.
  Ergebnis ohne = alsNiemand({"--dry-run", ordner});
  EXPECT_EQ(ohne.code, 2);
  EXPECT_THAT(ohne.err, ::testing::HasSubstr("permission denied"));

  Ergebnis probe = alsNiemand({"--dry-run", "--gitignore", "-x", "/geheim", ordner});
  ASSERT_EQ(probe.code, 0) << probe.err;
  EXPECT_EQ(probe.aus, "ordner\nordner/.gitignore\nordner/a.txt\n");

  Ergebnis login = alsNiemand({"login", server.Url()});
  ASSERT_EQ(login.code, 0) << login.err;
  Ergebnis push = alsNiemand({"-q", "--gitignore", "-x", "geheim/", ordner});
  ASSERT_EQ(push.code, 0) << push.err;
  auto dateien = LadeAlleHerunter(push.aus.substr(0, push.aus.size() - 1));
  ASSERT_EQ(dateien.size(), 1u);
  SchreibeDatei(Pfad("angekommen.tar.gz"), dateien[0]);
  EXPECT_THAT(tarfileListe(Pfad("angekommen.tar.gz")),
              ElementsAreArray({"d ordner/", "f ordner/.gitignore", "f ordner/a.txt"}));
}

}  // namespace
}  // namespace dervo::e2e
