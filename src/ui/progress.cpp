#include "ui/progress.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <iostream>

#include "base/quote.hpp"
#include "ui/format.hpp"

namespace dervo::ui {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kNamensBreite = 28;
constexpr std::size_t kGroessenBreite = 9;
constexpr int kBalken = 24;
// With rate and time, the name column gives way to this first, then the bar to its shortest.
constexpr std::size_t kKuerzesterNameMitTempo = 12;
constexpr int kKuerzesterBalkenMitTempo = 20;
// Without them, on a narrow terminal, the name column gives way to this first, then the bar, then the rest
// of the name.
constexpr std::size_t kKuerzesterName = 10;
// The shortest time between two drawings, and the longest while the file is sent.
constexpr auto kTakt = Taktgeber::kTakt;
constexpr auto kSpaetestens = 1s;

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

// The columns of a line: "  NAME SIZE  BAR PCT%" and the rate and time after it, a column of width 0 left
// out with its blank. 99 characters at full width, 71 without rate and time.
struct Zuschnitt {
  std::size_t name = kNamensBreite;
  int balken = kBalken;
  bool tempo = true;

  [[nodiscard]] std::size_t Breite() const {
    return 2 + (name > 0 ? name + 1 : 0) + kGroessenBreite + 2 + (balken > 0 ? balken + 1 : 0) + 4 +
           (tempo ? kTempoBreite : 0);
  }
};

Zuschnitt zuschnitt(int spalten) {
  if (spalten <= 0) spalten = kUnbekannteSpalten;
  // The last column stays free: a line that fills it leaves some terminals about to wrap.
  const auto platz = static_cast<std::size_t>(spalten - 1);
  Zuschnitt z;
  while (z.Breite() > platz && z.name > kKuerzesterNameMitTempo)
    --z.name;
  while (z.Breite() > platz && z.balken > kKuerzesterBalkenMitTempo)
    --z.balken;
  if (z.Breite() <= platz) return z;
  // Too narrow for rate and time: they go first, and the line is cut as it would be without them.
  z = Zuschnitt{};
  z.tempo = false;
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

// a += n without overflow: a count that runs over stops at the end of the range (the bar shows 100 % long
// before).
void addiere(std::atomic<std::int64_t>& a, std::int64_t n) {
  std::int64_t alt = a.load(std::memory_order_relaxed);
  std::int64_t neu;
  do {
    if (__builtin_add_overflow(alt, n, &neu)) neu = n > 0 ? INT64_MAX : INT64_MIN;
  } while (!a.compare_exchange_weak(alt, neu, std::memory_order_relaxed));
}

}  // namespace

Fortschritt::Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv,
                         SpaltenFunc spalten)
    : Fortschritt(ausgabe, name, gesamt, aktiv, Optionen{std::move(spalten), {}, true}) {}

Fortschritt::Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv,
                         Optionen optionen)
    : ausgabe_(ausgabe),
      aktiv_(aktiv),
      spalten_(std::move(optionen.spalten)),
      uhr_(UhrOderStandard(std::move(optionen.uhr))),
      name_(OhneSteuerzeichen(name)),
      gesamt_(gesamt),
      groesse_(rechtsBuendig(FormatSize(gesamt), kGroessenBreite)),
      beginn_(uhr_()),
      fenster_(beginn_),
      letzteBewegung_(beginn_) {
  if (aktiv_ && optionen.zeitgeber) takt_ = Taktgeber([this] { Takt(); });
}

Fortschritt::~Fortschritt() {
  takt_.Stoppe();
  BeendeZeileVon(this);
}

void Fortschritt::SchonDa(std::int64_t bytes) {
  if (bytes > 0) addiere(schonDa_, bytes);
}

void Fortschritt::Gesendet(std::int64_t bytes) {
  if (bytes <= 0) return;
  addiere(netto_, bytes);
  addiere(bewegt_, bytes);
}

void Fortschritt::Zurueck(std::int64_t bytes) {
  if (bytes > 0) addiere(netto_, -bytes);
}

