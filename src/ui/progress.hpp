// The one-line progress bar of a file upload on standard error, redrawn in place after every reported chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace dervo::ui {

// The width of the terminal the bar is drawn on, in columns; 0 or less when unknown.
using SpaltenFunc = std::function<int()>;

class Fortschritt {
 public:
  // `name` comes from the server: control characters are replaced before it is shortened and padded.
  // An inactive display only counts and never writes to `ausgabe`. `spalten` is asked before every drawing;
  // without it (or when it knows no width) the line is drawn at its full width of 71 characters.
  Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv,
              SpaltenFunc spalten = {});
  Fortschritt(const Fortschritt&) = delete;
  Fortschritt& operator=(const Fortschritt&) = delete;
  // A display whose line is still open (its upload failed or was stopped) ends that line, so that
  // whatever comes next starts on a line of its own.
  ~Fortschritt();

  // Counts `bytes` as sent and redraws the line. Safe to call from several threads at once.
  void Add(std::int64_t bytes);
  // Draws the full bar and ends the line; writes nothing when inactive.
  void Fertig();
  // `Add` as the uploader's progress callback; the display must outlive every call of it.
  [[nodiscard]] std::function<void(std::int64_t)> Rueckruf();

  [[nodiscard]] bool Aktiv() const { return aktiv_; }

 private:
  // Only with mu_ held. `ende`: the line is ended with a line feed in the same write.
  void zeichne(bool ende);

  std::ostream& ausgabe_;
  const bool aktiv_;
  const SpaltenFunc spalten_;
  std::mutex mu_;
  const std::string name_;  // without control characters, not yet shortened
  const std::int64_t gesamt_;
  const std::string groesse_;  // the total as text, right-aligned
  std::int64_t erledigt_ = 0;
};

// The display of one file on standard error: drawn unless `quiet`, and only when standard error is a
// terminal (not asked when `quiet`); the line fits the terminal's width.
[[nodiscard]] std::unique_ptr<Fortschritt> NeuerFortschritt(std::string_view name, std::int64_t gesamt,
                                                            bool quiet);

// Ends the line a display has drawn on and not yet ended, if any: called before a message goes to standard
// error while a bar may stand on the line (a failure, "Abgebrochen."), so that the message starts on a new
// line. Writes nothing when no line is open.
void BeendeFortschrittsZeile();

// True when `fd` is a character device (a terminal, but also the null device); false when fstat fails.
[[nodiscard]] bool istTerminal(int fd);

// The columns of the terminal `fd` refers to; 0 when it is none or does not say.
[[nodiscard]] int terminalSpalten(int fd);

// `text` unchanged when it has at most `limit` code points, else its first `limit` - 1 and "…".
[[nodiscard]] std::string kuerze(std::string_view text, std::size_t limit);

}  // namespace dervo::ui
