// The one line on standard error that a progress bar or a status line redraws in place, and whether such
// lines are drawn at all.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

namespace dervo::ui {

// The width of the terminal a line is drawn on, in columns; 0 or less when unknown.
using SpaltenFunc = std::function<int()>;
// What a line counts on when the terminal does not say its width.
inline constexpr int kUnbekannteSpalten = 80;

// Writes one drawing of the line that `besitzer` draws: "\r", `inhalt`, erase to the end of the line, and a
// line feed when `endet`. Until a line ends, it counts as open, so that BeendeFortschrittsZeile can end it;
// a line that ends also ends whatever line stood open on the same stream. Drawings and the ending of a line
// never split one another, whichever threads they come from. Write errors are ignored: a broken standard
// error must not end an upload.
void SchreibeZeile(std::ostream& aus, const void* besitzer, std::string_view inhalt, bool endet);
// Ends the line with a line feed if it is the open one of `besitzer`; otherwise writes nothing.
void BeendeZeileVon(const void* besitzer);
// Erases the line if it is the open one of `besitzer` ("\r" and erase to the end of the line), so that what
// comes next starts at the beginning of an empty line; otherwise writes nothing.
void LoescheZeileVon(const void* besitzer);

// Ends the line a display has drawn on and not yet ended, if any: called before a message goes to standard
// error while a bar or status line may stand on the line (a failure, "Abgebrochen."), so that the message
// starts on a new line. Writes nothing when no line is open.
void BeendeFortschrittsZeile();

// Whether bars and status lines are drawn on standard error: not with `quiet`, only when standard error is
// a terminal, and not when TERM says the terminal is "dumb" (it cannot return to the line's start and
// erase it). The terminal test is not made with `quiet`.
[[nodiscard]] bool ZeichnenErlaubt(bool quiet);

// True when the environment's TERM is "dumb".
[[nodiscard]] bool DummesTerminal();

// True when `fd` is a character device (a terminal, but also the null device); false when fstat fails.
[[nodiscard]] bool istTerminal(int fd);

// The columns of the terminal `fd` refers to; 0 when it is none or does not say.
[[nodiscard]] int terminalSpalten(int fd);

}  // namespace dervo::ui
