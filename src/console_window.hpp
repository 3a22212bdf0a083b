// Whether the console window of a run stays open at its end.
#pragma once

#include "platform/console.hpp"

namespace converter {

// Whether the run ends by asking for Enter: only when the Windows shell
// started the program in a console window made for it alone, with nothing
// redirected, as after a double-click. Then the window would vanish with the
// program, and with it the statistics and any error report. Started from a
// command prompt, a script or the task scheduler, or with redirected
// streams, a run never waits (a scheduled run must never hang).
bool should_wait_for_enter(const platform::ConsoleFacts& facts);

}  // namespace converter
