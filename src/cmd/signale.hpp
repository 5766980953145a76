// SIGINT, SIGTERM and SIGHUP. Until a push can have saved its state, a signal removes the files in the making
// and ends the program at once, silently. From then on (see base/notaus.hpp) the first signal stops the
// sending instead: every accepted chunk is saved, and the run ends with 128 + the signal.
#pragma once

#include "base/context.hpp"

namespace dervo::cmd {

// Blocks the three signals in this thread and every thread started later, and starts the thread that takes
// them. `wurzel` is the context the run works under. Call once from main before any other thread starts.
void StarteSignalFaden(const Context& wurzel);

// The signal that cancelled the run; 0 when none did.
[[nodiscard]] int EmpfangenesSignal();

}  // namespace dervo::cmd
