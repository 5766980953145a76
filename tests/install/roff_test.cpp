// The roff escaping of the manual page generator, checked by the real reader: every text goes through groff
// with all warnings on, and what groff prints must be the text itself, with nothing read as a request,
// an escape or a font change.
#include <gmock/gmock.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "roff.hpp"

namespace dervo::handbuch {
namespace {

struct Ausgabe {
  std::string text;  // what groff printed, without overstriking, blank runs as one blank
  int code = -1;
};

// Renders a page whose body is `zeile` and returns the body as groff prints it (warnings included); the
// input is UTF-8 read through preconv, as man reads it.
Ausgabe rendere(const std::string& zeile) {
  char pfad[] = "/tmp/dervo-roff-XXXXXX";
  const int fd = ::mkstemp(pfad);
  if (fd < 0) return {};
  ::close(fd);
  std::ofstream(pfad) << ".TH T 1\n.SH X\n" << zeile << "\n";
  const std::string befehl = std::string("LANG=C.UTF-8 groff -k -man -Tutf8 -ww -P-c ") + pfad + " 2>&1";
  Ausgabe a;
  if (FILE* p = ::popen(befehl.c_str(), "r")) {
    std::array<char, 4096> puffer{};
    std::string roh;
    for (std::size_t n; (n = std::fread(puffer.data(), 1, puffer.size(), p)) > 0;)
      roh.append(puffer.data(), n);
    a.code = ::pclose(p);
    bool blank = false;
    for (std::size_t i = 0; i < roh.size(); ++i) {
      if (i + 1 < roh.size() && roh[i + 1] == '\b') {  // bold as "x\bx", underline as "_\bx"
        ++i;
        continue;
      }
      const bool leer = roh[i] == ' ' || roh[i] == '\n';
      if (leer && !blank) a.text += ' ';
      if (!leer) a.text += roh[i];
      blank = leer;
    }
  }
  ::unlink(pfad);
  // Header and footer lines name the page; the body stands between the section name and the footer.
  const std::size_t anfang = a.text.find(" X ");
  const std::size_t ende = a.text.rfind(" T(1)");
  if (anfang != std::string::npos && ende != std::string::npos && ende > anfang) {
    a.text = a.text.substr(anfang + 3, ende - anfang - 3);
    while (!a.text.empty() && a.text.back() == ' ')
      a.text.pop_back();
  }
  return a;
}

TEST(Roff, ProseReachesTheReaderAsWritten) {
  struct Fall {
    std::string text;
    std::string gezeigt;
  };
  const Fall faelle[] = {
      {"a\\b \\fB fett \\n", "a\\b \\fB fett \\n"},
      {".TH kein Befehl", ".TH kein Befehl"},
      {"'Anfang mit Apostroph", "'Anfang mit Apostroph"},
      {"--server und -q, lumivex-Server", "--server und -q, lumivex-Server"},
      {"Mit `dervo completion install` bekommt", "Mit dervo completion install bekommt"},
      {"ein ` allein und \"Zitat\"", "ein ` allein und \"Zitat\""},
      {"Umlaute äöü ß", "Umlaute äöü ß"},
  };
  for (const Fall& f : faelle) {
    const Ausgabe a = rendere(Textzeile(Fliesstext(f.text)));
    EXPECT_EQ(a.code, 0) << f.text;
    EXPECT_EQ(a.text, f.gezeigt) << f.text;
  }
}

TEST(Roff, HyphensOfOptionsAreMinusSignsAndOthersStayHyphens) {
  EXPECT_EQ(Fliesstext("--server"), "\\-\\-server");
  EXPECT_EQ(Fliesstext("mit -q oder (-s)"), "mit \\-q oder (\\-s)");
  EXPECT_EQ(Fliesstext("lumivex-Server, Netz- oder"), "lumivex-Server, Netz- oder");
  EXPECT_EQ(Fliesstext("`rm -f`"), "\\fBrm \\-f\\fR");
  EXPECT_EQ(Woertlich("dervo-handbuch"), "dervo\\-handbuch");
}

TEST(Roff, OnlyALeadingDotOrApostropheIsProtected) {
  EXPECT_EQ(Textzeile(".SH"), "\\&.SH");
  EXPECT_EQ(Textzeile("'x"), "\\&'x");
  EXPECT_EQ(Textzeile("a.b"), "a.b");
  EXPECT_EQ(Textzeile(""), "");
}

}  // namespace
}  // namespace dervo::handbuch
