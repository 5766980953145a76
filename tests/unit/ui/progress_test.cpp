#include "ui/progress.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/quote.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace dervo::ui {
namespace {

TEST(Fortschritt, DrawsExactLines) {
  struct Fall {
    const char* name;
    std::int64_t gesamt;
    std::vector<std::int64_t> meldungen;
    bool fertig;
    const char* erwartet;
  };
  const Fall faelle[] = {
      // An empty file shows a full bar whenever it is drawn.
      {"leer.txt",
       0,
       {0},
       true,
       "\r  leer.txt                           0 B  ████████████████████████ 100%"
       "\r  leer.txt                           0 B  ████████████████████████ 100%\n"},
      // Reports beyond the total stop at 100 % and a full bar.
      {"daten.bin",
       1000,
       {600, 600},
       false,
       "\r  daten.bin                       1000 B  ██████████████░░░░░░░░░░  60%"
       "\r  daten.bin                       1000 B  ████████████████████████ 100%"},
      // 99.9 %: the percentage rounds, the cells truncate.
      {"fast.iso",
       1000,
       {999},
       false,
       "\r  fast.iso                        1000 B  ███████████████████████░ 100%"},
      // Exact halves round to the even number, like printf: 12.5 and 37.5.
      {"halb.txt",
       8,
       {1, 2},
       false,
       "\r  halb.txt                           8 B  ███░░░░░░░░░░░░░░░░░░░░░  12%"
       "\r  halb.txt                           8 B  █████████░░░░░░░░░░░░░░░  38%"},
      // Fertig draws 100 % whatever was reported and ends the line.
      {"bericht.pdf",
       2048,
       {1024},
       true,
       "\r  bericht.pdf                     2,0 KB  ████████████░░░░░░░░░░░░  50%"
       "\r  bericht.pdf                     2,0 KB  ████████████████████████ 100%\n"},
      {"minus.txt",
       100,
       {-50},
       false,
       "\r  minus.txt                        100 B  ░░░░░░░░░░░░░░░░░░░░░░░░   0%"},
      // The count saturates instead of overflowing.
      {"voll.txt",
       100,
       {INT64_MAX, INT64_MAX},
       false,
       "\r  voll.txt                         100 B  ████████████████████████ 100%"
       "\r  voll.txt                         100 B  ████████████████████████ 100%"},
      {"rückwärts.txt",
       -5,
       {},
       true,
       "\r  rückwärts.txt                     -5 B  ████████████████████████ 100%\n"},
      // Widths count code points, also of East Asian wide characters.
      {"文件名.txt",
       1536,
       {512},
       false,
       "\r  文件名.txt                         1,5 KB  ████████░░░░░░░░░░░░░░░░  33%"},
      // 28 code points (umlauts count once) stay; 29 become 27 and an ellipsis.
      {"Größenübersicht_März_äöü.pdf",
       10485760,
       {5242880},
       false,
       "\r  Größenübersicht_März_äöü.pdf   10,0 MB  ████████████░░░░░░░░░░░░  50%"},
      {"Größenübersicht_März_äöüx.pdf",
       10485760,
       {5242880},
       false,
       "\r  Größenübersicht_März_äöüx.p…   10,0 MB  ████████████░░░░░░░░░░░░  50%"},
      // The server's name cannot move the cursor or colour the terminal.
      {"a\tb\x1b[31m\xc2\x9b.txt\xff",
       1LL << 40,
       {1LL << 39},
       false,
       "\r  a?b?[31m?.txt?                  1,0 TB  ████████████░░░░░░░░░░░░  50%"},
      {"neu\nzeile\r.txt",
       1,
       {1},
       true,
       "\r  neu?zeile?.txt                     1 B  ████████████████████████ 100%"
       "\r  neu?zeile?.txt                     1 B  ████████████████████████ 100%\n"},
      // Shortening counts the replaced characters, not the original bytes.
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c"
       "\x1d\x1e\x1f\x7f\x7f",
       2,
       {1},
       false,
       "\r  ???????????????????????????…       2 B  ████████████░░░░░░░░░░░░  50%"},
  };
  for (const auto& f : faelle) {
    std::ostringstream aus;
    Fortschritt anzeige(aus, f.name, f.gesamt, true);
    for (std::int64_t m : f.meldungen)
      anzeige.Add(m);
    if (f.fertig) anzeige.Fertig();
    EXPECT_EQ(aus.str(), f.erwartet) << f.name;
  }
}

