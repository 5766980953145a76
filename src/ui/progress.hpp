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

class Fortschritt {
 public:
  // `name` comes from the server: control characters are replaced before it is shortened and padded.
  // An inactive display only counts and never writes to `ausgabe`.
  Fortschritt(std::ostream& ausgabe, std::string_view name, std::int64_t gesamt, bool aktiv);
  Fortschritt(const Fortschritt&) = delete;
  Fortschritt& operator=(const Fortschritt&) = delete;

  // Counts `bytes` as sent and redraws the line. Safe to call from several threads at once.
  void Add(std::int64_t bytes);
  // Draws the full bar and ends the line; writes nothing when inactive.
  void Fertig();
  // `Add` as the uploader's progress callback; the display must outlive every call of it.
  [[nodiscard]] std::function<void(std::int64_t)> Rueckruf();

  [[nodiscard]] bool Aktiv() const { return aktiv_; }

 private:
  void zeichne();  // only with mu_ held

  std::ostream& ausgabe_;
  const bool aktiv_;
  std::mutex mu_;
  const std::string spalte_;  // the name, shortened and padded to its column
  const std::int64_t gesamt_;
  const std::string groesse_;  // the total as text, right-aligned
  std::int64_t erledigt_ = 0;
  static constexpr int kBreite = 24;
};

// The display of one file on standard error: drawn unless `quiet`, and only when standard error is a
// terminal (not asked when `quiet`).
[[nodiscard]] std::unique_ptr<Fortschritt> NeuerFortschritt(std::string_view name, std::int64_t gesamt,
                                                            bool quiet);

// True when `fd` is a character device (a terminal, but also the null device); false when fstat fails.
[[nodiscard]] bool istTerminal(int fd);

// `text` unchanged when it has at most `limit` code points, else its first `limit` - 1 and "…".
[[nodiscard]] std::string kuerze(std::string_view text, std::size_t limit);

}  // namespace dervo::ui
