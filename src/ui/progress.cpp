#include "ui/progress.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <iostream>

#include "base/quote.hpp"
#include "ui/format.hpp"

namespace dervo::ui {

namespace {

constexpr std::size_t kNamensBreite = 28;
// A narrow terminal shortens the name column to this first, then the bar, then the rest of the name.
constexpr std::size_t kKuerzesterName = 10;
constexpr std::size_t kGroessenBreite = 9;
constexpr int kBalken = 24;

// Widths count code points: fmt would count East Asian wide characters twice.
std::string linksBuendig(std::string text, std::size_t breite) {
  std::size_t n = ZeichenAnzahl(text);
  if (n < breite) text.append(breite - n, ' ');
  return text;
}

std::string rechtsBuendig(const std::string& text, std::size_t breite) {
  std::size_t n = ZeichenAnzahl(text);
  return n < breite ? std::string(breite - n, ' ') + text : text;
}

// The last `n` code points of `text`.
std::string letzteZeichen(const std::string& text, std::size_t n) {
  std::size_t weg = ZeichenAnzahl(text);
  weg = weg > n ? weg - n : 0;
  std::size_t pos = 0;
  for (; weg > 0 && pos < text.size(); --weg) {
    char32_t z;
    const int l = DekodiereUtf8(std::string_view(text).substr(pos), z);
    pos += l > 0 ? static_cast<std::size_t>(l) : 1;
  }
  return text.substr(pos);
}

// The widths of the name column and the bar in a line: "  NAME SIZE  BAR PCT%", a column of width 0 left
// out with its blank. 71 characters at full width.
struct Zuschnitt {
  std::size_t name = kNamensBreite;
  int balken = kBalken;

  [[nodiscard]] std::size_t Breite() const {
    return 2 + (name > 0 ? name + 1 : 0) + kGroessenBreite + 2 + (balken > 0 ? balken + 1 : 0) + 4;
  }
};

Zuschnitt zuschnitt(int spalten) {
  Zuschnitt z;
  if (spalten <= 0) return z;
  // The last column stays free: a line that fills it leaves some terminals about to wrap.
  const auto platz = static_cast<std::size_t>(spalten - 1);
  while (z.Breite() > platz) {
    if (z.name > kKuerzesterName) {
      --z.name;
    } else if (z.balken > 0) {
      --z.balken;
    } else if (z.name > 0) {
      --z.name;
    } else {
      break;
    }
  }
  return z;
}

// The display whose line is drawn and not yet ended, and the stream it is on. Every write of a line goes
// through this lock (taken inside a display's own), so that ending the line never splits one.
struct OffeneZeile {
  std::mutex mu;
  const Fortschritt* anzeige = nullptr;
  std::ostream* strom = nullptr;
};

OffeneZeile& offeneZeile() {
  static OffeneZeile z;
  return z;
}

void schreibe(std::ostream& aus, const std::string& text) {
  try {
    aus.write(text.data(), static_cast<std::streamsize>(text.size()));
    aus.flush();
  } catch (const std::ios_base::failure&) {
    // Ignored like every other write error on the display: a broken standard error must not end an upload.
  }
}

}  // namespace

Fortschritt::Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv,
                         SpaltenFunc spalten)
    : ausgabe_(ausgabe),
      aktiv_(aktiv),
      spalten_(std::move(spalten)),
      name_(OhneSteuerzeichen(name)),
      gesamt_(gesamt),
      groesse_(rechtsBuendig(FormatSize(gesamt), kGroessenBreite)) {}

Fortschritt::~Fortschritt() {
  OffeneZeile& offen = offeneZeile();
  std::lock_guard sperre(offen.mu);
  if (offen.anzeige != this) return;
  schreibe(*offen.strom, "\n");
  offen.anzeige = nullptr;
  offen.strom = nullptr;
}

void Fortschritt::Add(std::int64_t bytes) {
  std::lock_guard sperre(mu_);
  // Saturates instead of overflowing: the bar shows 100 % long before.
  if (__builtin_add_overflow(erledigt_, bytes, &erledigt_)) erledigt_ = bytes > 0 ? INT64_MAX : INT64_MIN;
  if (aktiv_) zeichne(false);
}

void Fortschritt::Fertig() {
  std::lock_guard sperre(mu_);
  if (!aktiv_) return;
  erledigt_ = gesamt_;
  zeichne(true);
}

std::function<void(std::int64_t)> Fortschritt::Rueckruf() {
  return [this](std::int64_t bytes) { Add(bytes); };
}

void Fortschritt::zeichne(bool ende) {
  double x = gesamt_ < 1 ? 1.0 : static_cast<double>(erledigt_) / static_cast<double>(gesamt_);
  // A negative count (a faulty report) would otherwise ask for a negative number of cells.
  if (x > 1.0) x = 1.0;
  if (x < 0.0) x = 0.0;
  const int spalten = spalten_ ? spalten_() : 0;
  const Zuschnitt z = zuschnitt(spalten);
  std::string inhalt = "  ";
  if (z.name > 0) inhalt += linksBuendig(kuerze(name_, z.name), z.name) + " ";
  inhalt += groesse_ + "  ";
  const int voll = static_cast<int>(z.balken * x);
  for (int i = 0; i < z.balken; ++i)
    inhalt += i < voll ? "█" : "░";
  if (z.balken > 0) inhalt += ' ';
  // The percentage rounds (12.5 gives 12, like printf) while the cell count truncates.
  inhalt += fmt::format("{:3.0f}%", 100 * x);
  // Narrower than the shortest layout: what fits of its end, the percentage last.
  if (spalten > 0 && z.Breite() > static_cast<std::size_t>(spalten - 1))
    inhalt = letzteZeichen(inhalt, static_cast<std::size_t>(spalten - 1));

  OffeneZeile& offen = offeneZeile();
  std::lock_guard zeile(offen.mu);
  schreibe(ausgabe_, "\r" + inhalt + (ende ? "\n" : ""));
  if (!ende) {
    offen.anzeige = this;
    offen.strom = &ausgabe_;
  } else if (offen.strom == &ausgabe_) {
    offen.anzeige = nullptr;
    offen.strom = nullptr;
  }
}

std::unique_ptr<Fortschritt> NeuerFortschritt(std::string_view name, std::int64_t gesamt, bool quiet) {
  return std::make_unique<Fortschritt>(std::cerr, name, gesamt, !quiet && istTerminal(STDERR_FILENO),
                                       [] { return terminalSpalten(STDERR_FILENO); });
}

void BeendeFortschrittsZeile() {
  OffeneZeile& offen = offeneZeile();
  std::lock_guard sperre(offen.mu);
  if (offen.strom == nullptr) return;
  schreibe(*offen.strom, "\n");
  offen.anzeige = nullptr;
  offen.strom = nullptr;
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

std::string kuerze(std::string_view text, std::size_t limit) {
  if (ZeichenAnzahl(text) <= limit) return std::string(text);
  if (limit == 0) return {};
  std::size_t laenge = 0;
  for (std::size_t n = 0; n + 1 < limit; ++n) {
    char32_t z;
    int l = DekodiereUtf8(text.substr(laenge), z);
    laenge += l > 0 ? static_cast<std::size_t>(l) : 1;  // an invalid byte counts as one
  }
  return std::string(text.substr(0, laenge)) + "…";
}

}  // namespace dervo::ui