TEST(Fortschritt, InactiveWritesNothingAtAll) {
  for (std::int64_t gesamt : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4096}}) {
    std::ostringstream aus;
    Fortschritt anzeige(aus, "still.txt", gesamt, false);
    EXPECT_FALSE(anzeige.Aktiv());
    anzeige.Add(1);
    anzeige.Add(8192);
    anzeige.Rueckruf()(5);
    anzeige.Fertig();
    EXPECT_EQ(aus.str(), "") << gesamt;
  }
}

// Every drawn line is whole and shows the count of its own Add: with single-byte reports the k-th line is
// the one for k bytes, whichever thread drew it.
TEST(Fortschritt, FourThreadsDrawWholeLinesInCountOrder) {
  constexpr int kFaeden = 4, kJeFaden = 500;
  constexpr std::int64_t kGesamt = kFaeden * kJeFaden;
  std::ostringstream aus;
  Fortschritt anzeige(aus, "parallel.bin", kGesamt, true);
  {
    std::vector<std::jthread> faeden;
    for (int t = 0; t < kFaeden; ++t) {
      faeden.emplace_back([melde = anzeige.Rueckruf()] {
        for (int i = 0; i < kJeFaden; ++i)
          melde(1);
      });
    }
  }
  anzeige.Fertig();

  auto zeileFuer = [&](std::int64_t erledigt) {
    double x = static_cast<double>(erledigt) / kGesamt;
    int voll = static_cast<int>(24 * x);
    std::string balken;
    for (int i = 0; i < 24; ++i)
      balken += i < voll ? "█" : "░";
    char prozent[8];
    std::snprintf(prozent, sizeof prozent, "%3.0f%%", 100 * x);
    return "\r  parallel.bin                    2,0 KB  " + balken + " " + prozent;
  };
  std::string erwartet;
  for (std::int64_t k = 1; k <= kGesamt; ++k)
    erwartet += zeileFuer(k);
  erwartet += zeileFuer(kGesamt) + "\n";
  const std::string text = aus.str();
  EXPECT_EQ(text.size(), erwartet.size());
  // Compared line by line, so that a failure names the first broken line instead of printing megabytes.
  std::size_t pos = 0;
  for (std::int64_t k = 1; k <= kGesamt + 1 && pos < erwartet.size(); ++k) {
    std::size_t ende = erwartet.find('\r', pos + 1);
    if (ende == std::string::npos) ende = erwartet.size();
    ASSERT_EQ(text.substr(pos, ende - pos), erwartet.substr(pos, ende - pos)) << "Zeile " << k;
    pos = ende;
  }
}

std::string balken(int voll, int zellen) {
  std::string b;
  for (int i = 0; i < zellen; ++i)
    b += i < voll ? "█" : "░";
  return b;
}

// A terminal narrower than the line: the name column gives way first (down to ten characters), then the bar,
// then the rest of the name; what still does not fit is cut from the front, the percentage last to go. The
// last column stays free. From 72 columns on, or when the width is unknown, the line is the full one.
TEST(Fortschritt, NarrowTerminalsShortenTheLineSoThatItNeverWraps) {
  const std::string name = "Größenübersicht_März_äöüx.pdf";
  const std::string voll = "\r  Größenübersicht_März_äöüx.p…   10,0 MB  " + balken(12, 24) + "  50%";
  const std::pair<int, std::string> faelle[] = {
      {0, voll},
      {-1, voll},
      {500, voll},
      {72, voll},
      {71, "\r  Größenübersicht_März_äöüx.…   10,0 MB  " + balken(12, 24) + "  50%"},
      {50, "\r  Größenübe…   10,0 MB  " + balken(10, 20) + "  50%"},
      {40, "\r  Größenübe…   10,0 MB  " + balken(5, 10) + "  50%"},
      {30, "\r  Größenübe…   10,0 MB   50%"},
      {20, "\r  …   10,0 MB   50%"},
      {18, "\r    10,0 MB   50%"},
      {10, "\r MB   50%"},
      {4, "\r50%"},
      {1, "\r"},
  };
  for (const auto& [spalten, erwartet] : faelle) {
    std::ostringstream aus;
    Fortschritt anzeige(aus, name, 10485760, true, [s = spalten] { return s; });
    anzeige.Add(5242880);
    EXPECT_EQ(aus.str(), erwartet) << spalten;
  }

  // Every width, every state: no drawn line reaches the last column; the bar fills as far as it is left.
  for (int spalten = 1; spalten <= 120; ++spalten) {
    std::ostringstream aus;
    {
      Fortschritt anzeige(aus, name, 1000, true, [spalten] { return spalten; });
      for (int i = 0; i < 3; ++i)
        anzeige.Add(333);
      anzeige.Fertig();
    }
    const std::string text = aus.str();
    ASSERT_TRUE(text.ends_with("\n")) << spalten;
    std::size_t zeilen = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t ende = std::min(text.find('\r', pos + 1), text.size() - 1);
      const std::string zeile = text.substr(pos + 1, ende - pos - 1);
      EXPECT_LE(ZeichenAnzahl(zeile), static_cast<std::size_t>(spalten - 1)) << spalten << ": " << zeile;
      if (spalten >= 72) {
        EXPECT_EQ(ZeichenAnzahl(zeile), 71u) << spalten;
      }
      ++zeilen;
      pos = ende + (text[ende] == '\r' ? 0 : 1);
    }
    EXPECT_EQ(zeilen, 4u) << spalten;
  }
}

