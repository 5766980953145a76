#include "ui/zeile.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace dervo::ui {

namespace {

// Erase from the cursor to the end of the line: what a shorter drawing leaves of a longer one goes.
constexpr std::string_view kLoescheRest = "\x1b[K";

// The display whose line is drawn and not yet ended, and the stream it is on. Every write of a line goes
// through this lock, so that ending the line never splits one.
struct OffeneZeile {
  std::mutex mu;
  const void* besitzer = nullptr;
  std::ostream* strom = nullptr;

  void vergiss() {
    besitzer = nullptr;
    strom = nullptr;
  }
};

OffeneZeile& offeneZeile() {
  static OffeneZeile z;
  return z;
}

void schreibe(std::ostream& aus, std::string_view text) {
  try {
    aus.write(text.data(), static_cast<std::streamsize>(text.size()));
    aus.flush();
  } catch (const std::ios_base::failure&) {
    // Ignored like every other write error of a display.
  }
}

}  // namespace

void SchreibeZeile(std::ostream& aus, const void* besitzer, std::string_view inhalt, bool endet) {
  std::string text;
  text.reserve(inhalt.size() + 5);
  text += '\r';
  text += inhalt;
  text += kLoescheRest;
  if (endet) text += '\n';
  OffeneZeile& offen = offeneZeile();
  std::lock_guard sperre(offen.mu);
  schreibe(aus, text);
  if (!endet) {
    offen.besitzer = besitzer;
    offen.strom = &aus;
  } else if (offen.strom == &aus) {
    offen.vergiss();
  }
}

void BeendeZeileVon(const void* besitzer) {
  OffeneZeile& offen = offeneZeile();
  std::lock_guard sperre(offen.mu);
  if (offen.besitzer != besitzer || offen.strom == nullptr) return;
  schreibe(*offen.strom, "\n");
  offen.vergiss();
}

void LoescheZeileVon(const void* besitzer) {
  OffeneZeile& offen = offeneZeile();
  std::lock_guard sperre(offen.mu);
  if (offen.besitzer != besitzer || offen.strom == nullptr) return;
  schreibe(*offen.strom, std::string("\r") + std::string(kLoescheRest));
  offen.vergiss();
}

void BeendeFortschrittsZeile() {
  OffeneZeile& offen = offeneZeile();
  std::lock_guard sperre(offen.mu);
  if (offen.strom == nullptr) return;
  schreibe(*offen.strom, "\n");
  offen.vergiss();
}

bool ZeichnenErlaubt(bool quiet) {
  return !quiet && istTerminal(STDERR_FILENO) && !DummesTerminal();
}

bool DummesTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

bool istTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

int terminalSpalten(int fd) {
  winsize w{};
  if (::ioctl(fd, TIOCGWINSZ, &w) != 0) return 0;
  return w.ws_col;
}

}  // namespace dervo::ui
