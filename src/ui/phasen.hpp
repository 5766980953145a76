// The texts of the status line for the phases of a push that take time: packing a folder, checking a big
// file, reading standard input, the server's check of a finished file, and the wait for a new attempt.
// Names and causes come from outside: control characters become "?". With `breite` (0: no limit) the name
// or cause is shortened with "…" so that the whole text fits into that many columns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dervo::ui {

// "Packe fotos … 12,3 MB, 42 Einträge": the bytes read and the entries packed so far.
[[nodiscard]] std::string TextPacken(std::string_view ordner, std::int64_t bytes, std::int64_t eintraege,
                                     std::size_t breite = 0);
// "Prüfe film.mkv …  42%": how far the checksum of a file has come (0 to 100; beyond is clamped).
[[nodiscard]] std::string TextPruefen(std::string_view datei, double prozent, std::size_t breite = 0);
// "Lese Standardeingabe … 1,5 GB": the bytes read so far.
[[nodiscard]] std::string TextStandardeingabe(std::int64_t bytes);
// "Der Server prüft film.mkv …": a file's completion, or the push's finalize with its label.
[[nodiscard]] std::string TextServerPrueft(std::string_view name, std::size_t breite = 0);
// "Verbindung unterbrochen: CAUSE. Neuer Versuch in 0:30 (bis 14:05).": the wait before the next round,
// and the local wall-clock time at which the retrying ends. A full stop that ends the cause is not doubled.
[[nodiscard]] std::string TextNeuerVersuch(std::string_view ursache, std::chrono::seconds warten,
                                           std::chrono::system_clock::time_point bis, std::size_t breite = 0);

// "14:05": hours and minutes of `zeitpunkt` in the local time zone.
[[nodiscard]] std::string Uhrzeit(std::chrono::system_clock::time_point zeitpunkt);

}  // namespace dervo::ui
