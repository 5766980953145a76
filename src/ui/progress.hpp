// The one-line progress bar of a file upload on standard error. It counts bytes as they leave, takes back
// those of a failed attempt, and redraws itself in place on a timer, with the rate and the time left.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ui/taktgeber.hpp"
#include "ui/tempo.hpp"
#include "ui/zeile.hpp"

namespace dervo::ui {

class Fortschritt {
 public:
  struct Optionen {
    SpaltenFunc spalten;    // asked before every drawing; a width it does not know counts as 80 columns
    UhrFunc uhr;            // steady_clock::now when empty
    bool zeitgeber = true;  // an active display redraws itself on a thread of its own; without, only Takt
                            // and Fertig draw
  };

  // `name` comes from the server: control characters are replaced before it is shortened and padded.
  // An inactive display only counts and never writes to `ausgabe`; it starts no thread.
  Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv,
              SpaltenFunc spalten = {});
  Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv,
              Optionen optionen);
  Fortschritt(const Fortschritt&) = delete;
  Fortschritt& operator=(const Fortschritt&) = delete;
  // Stops the timer. A display whose line is still open (its upload failed or was stopped) ends that line,
  // so that whatever comes next starts on a line of its own.
  ~Fortschritt();

  // Bytes the server already holds from an earlier run: they count towards the bar, not towards the rate.
  void SchonDa(std::int64_t bytes);
  // Bytes of a chunk body as they leave. Cheap and safe from any number of threads at once: it never
  // draws and never waits for a lock.
  void Gesendet(std::int64_t bytes);
  // Bytes that a failed attempt had sent and that will be sent again: the bar may step back.
  void Zurueck(std::int64_t bytes);
  // Gesendet for a positive count, Zurueck of its amount for a negative one.
  void Add(std::int64_t bytes);
  // Stops the timer, draws the line once more at 100 % and ends it; writes nothing when inactive.
  void Fertig();
  // Draws the line once more as it stands, then leaves it alone until Weiter or Fertig: every byte has left,
  // and a status line may take the line while the server checks the file.
  void Halte();
  // Redraws on the timer again after Halte (chunks are sent once more).
  void Weiter();
  // `Add` as a progress callback; the display must outlive every call of it.
  [[nodiscard]] std::function<void(std::int64_t)> Rueckruf();

  // One step of the timer: measures the count and redraws the line when it changed and the last drawing
  // is 100 ms old, or when that is a second old. The timer thread calls it every 100 ms.
  void Takt();

  // The bytes counted now: those already there and this run's, never below 0.
  [[nodiscard]] std::int64_t Stand() const;
  [[nodiscard]] bool Aktiv() const { return aktiv_; }

 private:
  // Only with mu_ held.
  void messe(Moment jetzt);
  [[nodiscard]] std::string zeile(Moment jetzt, bool ende) const;

  std::ostream& ausgabe_;
  const bool aktiv_;
  const SpaltenFunc spalten_;
  const UhrFunc uhr_;
  const std::string name_;  // without control characters, not yet shortened
  const std::int64_t gesamt_;
  const std::string groesse_;  // the total as text, right-aligned
  const Moment beginn_;

  std::atomic<std::int64_t> schonDa_{0};
  std::atomic<std::int64_t> netto_{0};   // this run's bytes: sent, less those taken back
  std::atomic<std::int64_t> bewegt_{0};  // this run's bytes sent, never less: tells a stall

  mutable std::mutex mu_;  // guards what follows and serialises the drawings
  RateFenster fenster_;
  std::int64_t bewegtGemessen_ = 0;
  Moment letzteBewegung_;
  std::optional<Moment> gezeichnet_;
  std::string letzteZeile_;
  bool fertig_ = false;
  bool gehalten_ = false;
  // The rate when Halte came: the last drawing shows how fast the file was sent, not the quiet of the
  // server's check after it.
  std::optional<double> rateBeimHalten_;

  Taktgeber takt_;  // last: it stops before the members it reads go
};

// The display of one file on standard error: drawn when ZeichnenErlaubt(quiet); the line fits the
// terminal's width.
[[nodiscard]] std::unique_ptr<Fortschritt> NeuerFortschritt(std::string_view name, std::int64_t gesamt,
                                                            bool quiet);

// `text` unchanged when it has at most `limit` code points, else its first `limit` - 1 and "…".
[[nodiscard]] std::string kuerze(std::string_view text, std::size_t limit);

}  // namespace dervo::ui