void Fortschritt::Add(std::int64_t bytes) {
  if (bytes >= 0) {
    Gesendet(bytes);
  } else {
    Zurueck(bytes == INT64_MIN ? INT64_MAX : -bytes);
  }
}

void Fortschritt::Fertig() {
  takt_.Stoppe();
  std::lock_guard sperre(mu_);
  if (!aktiv_ || fertig_) return;
  fertig_ = true;
  const Moment jetzt = uhr_();
  messe(jetzt);
  SchreibeZeile(ausgabe_, this, zeile(jetzt, true), true);
}

void Fortschritt::Halte() {
  std::lock_guard sperre(mu_);
  if (!aktiv_ || fertig_ || gehalten_) return;
  gehalten_ = true;
  const Moment jetzt = uhr_();
  messe(jetzt);
  rateBeimHalten_ = fenster_.Rate();
  std::string text = zeile(jetzt, false);
  SchreibeZeile(ausgabe_, this, text, false);
  gezeichnet_ = jetzt;
  letzteZeile_ = std::move(text);
}

void Fortschritt::Weiter() {
  std::lock_guard sperre(mu_);
  gehalten_ = false;
}

std::function<void(std::int64_t)> Fortschritt::Rueckruf() {
  return [this](std::int64_t bytes) { Add(bytes); };
}

void Fortschritt::Takt() {
  if (!aktiv_) return;
  std::lock_guard sperre(mu_);
  if (fertig_ || gehalten_) return;
  const Moment jetzt = uhr_();
  messe(jetzt);
  std::string text = zeile(jetzt, false);
  if (gezeichnet_) {
    const auto seit = jetzt - *gezeichnet_;
    if (seit < kSpaetestens && (text == letzteZeile_ || seit < kTakt)) return;
  }
  SchreibeZeile(ausgabe_, this, text, false);
  gezeichnet_ = jetzt;
  letzteZeile_ = std::move(text);
}

std::int64_t Fortschritt::Stand() const {
  std::int64_t summe;
  if (__builtin_add_overflow(schonDa_.load(std::memory_order_relaxed), netto_.load(std::memory_order_relaxed),
                             &summe))
    summe = INT64_MAX;
  return summe < 0 ? 0 : summe;
}

void Fortschritt::messe(Moment jetzt) {
  fenster_.Messe(jetzt, netto_.load(std::memory_order_relaxed));
  const std::int64_t bewegt = bewegt_.load(std::memory_order_relaxed);
  if (bewegt != bewegtGemessen_) {
    bewegtGemessen_ = bewegt;
    letzteBewegung_ = jetzt;
  }
}

std::string Fortschritt::zeile(Moment jetzt, bool ende) const {
  const std::int64_t erledigt = ende ? gesamt_ : Stand();
  double x = gesamt_ < 1 ? 1.0 : static_cast<double>(erledigt) / static_cast<double>(gesamt_);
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
  if (z.tempo) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    TempoLage lage;
    lage.laeuft = duration_cast<milliseconds>(jetzt - beginn_);
    // The last drawing of a finished file tells no stall: the bytes are all there.
    lage.still = ende ? milliseconds(0) : duration_cast<milliseconds>(jetzt - letzteBewegung_);
    lage.rate = ende && gehalten_ ? rateBeimHalten_ : fenster_.Rate();
    lage.rest = gesamt_ - std::min(erledigt, gesamt_);
    inhalt += TempoText(lage);
  }
  // Narrower than the shortest layout: what fits of its end, the percentage last.
  const std::size_t platz = static_cast<std::size_t>((spalten > 0 ? spalten : kUnbekannteSpalten) - 1);
  if (z.Breite() > platz) inhalt = letzteZeichen(inhalt, platz);
  return inhalt;
}

std::unique_ptr<Fortschritt> NeuerFortschritt(std::string_view name, std::int64_t gesamt, bool quiet) {
  return std::make_unique<Fortschritt>(std::cerr, name, gesamt, ZeichnenErlaubt(quiet),
                                       [] { return terminalSpalten(STDERR_FILENO); });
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