// A line a bar was left on ends before anything else is written: through the hook the command layer calls
// before a message, or when the display goes away unfinished. A finished line is not ended twice.
TEST(Fortschritt, AnOpenLineIsEndedBeforeTheNextMessage) {
  const std::string vorn = "\r  a.bin" + std::string(28, ' ') + "100 B  ";
  const std::string halb = vorn + balken(12, 24) + "  50%";
  const std::string ganz = vorn + balken(24, 24) + " 100%";
  std::ostringstream aus;
  {
    Fortschritt anzeige(aus, "a.bin", 100, true);
    anzeige.Add(50);
    BeendeFortschrittsZeile();
    BeendeFortschrittsZeile();
    EXPECT_EQ(aus.str(), halb + "\n");
    // Drawn again, the bar starts on the new line and ends it itself.
    anzeige.Fertig();
    BeendeFortschrittsZeile();
  }
  EXPECT_EQ(aus.str(), halb + "\n" + ganz + "\n");

  std::ostringstream verlassen;
  {
    Fortschritt anzeige(verlassen, "a.bin", 100, true);
    anzeige.Add(50);
  }
  EXPECT_EQ(verlassen.str(), halb + "\n");
  BeendeFortschrittsZeile();
  EXPECT_EQ(verlassen.str(), halb + "\n");

  std::ostringstream still;
  {
    Fortschritt anzeige(still, "a.bin", 100, false);
    anzeige.Add(50);
    BeendeFortschrittsZeile();
  }
  EXPECT_EQ(still.str(), "");
}

