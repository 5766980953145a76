// The status line: one line on standard error that says what a phase that takes time is doing ("Packe …",
// "Prüfe …", "Der Server prüft …"), replaced in place by the next text, at most 10 times a second.
#pragma once

#include <chrono>
#include <cstddef>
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

class StatusZeile {
 public:
  struct Optionen {
    SpaltenFunc spalten;    // asked before every drawing; a width it does not know counts as 80 columns
    UhrFunc uhr;            // steady_clock::now when empty
    bool zeitgeber = true;  // an active line draws a text that had to wait on a thread of its own; without,
                            // only Takt, Zeige and Beende draw
  };

  // An inactive line writes nothing at all and starts no thread; every call is cheap then.
  StatusZeile(std::ostream& ausgabe, bool aktiv);
  StatusZeile(std::ostream& ausgabe, bool aktiv, Optionen optionen);
  StatusZeile(const StatusZeile&) = delete;
  StatusZeile& operator=(const StatusZeile&) = delete;
  // Stops the timer and erases the line if it still shows a text of this one, so that what comes next
  // starts at the beginning of an empty line.
  ~StatusZeile();

  // Shows `text` in place of the line's last text: at once when the last drawing is 100 ms old, else as
  // soon as it is (a newer text replaces one still waiting). Control characters become "?"; a text wider
  // than Breite() is cut with "…". Safe from several threads at once.
  void Zeige(std::string_view text);
  // Shows `text` once `nach` has passed, unless Zeige, Leere or Beende come first: for a phase that is
  // worth a line only when it takes long ("Der Server prüft …" after a second).
  void ZeigeNach(std::string_view text, std::chrono::milliseconds nach);
  // Erases the line; a text still waiting is dropped. What comes next starts at the beginning of the line.
  void Leere();
  // Draws a text still waiting and ends the line with a line feed, so that it stays on the screen and a
  // message after it stands on a line of its own.
  void Beende();
  // One step of the timer: draws a waiting text that is due. The timer thread calls it every 100 ms.
  void Takt();

  // The columns a text may use: the terminal's width less its last column (79 when the width is unknown).
  [[nodiscard]] std::size_t Breite() const;
  [[nodiscard]] bool Aktiv() const { return aktiv_; }

 private:
  // Only with mu_ held.
  void zeichne(Moment jetzt, std::string text);

  std::ostream& ausgabe_;
  const bool aktiv_;
  const SpaltenFunc spalten_;
  const UhrFunc uhr_;

  std::mutex mu_;
  std::optional<std::string> wartend_;  // drawn at `faellig_`
  Moment faellig_{};
  std::optional<Moment> gezeichnet_;
  std::string gezeigt_;  // the text on the line while `steht_`
  bool steht_ = false;

  Taktgeber takt_;  // last: it stops before the members it reads go
};

// The status line on standard error, drawn when ZeichnenErlaubt(quiet), as wide as the terminal allows.
[[nodiscard]] std::unique_ptr<StatusZeile> NeueStatusZeile(bool quiet);

}  // namespace dervo::ui
