#include "ui/progress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <iostream>

#include "base/quote.hpp"
#include "ui/format.hpp"

namespace dervo::ui {

namespace {

constexpr std::size_t kNamensBreite = 28;
constexpr std::size_t kGroessenBreite = 9;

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

}  // namespace

Fortschritt::Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv)
    : ausgabe_(ausgabe),
      aktiv_(aktiv),
      spalte_(linksBuendig(kuerze(OhneSteuerzeichen(name), kNamensBreite), kNamensBreite)),
      gesamt_(gesamt),
      groesse_(rechtsBuendig(FormatSize(gesamt), kGroessenBreite)) {}

void Fortschritt::Add(std::int64_t bytes) {
  std::lock_guard sperre(mu_);
  // Saturates instead of overflowing: the bar shows 100 % long before.
  if (__builtin_add_overflow(erledigt_, bytes, &erledigt_)) erledigt_ = bytes > 0 ? INT64_MAX : INT64_MIN;
  if (aktiv_) zeichne();
}

void Fortschritt::Fertig() {
  std::lock_guard sperre(mu_);
  if (!aktiv_) return;
  erledigt_ = gesamt_;
  zeichne();
  try {
    ausgabe_.put('\n');
    ausgabe_.flush();
  } catch (const std::ios_base::failure&) {
    // A broken standard error must not end an upload.
  }
}

std::function<void(std::int64_t)> Fortschritt::Rueckruf() {
  return [this](std::int64_t bytes) { Add(bytes); };
}

void Fortschritt::zeichne() {
  double x = gesamt_ < 1 ? 1.0 : static_cast<double>(erledigt_) / static_cast<double>(gesamt_);
  // A negative count (a faulty report) would otherwise ask for a negative number of cells.
  if (x > 1.0) x = 1.0;
  if (x < 0.0) x = 0.0;
  const int voll = static_cast<int>(kBreite * x);
  std::string zeile = "\r  " + spalte_ + " " + groesse_ + "  ";
  for (int i = 0; i < kBreite; ++i)
    zeile += i < voll ? "█" : "░";
  // The percentage rounds (12.5 gives 12, like printf) while the cell count truncates.
  zeile += fmt::format(" {:3.0f}%", 100 * x);
  try {
    ausgabe_.write(zeile.data(), static_cast<std::streamsize>(zeile.size()));
    ausgabe_.flush();
  } catch (const std::ios_base::failure&) {
    // Ignored like every other write error on the display.
  }
}

std::unique_ptr<Fortschritt> NeuerFortschritt(std::string_view name, std::int64_t gesamt, bool quiet) {
  return std::make_unique<Fortschritt>(std::cerr, name, gesamt, !quiet && istTerminal(STDERR_FILENO));
}

bool istTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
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