TEST(Kuerze, CutsAfterCodePoints) {
  struct Fall {
    const char* text;
    std::size_t grenze;
    const char* erwartet;
  };
  const Fall faelle[] = {
      {"", 28, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
      {"äöüß", 4, "äöüß"},
      {"äöüßx", 4, "äöü…"},
      {"文件名文件名", 5, "文件名文…"},
      {"😀😀😀", 2, "😀…"},
      // An invalid byte counts as one and is never split from a following character.
      {"\xff\xfe\xfd", 2, "\xff…"},
      {"abc", 1, "…"},
      {"abc", 0, ""},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(kuerze(f.text, f.grenze), f.erwartet) << f.text << " " << f.grenze;
}

// Runs `arbeit` in a forked child whose standard error is `fd` (closed when fd is -1); returns the child's
// exit code.
int imKind(int fd, const std::function<int()>& arbeit) {
  pid_t pid = fork();
  if (pid == 0) {
    if (fd < 0) {
      close(STDERR_FILENO);
    } else if (dup2(fd, STDERR_FILENO) < 0) {
      _exit(99);
    }
    _exit(arbeit());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Where a child's standard error goes, and what arrived there.
class Ziel {
 public:
  enum Art { kPty, kPipe, kDatei, kNullGeraet, kGeschlossen };

  explicit Ziel(Art art) {
    if (art == kPty) {
      pty_.emplace();
    } else if (art == kPipe) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      lesen_ = Fd(p[0]);
      schreiben_ = Fd(p[1]);
    } else if (art == kDatei) {
      schreiben_ = Fd(open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      lesen_ = Fd(open((dir_ / "err").c_str(), O_RDONLY | O_CLOEXEC));
    } else if (art == kNullGeraet) {
      schreiben_ = Fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
  }

  // The descriptor for the child's standard error; -1 for a closed one.
  [[nodiscard]] int Nummer() const { return pty_ ? pty_->Slave() : schreiben_.Get(); }

  // What the child wrote; only after it ended.
  [[nodiscard]] std::string Gelesen() {
    if (pty_) {
      pty_->SchliesseSlave();
      return pty_->LiesAlles();
    }
    schreiben_.Reset();
    std::string text;
    char puffer[4096];
    ssize_t n;
    while (lesen_.Offen() && (n = read(lesen_.Get(), puffer, sizeof puffer)) > 0)
      text.append(puffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  testhilfe::TempDir dir_;
  std::optional<testhilfe::Pty> pty_;
  Fd lesen_, schreiben_;
};

TEST(IstTerminal, CharacterDevicesOnly) {
  struct Fall {
    Ziel::Art art;
    bool terminal;
  };
  const Fall faelle[] = {
      {Ziel::kPty, true},          {Ziel::kPipe, false},
      {Ziel::kDatei, false},       {Ziel::kNullGeraet, true},  // a character device, though no terminal
      {Ziel::kGeschlossen, false},
  };
  for (const auto& f : faelle) {
    Ziel ziel(f.art);
    EXPECT_EQ(imKind(ziel.Nummer(), [] { return istTerminal(STDERR_FILENO) ? 1 : 0; }), f.terminal ? 1 : 0)
        << f.art;
  }
  EXPECT_FALSE(istTerminal(-1));
}

// On a terminal of 40 columns the bar of NeuerFortschritt fits into 39.
TEST(NeuerFortschritt, FitsTheTerminalsWidth) {
  Ziel ziel(Ziel::kPty);
  winsize groesse{};
  groesse.ws_row = 24;
  groesse.ws_col = 40;
  ASSERT_EQ(ioctl(ziel.Nummer(), TIOCSWINSZ, &groesse), 0);
  EXPECT_EQ(imKind(ziel.Nummer(), [] { return terminalSpalten(STDERR_FILENO); }), 40);
  EXPECT_EQ(imKind(ziel.Nummer(),
                   [] {
                     auto anzeige = NeuerFortschritt("bericht.pdf", 2048, false);
                     anzeige->Add(1024);
                     anzeige->Fertig();
                     return 0;
                   }),
            0);
  EXPECT_EQ(ziel.Gelesen(), "\r  bericht.p…    2,0 KB  " + balken(5, 10) + "  50%" +
                                "\r  bericht.p…    2,0 KB  " + balken(10, 10) + " 100%\n");
  Ziel rohr(Ziel::kPipe);
  EXPECT_EQ(imKind(rohr.Nummer(), [] { return terminalSpalten(STDERR_FILENO); }), 0);
}

TEST(NeuerFortschritt, DrawsOnStandardErrorOnlyOnATerminalAndWithoutQuiet) {
  const std::string linien =
      "\r  bericht.pdf                     2,0 KB  ████████████░░░░░░░░░░░░  50%"
      "\r  bericht.pdf                     2,0 KB  ████████████████████████ 100%\n";
  struct Fall {
    Ziel::Art art;
    bool quiet;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {Ziel::kPty, false, linien},
      {Ziel::kPty, true, ""},
      {Ziel::kPipe, false, ""},
      {Ziel::kDatei, false, ""},
  };
  for (const auto& f : faelle) {
    Ziel ziel(f.art);
    bool quiet = f.quiet;
    int code = imKind(ziel.Nummer(), [quiet] {
      auto anzeige = NeuerFortschritt("bericht.pdf", 2048, quiet);
      anzeige->Add(1024);
      anzeige->Fertig();
      return anzeige->Aktiv() ? 1 : 0;
    });
    EXPECT_EQ(code, f.erwartet.empty() ? 0 : 1) << f.art << " " << f.quiet;
    EXPECT_EQ(ziel.Gelesen(), f.erwartet) << f.art << " " << f.quiet;
  }
}

// The runner that end-to-end tests use to see the program's bars: standard error is a terminal and passes
// bytes unchanged, standard output is a pipe, input and exit code arrive.
TEST(PtyHilfe, RunsAProgramWithStandardErrorOnATerminal) {
  const std::string skript =
      "[ -t 2 ] && printf tty >&2; [ -t 1 ] || printf pipe; printf 'a\\nb\\r\\n' >&2; cat;"
      "head -c 200000 /dev/zero | tr '\\0' x >&2; exit 3";
  auto e = testhilfe::FuehreMitPty({"/bin/sh", "-c", skript}, {{"PATH", "/usr/bin:/bin"}}, "hallo");
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.aus, "pipehallo");
  EXPECT_EQ(e.err,
            "tty"
            "a\nb\r\n" +
                std::string(200000, 'x'));

  auto getoetet = testhilfe::FuehreMitPty({"/bin/sh", "-c", "printf x >&2; kill -9 $$"}, {});
  EXPECT_EQ(getoetet.code, 128 + 9);
  EXPECT_EQ(getoetet.err, "x");

  testhilfe::TempDir ordner;
  auto woanders = testhilfe::FuehreMitPty({"/bin/sh", "-c", "pwd"}, {}, "", ordner.Pfad());
  EXPECT_EQ(woanders.aus, std::filesystem::canonical(ordner.Pfad()).string() + "\n");
}

}  // namespace
}  // namespace dervo::ui
